// Page runtime and the three views of index.html (wizard, pairing, settings).
// A plain script after i18n.js: it shares the page's global scope and uses t, applyLanguage,
// dateLocale and formatDate from there. No inline code and no eval: the page policy allows
// only this file and i18n.js.
"use strict";

const WINDOW_WIDTH = 560;
const HEIGHT_FLOOR = 420;
const ASSUMED_SCREEN_HEIGHT = 900;
const TITLE_BAR_ALLOWANCE = 48;
const EXTRA_HEIGHT = 2;
const REFIT_DELAY_MS = 60;
const FILE_NAME_LIMIT = 28;
const TOKEN_REFRESH_MS = 540000;
const COPIED_LABEL_MS = 2500;
const HANDOVER_DELAY_MS = 1500;

// The host injects HostBridge before this script runs; without it no view can start.
const hostBridge = window.HostBridge;
const hostCore = hostBridge ? hostBridge.core : null;
const hostEvent = hostBridge ? hostBridge.event : null;
const hostWindow = hostBridge ? hostBridge.window : null;
const hostApp = hostBridge ? hostBridge.app : null;

// Content height of the last fit; 0 until the first fit.
let fittedHeight = 0;

// ---- small helpers ----

function $(id) {
  return document.getElementById(id);
}

function show(el, visible) {
  el.hidden = !visible;
}

function setText(el, text) {
  el.textContent = text;
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) setText(el, text);
  return el;
}

// Commands reject with a text; anything else thrown on the way is shown by its message.
function messageOf(err) {
  if (err !== null && typeof err === "object" && typeof err.message === "string") return err.message;
  return String(err);
}

function invoke(cmd, args) {
  return args === undefined ? hostCore.invoke(cmd) : hostCore.invoke(cmd, args);
}

function listen(name, handler) {
  return hostEvent.listen(name, (event) => handler(event ? event.payload : undefined));
}

// Dialogs are looked up only when one is opened.
function dialogs() {
  return window.HostBridge.dialog;
}

function currentWindow() {
  return hostWindow.getCurrentWindow();
}

// Runs a host call whose failure does not matter; never throws, never rejects.
async function quietly(call) {
  try {
    return await call();
  } catch (err) {
    return undefined;
  }
}

function closeWindow() {
  return quietly(() => currentWindow().close());
}

// ---- status line ----

function shortenName(name, max) {
  if (!name || name.length <= max) return name;
  const keep = Math.min(10, Math.floor(max / 3));
  return name.slice(0, max - keep - 1) + "…" + name.slice(name.length - keep);
}

// Minutes are rounded on their own and never carried into the hours (3570 s reads 60 min).
function etaText(secs) {
  if (secs === null || secs === undefined) return t("eta.unknown");
  if (secs < 60) return t("eta.under_minute");
  if (secs < 3600) return t("eta.minutes", { min: Math.max(1, Math.round(secs / 60)) });
  return t("eta.hours", { h: Math.floor(secs / 3600), min: Math.round((secs % 3600) / 60) });
}

function statusText(status) {
  const state = status ? status.state : undefined;
  switch (state) {
    case "ready":
      return t("status.ready");
    case "unpaired":
      return t("status.unpaired");
    case "receiving": {
      const queue = status.queue;
      if (queue && queue.total > 1) {
        return t("status.receiving_queue", {
          index: queue.index,
          total: queue.total,
          eta: etaText(queue.eta_secs),
        });
      }
      if (status.file) {
        return t("status.receiving_file", { file: shortenName(status.file, FILE_NAME_LIMIT) });
      }
      return t("status.receiving", { device: status.device });
    }
    case "warning":
      return status.text;
    case "error":
      return t("status.error", { message: status.message });
    default:
      return t("status.starting");
  }
}

function barFill(bar) {
  return bar.querySelector(".status-bar-fill");
}

// A hidden bar keeps its width, so a bar that comes back starts where it was.
function renderStatus(ids, status) {
  setText($(ids.text), statusText(status));
  const state = (status && status.state) || "starting";
  $(ids.badge).className = "status-badge is-" + state;

  const receiving = state === "receiving";
  const bar = $(ids.bar);
  show(bar, receiving);
  const raw = status ? status.percent : undefined;
  const pct = Math.min(100, Math.max(0, typeof raw === "number" && !Number.isNaN(raw) ? raw : 0));
  if (receiving) barFill(bar).style.width = pct + "%";

  const total = ids.total ? $(ids.total) : null;
  if (!total) return;
  const queue = receiving ? status.queue : null;
  const whole = Boolean(queue) && queue.total > 1;
  show(total, whole);
  if (whole) {
    const done = ((Math.max(1, queue.index) - 1 + pct / 100) / queue.total) * 100;
    barFill(total).style.width = Math.min(100, done).toFixed(1) + "%";
  }
}

// ---- firewall and OneDrive ----

async function requestFirewallAllow(button, errorEl) {
  show(errorEl, false);
  button.disabled = true;
  const label = button.textContent;
  setText(button, t("firewall.working"));
  try {
    const state = await invoke("firewall_allow");
    if (state === "blocked") {
      setText(errorEl, t("firewall.still_blocked"));
      show(errorEl, true);
    }
    return state;
  } catch (err) {
    setText(errorEl, messageOf(err));
    show(errorEl, true);
    return null;
  } finally {
    button.disabled = false;
    setText(button, label);
  }
}

// Subscribes before asking, so a change between the two is not lost.
async function setupFirewallBanner(prefix) {
  const banner = $(prefix + "-firewall");
  const button = $(prefix + "-firewall-allow");
  const errorEl = $(prefix + "-firewall-error");
  const apply = (state) => show(banner, state === "blocked");
  button.addEventListener("click", async () => {
    const state = await requestFirewallAllow(button, errorEl);
    if (state !== null && state !== undefined) apply(state);
  });
  await listen("firewall", apply);
  let state = "unknown";
  try {
    state = await invoke("firewall_status");
  } catch (err) {
    state = "unknown";
  }
  apply(state);
}

// Each check runs on its own; the notice follows whichever reply arrives last.
function watchOneDrive(input, notice) {
  const check = async () => {
    let inside = false;
    try {
      inside = (await invoke("target_in_onedrive", { path: input.value })) === true;
    } catch (err) {
      inside = false;
    }
    show(notice, inside);
  };
  input.addEventListener("input", check);
  input.addEventListener("change", check);
  return check;
}

// ---- window fit ----

// Measures the content itself: the scroll height never drops below the viewport, so a window
// fitted by it could never shrink and would grow by the extra height at every refit.
function contentHeight() {
  return Math.ceil(document.documentElement.getBoundingClientRect().height);
}

async function fitWindowToContent() {
  const content = contentHeight();
  if (content === 0 || content === fittedHeight) return;
  const first = fittedHeight === 0;
  // Set before any host call, so a refit that starts meanwhile compares with this height.
  fittedHeight = content;
  const available = (window.screen && window.screen.availHeight) || ASSUMED_SCREEN_HEIGHT;
  const cap = Math.max(HEIGHT_FLOOR, available - TITLE_BAR_ALLOWANCE);
  const height = Math.min(content + EXTRA_HEIGHT, cap);
  await quietly(() => currentWindow().setSize(new hostWindow.LogicalSize(WINDOW_WIDTH, height)));
  if (first) await quietly(() => currentWindow().center());
  await keepWindowOnScreen();
}

// Growing keeps the top edge, so a window centred at its initial size could reach under the
// task bar. All values are physical pixels.
async function keepWindowOnScreen() {
  await quietly(async () => {
    const win = currentWindow();
    const monitor = await win.currentMonitor();
    if (!monitor || !monitor.workArea) return;
    const [pos, size] = await Promise.all([win.outerPosition(), win.outerSize()]);
    const area = monitor.workArea;
    const x = Math.max(area.position.x, Math.min(pos.x, area.position.x + area.size.width - size.width));
    const y = Math.max(area.position.y, Math.min(pos.y, area.position.y + area.size.height - size.height));
    if (x !== pos.x || y !== pos.y) await win.setPosition(new hostWindow.PhysicalPosition(x, y));
  });
}

async function revealWindow() {
  await quietly(() => currentWindow().show());
  await quietly(() => currentWindow().setFocus());
}

async function watchContentHeight() {
  await quietly(fitWindowToContent);
  await revealWindow();
  if (typeof ResizeObserver === "undefined") return;
  let pending = null;
  new ResizeObserver(() => {
    clearTimeout(pending);
    pending = setTimeout(() => {
      quietly(fitWindowToContent);
    }, REFIT_DELAY_MS);
  }).observe(document.body);
}

// ---- QR code panel ----

class QrPanel {
  constructor(qrEl, payloadEl, pairedEl, copyButton) {
    this.qrEl = qrEl;
    this.payloadEl = payloadEl;
    this.pairedEl = pairedEl;
    this.timer = null;
    if (copyButton) copyButton.addEventListener("click", () => this.copy(copyButton));
  }

  async refresh() {
    try {
      const info = await invoke("pairing_start");
      this.qrEl.innerHTML = info.svg;
      this.payloadEl.value = info.pair_url;
      return info;
    } catch (err) {
      console.error("pairing_start failed", err);
      this.qrEl.replaceChildren(element("p", "error", t("qr.unavailable", { message: messageOf(err) })));
      return null;
    }
  }

  // The interval alone, counted from now. A running one is replaced, so two starts never leave
  // an interval behind that stop cannot end.
  keepFresh() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = setInterval(() => this.refresh(), TOKEN_REFRESH_MS);
  }

  start() {
    this.refresh();
    this.keepFresh();
  }

  stop() {
    if (this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
    }
    quietly(() => invoke("pairing_stop"));
  }

  // The copied label's time counts from the click, however long the clipboard takes; a write
  // that settles after that time shows no label, so the button never stays on it.
  async copy(button) {
    const url = this.payloadEl.value;
    if (!url) return;
    let due = true;
    setTimeout(() => {
      due = false;
      setText(button, t("qr.copy"));
    }, COPIED_LABEL_MS);
    try {
      await navigator.clipboard.writeText(url);
    } catch (err) {
      this.payloadEl.select();
      document.execCommand("copy");
    }
    if (due) setText(button, t("qr.copied"));
  }

  showPaired(event) {
    setText(this.pairedEl, t("paired", { name: event.display_name }));
    show(this.pairedEl, true);
    this.refresh();
  }
}

function handOverToSettings(panel) {
  setTimeout(async () => {
    panel.stop();
    await quietly(() => invoke("open_settings"));
    await closeWindow();
  }, HANDOVER_DELAY_MS);
}

function isPairing(event) {
  return Boolean(event) && event.event === "device_paired";
}

// ---- pairing view ----

async function runPairing() {
  show($("view-pair"), true);
  const panel = new QrPanel($("pair-qr"), $("pair-payload"), $("pair-paired"), $("pair-copy"));
  $("pair-help").addEventListener("click", (e) => {
    e.preventDefault();
    quietly(() => invoke("open_help", { node: "scan-problems" }));
  });

  const info = await panel.refresh();
  if (info) setText($("pair-server-name"), info.server_name);
  panel.keepFresh();

  const ids = { text: "pair-status", badge: "pair-badge", bar: "pair-bar", total: "pair-total" };
  renderStatus(ids, await invoke("get_status"));
  await listen("status", (status) => renderStatus(ids, status));
  await listen("server-event", (event) => {
    if (!isPairing(event)) return;
    panel.showPaired(event);
    handOverToSettings(panel);
  });
  await setupFirewallBanner("pair");
  $("pair-close").addEventListener("click", () => {
    panel.stop();
    closeWindow();
  });
}

// ---- wizard view ----

// Opens the folder picker at the field's path; resolves with the chosen path or null.
// The picker button fills the target field; a cancelled dialog changes nothing.
function wireFolderPicker(buttonId, targetEl, checkTarget, showErr) {
  $(buttonId).addEventListener("click", async () => {
    try {
      const chosen = await pickFolder(targetEl);
      if (chosen === null || chosen === undefined) return;
      targetEl.value = chosen;
      checkTarget();
    } catch (err) {
      showErr(messageOf(err));
    }
  });
}

function pickFolder(input) {
  return dialogs().open({
    directory: true,
    multiple: false,
    defaultPath: input.value,
    title: t("wizard.pick_title"),
  });
}

async function runWizard() {
  show($("view-wizard"), true);
  const [defaults, firewall] = await Promise.all([
    invoke("wizard_defaults"),
    invoke("firewall_status").catch(() => "unknown"),
  ]);

  const targetEl = $("target-dir");
  const nameEl = $("server-name");
  targetEl.value = defaults.target_dir;
  nameEl.value = defaults.server_name;
  const checkTarget = watchOneDrive(targetEl, $("target-onedrive"));
  checkTarget();

  const firewallStep = firewall !== "not_needed" && firewall !== "allowed";
  const view = $("view-wizard");
  if (firewall === "not_needed") view.querySelectorAll(".win-only").forEach((el) => show(el, false));

  const step1 = $("wizard-step-1");
  const stepFirewall = $("wizard-step-firewall");
  const step2 = $("wizard-step-2");
  const errorEl = $("wizard-error");
  const firewallErrorEl = $("wizard-firewall-error");
  const showError = (text) => {
    setText(errorEl, text);
    show(errorEl, text !== "");
  };
  const showFirewallError = (text) => {
    setText(firewallErrorEl, text);
    show(firewallErrorEl, true);
  };
  const panel = new QrPanel($("wizard-qr"), $("wizard-payload"), $("wizard-paired"), $("wizard-copy"));

  const startAndShowQr = async () => {
    await invoke("wizard_start");
    show(step1, false);
    show(stepFirewall, false);
    show(step2, true);
    panel.start();
  };
  const finish = () => {
    panel.stop();
    closeWindow();
  };

  wireFolderPicker("pick-dir", targetEl, checkTarget, showError);

  const next = $("wizard-next");
  next.addEventListener("click", async () => {
    showError("");
    next.disabled = true;
    try {
      // The shell trims and checks the texts and rejects with its own message.
      await invoke("wizard_save", {
        targetDir: targetEl.value,
        serverName: nameEl.value,
        dayFolders: $("day-folders").checked,
      });
      if (firewallStep) {
        show(step1, false);
        show(stepFirewall, true);
      } else {
        await startAndShowQr();
      }
    } catch (err) {
      showError(messageOf(err));
    } finally {
      next.disabled = false;
    }
  });

  const allow = $("wizard-firewall-allow");
  allow.addEventListener("click", async () => {
    const state = await requestFirewallAllow(allow, firewallErrorEl);
    if (state === null || state === "blocked") return;
    try {
      await startAndShowQr();
    } catch (err) {
      showFirewallError(messageOf(err));
    }
  });

  const skip = $("wizard-firewall-skip");
  skip.addEventListener("click", async () => {
    skip.disabled = true;
    // Skipped is not done: step 2's firewall marker loses its tick for good.
    const marker = step2.querySelector(".steps .win-only");
    if (marker) marker.classList.remove("done");
    try {
      await startAndShowQr();
    } catch (err) {
      showFirewallError(messageOf(err));
    } finally {
      skip.disabled = false;
    }
  });

  const later = $("wizard-later");
  const done = $("wizard-done");
  later.addEventListener("click", finish);
  done.addEventListener("click", finish);

  await listen("server-event", (event) => {
    if (!isPairing(event)) return;
    panel.showPaired(event);
    show(later, false);
    show(done, true);
    handOverToSettings(panel);
  });
}

// ---- settings view ----

function showSettingsError(text) {
  const errorEl = $("settings-error");
  setText(errorEl, text);
  show(errorEl, true);
}

function deviceLine(device) {
  const li = element("li");
  const block = element("div");
  let meta = t("devices.meta", { folder: device.folder_name, date: formatDate(device.paired_at) });
  if (device.last_seen !== undefined && device.last_seen !== null) {
    meta += t("devices.last_seen", { date: formatDate(device.last_seen) });
  }
  block.append(element("strong", null, device.display_name), element("span", "muted", meta));
  const remove = element("button", "link danger", t("devices.remove"));
  remove.type = "button";
  remove.addEventListener("click", () => removeDevice(device, remove));
  li.append(block, remove);
  return li;
}

async function renderDevices() {
  const devices = await invoke("list_devices");
  const list = $("device-list");
  list.replaceChildren();
  if (!Array.isArray(devices) || devices.length === 0) {
    list.append(element("li", "muted", t("devices.none")));
    return;
  }
  for (const device of devices) list.append(deviceLine(device));
}

async function removeDevice(device, button) {
  let confirmed = false;
  try {
    confirmed = await dialogs().ask(t("devices.remove_confirm", { name: device.display_name }), {
      title: "Marvolin",
      kind: "warning",
      okLabel: t("devices.remove"),
      cancelLabel: t("cancel"),
    });
  } catch (err) {
    confirmed = false;
  }
  if (confirmed !== true) return;
  button.disabled = true;
  try {
    await invoke("remove_device", { fingerprint: device.fingerprint });
  } catch (err) {
    showSettingsError(messageOf(err));
  }
  // Whatever the outcome: the list shows what the shell now holds.
  await quietly(renderDevices);
}

function renderLastRun(run) {
  const line = $("settings-last-run");
  if (!run || !run.count) {
    show(line, false);
    return;
  }
  const when = new Date(run.finished_at_ms).toLocaleString(dateLocale(), {
    dateStyle: "short",
    timeStyle: "short",
  });
  const key = run.count === 1 ? "settings.last_run_one" : "settings.last_run";
  setText(line, t(key, { when, count: run.count, device: run.device }));
  show(line, true);
}

function renderHealth(findings) {
  const box = $("settings-health");
  box.replaceChildren();
  for (const finding of findings) {
    const name = finding.name === undefined || finding.name === null ? "" : finding.name;
    const body = element("div", "notice-body");
    body.append(element("p", null, t("health." + finding.kind, { name })));
    const help = element("button", "secondary", t("help"));
    help.type = "button";
    help.addEventListener("click", () => quietly(() => invoke("open_help", { node: finding.help })));
    const notice = element("section", "notice");
    notice.append(body, help);
    box.append(notice);
  }
  show(box, findings.length > 0);
}

function wireSettingsForm(targetEl, nameEl, checkTarget) {
  wireFolderPicker("settings-pick", targetEl, checkTarget, showSettingsError);

  const save = $("settings-save");
  const savedEl = $("settings-saved");
  save.addEventListener("click", async () => {
    show($("settings-error"), false);
    show(savedEl, false);
    save.disabled = true;
    const targetDir = targetEl.value;
    const serverName = nameEl.value;
    try {
      await invoke("save_settings", { targetDir, serverName });
      setText($("settings-server-name"), serverName.trim());
      setText($("settings-folder-path"), targetDir.trim());
      setText(savedEl, t("settings.saved"));
      show(savedEl, true);
    } catch (err) {
      showSettingsError(messageOf(err));
    } finally {
      save.disabled = false;
    }
  });
}

function resortResultText(report) {
  const counts = {
    moved: report.moved,
    unchanged: report.unchanged,
    missing: report.missing,
    elsewhere: report.elsewhere,
    errors: report.errors,
  };
  let text = t("layout.result", counts);
  if (report.elsewhere) text += t("layout.elsewhere", counts);
  if (report.errors) text += t("layout.errors", counts);
  return text + ".";
}

// The layout choice; a radio only selects, Apply starts the re-sort. Resolves once the
// progress subscription stands.
async function setupLayout(config) {
  let inForce = config && config.day_folders === true ? "day" : "month";
  const radios = Array.from($("view-settings").querySelectorAll('input[type="radio"][name="layout"]'));
  const checked = () => {
    const radio = radios.find((r) => r.checked);
    return radio ? radio.value : null;
  };
  const checkInForce = () => radios.forEach((r) => (r.checked = r.value === inForce));
  const applyRow = $("layout-apply-row");
  const updateApplyRow = () => show(applyRow, checked() !== inForce);
  checkInForce();
  radios.forEach((r) => r.addEventListener("change", updateApplyRow));

  const progress = $("layout-progress");
  const fill = progress.querySelector(".progress-fill");
  const result = $("layout-result");
  await listen("resort-progress", (report) => {
    if (!report || !report.total) return;
    fill.style.width = ((100 * report.done) / report.total).toFixed(1) + "%";
    const numbers = new Intl.NumberFormat(dateLocale());
    setText(result, t("layout.progress", { done: numbers.format(report.done), total: numbers.format(report.total) }));
  });

  const apply = $("layout-apply");
  apply.addEventListener("click", async () => {
    const chosen = checked();
    if (chosen === null || chosen === inForce) return;
    radios.forEach((r) => (r.disabled = true));
    apply.disabled = true;
    setText(result, t("layout.working"));
    result.className = "hint";
    show(result, true);
    fill.style.width = "0%";
    show(progress, true);
    try {
      const report = await invoke("set_folder_layout", { dayFolders: chosen === "day" });
      inForce = chosen;
      setText(result, resortResultText(report));
      result.className = report.errors ? "error" : "success";
    } catch (err) {
      setText(result, t("error", { message: messageOf(err) }));
      result.className = "error";
      checkInForce();
    } finally {
      radios.forEach((r) => (r.disabled = false));
      apply.disabled = false;
      updateApplyRow();
      show(progress, false);
    }
  });
}

function wireMissingFiles() {
  const button = $("settings-missing");
  const line = $("settings-missing-result");
  button.addEventListener("click", async () => {
    button.disabled = true;
    try {
      const report = await invoke("missing_files", { forget: false });
      const suffix = report.unreachable ? " " + t("missing.unreachable", { count: report.unreachable }) : "";
      line.className = "hint";
      if (!report.missing) {
        setText(line, report.unreachable ? t("missing.none_reachable") + suffix : t("missing.none"));
      } else {
        const confirmed = await dialogs().ask(t("missing.confirm", { count: report.missing }), {
          title: "Marvolin",
          kind: "warning",
          okLabel: t("missing.ok"),
          cancelLabel: t("cancel"),
        });
        // On no the line keeps its text and visibility.
        if (confirmed !== true) return;
        const forgotten = await invoke("missing_files", { forget: true });
        setText(line, t("missing.done", { count: forgotten.forgotten }) + suffix);
        line.className = "success";
      }
      show(line, true);
    } catch (err) {
      setText(line, messageOf(err));
      line.className = "error";
      show(line, true);
    } finally {
      button.disabled = false;
    }
  });
}

async function runSettings() {
  show($("view-settings"), true);
  const config = await invoke("get_config");

  const targetEl = $("settings-target");
  const nameEl = $("settings-name");
  const checkTarget = watchOneDrive(targetEl, $("settings-onedrive"));
  if (config) {
    targetEl.value = config.target_dir;
    checkTarget();
    nameEl.value = config.server_name;
    setText($("settings-server-name"), config.server_name);
    setText($("settings-folder-path"), config.target_dir);
  }
  wireSettingsForm(targetEl, nameEl, checkTarget);
  await setupLayout(config);

  await renderDevices();
  await listen("server-event", async (event) => {
    if (isPairing(event)) await quietly(renderDevices);
  });
  $("settings-pair").addEventListener("click", () => quietly(() => invoke("open_pairing")));

  const ids = { text: "settings-status", badge: "settings-badge", bar: "settings-bar", total: "settings-total" };
  renderStatus(ids, await invoke("get_status"));
  await listen("status", (status) => renderStatus(ids, status));

  let lastRun = null;
  try {
    lastRun = await invoke("get_last_run");
  } catch (err) {
    lastRun = null;
  }
  renderLastRun(lastRun);
  await listen("run-finished", renderLastRun);

  await setupFirewallBanner("settings");

  let findings = [];
  try {
    findings = await invoke("get_health");
  } catch (err) {
    findings = [];
  }
  renderHealth(Array.isArray(findings) ? findings : []);

  $("settings-open-folder").addEventListener("click", async () => {
    try {
      await invoke("open_target_folder");
    } catch (err) {
      showSettingsError(messageOf(err));
    }
  });
  wireMissingFiles();
  $("settings-open-logs").addEventListener("click", () => quietly(() => invoke("open_log_folder")));
  $("settings-help").addEventListener("click", () => quietly(() => invoke("open_help", { node: null })));
  $("settings-close").addEventListener("click", closeWindow);
}

// ---- start ----

// The label decides; the fragment is only a fallback, as the host does not reliably keep it.
function viewName() {
  let label = "";
  try {
    label = currentWindow().label;
  } catch (err) {
    label = "";
  }
  if (typeof label === "string" && label !== "") return label;
  const fragment = window.location.hash.replace(/^#/, "");
  return fragment !== "" ? fragment : "pair";
}

function runView(name) {
  if (name === "wizard") return runWizard();
  if (name === "settings") return runSettings();
  return runPairing();
}

function showVersion() {
  quietly(async () => {
    const version = await hostApp.getVersion();
    document.querySelectorAll('[data-role="version"]').forEach((el) => setText(el, version));
  });
}

async function startPage() {
  const name = viewName();
  try {
    let code = "en";
    try {
      code = await invoke("get_locale");
    } catch (err) {
      code = "en";
    }
    applyLanguage(code);
    showVersion();
    await runView(name);
  } catch (err) {
    console.error("view start failed", err);
    const line = element("p", "error", t("error", { message: messageOf(err) }));
    document.body.insertBefore(line, document.body.firstChild);
    await revealWindow();
    return;
  }
  await watchContentHeight();
}

if (hostBridge) {
  document.addEventListener("DOMContentLoaded", () => {
    startPage();
  });
} else {
  console.error("HostBridge is missing: the page cannot start without its host");
}
