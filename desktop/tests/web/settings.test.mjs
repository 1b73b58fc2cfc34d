// The settings view: its start, the form, the folder layout, devices, last run, health
// notices, missing files and the other buttons. Dates in the harness's Europe/Berlin zone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { deferred, inLanes, pageSuite, reject } from "./harness.mjs";

const pages = pageSuite();

const CONFIG = { target_dir: "D:\\Fotos", server_name: "Büro", day_folders: false };
const PIXEL = {
  fingerprint: "fp-pixel",
  display_name: "Pixel <7>",
  folder_name: "Pixel 7",
  paired_at: "2026-02-26T14:04:00Z",
  last_seen: "2026-03-01T08:30:00+01:00",
};
const TAB = { fingerprint: "fp-tab", display_name: "Tab", folder_name: "Tab", paired_at: "2026-01-05T23:15:00Z" };
const REPLIES = {
  get_locale: "en",
  get_config: CONFIG,
  target_in_onedrive: false,
  list_devices: [PIXEL],
  get_status: { state: "ready" },
  get_last_run: null,
  firewall_status: "allowed",
  get_health: [],
};
const NOT_RUNNING = "The server is not running yet – please finish the setup first.";


async function openSettings(replies = {}, lane = 0) {
  const p = await pages.open({ label: "settings", replies: { ...REPLIES, ...replies }, lane });
  await p.until(() => p.callsOf("plugin:window|set_focus").length === 1, "the window to show");
  return p;
}

function noPageErrors(p) {
  assert.deepEqual(p.errors.map(String), [], "uncaught errors or unhandled rejections");
}

const text = (p, id) => p.page.evaluate((el) => document.getElementById(el).textContent, id);
const line = (p, id) =>
  p.page.evaluate((el) => {
    const e = document.getElementById(el);
    return { hidden: e.hidden, cls: e.className, text: e.textContent };
  }, id);

test("start: the recorded order, each step waiting for the one before", async () => {
  const held = {};
  const replies = {};
  for (const cmd of ["get_config", "list_devices", "get_status", "get_last_run", "firewall_status", "get_health"]) {
    held[cmd] = deferred();
    replies[cmd] = held[cmd].promise;
  }
  const p = await pages.open({ label: "settings", replies: { ...REPLIES, ...replies } });
  const values = {
    get_config: CONFIG,
    list_devices: [PIXEL],
    get_status: { state: "ready" },
    get_last_run: null,
    firewall_status: "allowed",
    get_health: [],
  };
  for (const cmd of Object.keys(held)) {
    await p.until(() => p.callsOf(cmd).length === 1, cmd);
    await p.settled(1);
    assert.equal(p.calls.at(-1).cmd, cmd, `nothing runs while ${cmd} is pending`);
    if (cmd === "get_health") {
      // Until the last step, the buttons of step 15 do nothing.
      await p.page.evaluate(() => document.getElementById("settings-open-folder").click());
      await p.settled(1);
      assert.equal(p.calls.at(-1).cmd, "get_health");
    }
    held[cmd].resolve(values[cmd]);
  }
  await p.until(() => p.callsOf("plugin:window|set_focus").length === 1, "the window to show");
  assert.deepEqual(
    p.calls.filter((c) => !c.cmd.startsWith("plugin:window|")).map((c) => [c.cmd, c.args]),
    [
      ["get_locale", {}],
      ["plugin:app|version", {}],
      ["get_config", {}],
      ["target_in_onedrive", { path: "D:\\Fotos" }],
      ["plugin:event|listen", { event: "resort-progress", handler: 1 }],
      ["list_devices", {}],
      ["plugin:event|listen", { event: "server-event", handler: 2 }],
      ["get_status", {}],
      ["plugin:event|listen", { event: "status", handler: 3 }],
      ["get_last_run", {}],
      ["plugin:event|listen", { event: "run-finished", handler: 4 }],
      ["plugin:event|listen", { event: "firewall", handler: 5 }],
      ["firewall_status", {}],
      ["get_health", {}],
    ]
  );
  const filled = await p.page.evaluate(() => ({
    target: document.getElementById("settings-target").value,
    name: document.getElementById("settings-name").value,
    header: document.getElementById("settings-server-name").textContent,
    path: document.getElementById("settings-folder-path").textContent,
    layout: Array.from(document.querySelectorAll('input[name="layout"]')).map((r) => r.checked),
    status: document.getElementById("settings-status").textContent,
  }));
  assert.deepEqual(filled, { target: "D:\\Fotos", name: "Büro", header: "Büro", path: "D:\\Fotos", layout: [true, false], status: "Ready" });
  noPageErrors(p);
});

test("a rejection of get_config, list_devices or get_status ends the start at that step", async () => {
  const rows = [
    ["get_config", "get_config"],
    ["list_devices", "list_devices"],
    ["get_status", "get_status"],
  ];
  await inLanes(3, rows, async ([cmd, last], lane) => {
    const p = await openSettings({ [cmd]: reject(NOT_RUNNING) }, lane);
    const asked = p.calls.filter((c) => !c.cmd.startsWith("plugin:")).map((c) => c.cmd);
    assert.equal(asked.at(-1), last, cmd);
    assert.equal(await p.page.textContent("body > p.error:first-child"), `Error: ${NOT_RUNNING}`);
    assert.deepEqual(p.windowOps().map((o) => o.op), ["show", "set_focus"]);
    noPageErrors(p);
  });
  // get_last_run and get_health fall back; the start goes on.
  const p = await openSettings({ get_last_run: reject("x"), get_health: reject("y") });
  assert.equal(await p.page.locator("body > p.error").count(), 0);
  assert.deepEqual(await line(p, "settings-last-run"), { hidden: true, cls: "muted", text: "" });
  assert.equal(await p.page.isHidden("#settings-health"), true);
  noPageErrors(p);
});

test("no configuration: nothing filled, month checked, no OneDrive check", async () => {
  const p = await openSettings({ get_config: null });
  const state = await p.page.evaluate(() => ({
    target: document.getElementById("settings-target").value,
    header: document.getElementById("settings-server-name").textContent,
    path: document.getElementById("settings-folder-path").textContent,
    layout: Array.from(document.querySelectorAll('input[name="layout"]')).map((r) => r.checked),
  }));
  assert.deepEqual(state, { target: "", header: "PC", path: "", layout: [true, false] });
  assert.deepEqual(p.callsOf("target_in_onedrive"), []);
  noPageErrors(p);
});

test("Save sends the fields as typed and shows them trimmed; a rejection keeps the header", async () => {
  const save = deferred();
  const p = await openSettings({ save_settings: save.promise });
  await p.page.fill("#settings-target", "  E:\\Neu  ");
  await p.page.fill("#settings-name", " Wohnzimmer ");
  await p.page.click("#settings-save");
  await p.until(() => p.callsOf("save_settings").length === 1, "save_settings");
  assert.deepEqual(p.callsOf("save_settings"), [{ targetDir: "  E:\\Neu  ", serverName: " Wohnzimmer " }]);
  assert.equal(await p.page.isDisabled("#settings-save"), true);
  save.resolve(null);
  await p.waitFor(() => !document.getElementById("settings-saved").hidden);
  assert.deepEqual(
    [await text(p, "settings-server-name"), await text(p, "settings-folder-path"), await text(p, "settings-saved")],
    ["Wohnzimmer", "E:\\Neu", "Saved – the server is now running with the new settings."]
  );
  assert.equal(await p.page.inputValue("#settings-name"), " Wohnzimmer ");
  assert.equal(await p.page.isEnabled("#settings-save"), true);

  await p.reply("save_settings", reject("Please enter a name for this PC."));
  await p.page.fill("#settings-name", "   ");
  await p.page.click("#settings-save");
  await p.waitFor(() => !document.getElementById("settings-error").hidden);
  assert.equal(await text(p, "settings-error"), "Please enter a name for this PC.");
  assert.equal(await p.page.isHidden("#settings-saved"), true);
  assert.equal(await text(p, "settings-server-name"), "Wohnzimmer");
  noPageErrors(p);
});

test("the folder picker: exact options, cancel changes nothing, a failure shows", async () => {
  const p = await openSettings({ "plugin:dialog|open": null });
  await p.page.click("#settings-pick");
  await p.until(() => p.callsOf("plugin:dialog|open").length === 1, "the dialog");
  await p.settled();
  assert.deepEqual(p.callsOf("plugin:dialog|open"), [
    { directory: true, multiple: false, defaultPath: "D:\\Fotos", title: "Choose target folder" },
  ]);
  assert.equal(p.callsOf("target_in_onedrive").length, 1);
  await p.reply("plugin:dialog|open", "F:\\Bilder");
  await p.page.click("#settings-pick");
  await p.until(() => p.callsOf("target_in_onedrive").length === 2, "the check");
  assert.deepEqual(p.callsOf("target_in_onedrive")[1], { path: "F:\\Bilder" });
  await p.reply("plugin:dialog|open", reject("no dialog"));
  await p.page.click("#settings-pick");
  await p.waitFor(() => !document.getElementById("settings-error").hidden);
  assert.equal(await text(p, "settings-error"), "no dialog");
  noPageErrors(p);
});

const radios = (p) =>
  p.page.evaluate(() =>
    Array.from(document.querySelectorAll('input[name="layout"]')).map((r) => `${r.value}:${r.checked ? "x" : " "}${r.disabled ? "d" : ""}`)
  );
const fillWidth = (p) => p.page.evaluate(() => document.querySelector("#layout-progress .progress-fill").style.width);

test("layout: a radio only selects; Apply re-sorts with progress and the result line", async () => {
  await inLanes(3, [
    ["en", "Re-sorting … 4,115 of 12,345 files", "Done: 1000 moved"],
    ["de", "Sortiere um … 4.115 von 12.345 Dateien", "Fertig: 1000 verschoben"],
  ], async ([lang, progressText, resultText], lane) => {
    const resort = deferred();
    const p = await openSettings({ get_locale: lang, set_folder_layout: resort.promise }, lane);
    await p.page.check('input[value="day"]');
    assert.equal(await p.page.isVisible("#layout-apply-row"), true);
    await p.page.check('input[value="month"]');
    assert.equal(await p.page.isVisible("#layout-apply-row"), false);
    await p.page.evaluate(() => document.getElementById("layout-apply").click());
    await p.settled();
    assert.deepEqual(p.callsOf("set_folder_layout"), []);

    // A report before Apply (someone else's re-sort) updates fill and line, nothing else.
    await p.emit("resort-progress", { done: 1, total: 3 });
    assert.equal(await fillWidth(p), "33.3%");
    assert.equal((await line(p, "layout-result")).hidden, true);

    await p.page.check('input[value="day"]');
    await p.page.click("#layout-apply");
    await p.until(() => p.callsOf("set_folder_layout").length === 1, "set_folder_layout");
    assert.deepEqual(p.callsOf("set_folder_layout"), [{ dayFolders: true }]);
    assert.deepEqual(await radios(p), ["month: d", "day:xd"]);
    assert.equal(await p.page.isDisabled("#layout-apply"), true);
    assert.deepEqual(await line(p, "layout-result"), {
      hidden: false,
      cls: "hint",
      text: lang === "en" ? "Re-sorting …" : "Sortiere um …",
    });
    assert.equal(await fillWidth(p), "0%");
    assert.equal(await p.page.isVisible("#layout-progress"), true);

    for (const ignored of [{ done: 5, total: 0 }, { done: 5 }, null]) await p.emit("resort-progress", ignored);
    assert.equal(await fillWidth(p), "0%");
    await p.emit("resort-progress", { done: 4115, total: 12345 });
    assert.equal(await fillWidth(p), "33.3%");
    assert.deepEqual(await line(p, "layout-result"), { hidden: false, cls: "hint", text: progressText });
    await p.emit("resort-progress", { done: 12345, total: 12345 });
    assert.equal(await fillWidth(p), "100%");

    resort.resolve({ moved: 1000, unchanged: 2, missing: 0, elsewhere: 0, errors: 0 });
    await p.waitFor(() => document.getElementById("layout-result").className !== "hint");
    const result = await line(p, "layout-result");
    assert.equal(result.cls, "success");
    assert.ok(result.text.startsWith(resultText) && result.text.endsWith("."), result.text);
    assert.deepEqual(await radios(p), ["month: ", "day:x"]);
    assert.equal(await p.page.isVisible("#layout-apply-row"), false);
    assert.equal(await p.page.isVisible("#layout-progress"), false);
    // The applied layout is now in force: Apply with it does nothing.
    await p.page.evaluate(() => document.getElementById("layout-apply").click());
    await p.settled();
    assert.equal(p.callsOf("set_folder_layout").length, 1);
    noPageErrors(p);
  });
});

test("layout results: elsewhere and errors, and a rejection that puts the radios back", async () => {
  const rows = [
    [{ moved: 3, unchanged: 2, missing: 1, elsewhere: 0, errors: 0 }, "success", "Done: 3 moved, 2 already in place, 1 no longer at the old location."],
    [{ moved: 3, unchanged: 2, missing: 1, elsewhere: 4, errors: 0 }, "success", "Done: 3 moved, 2 already in place, 1 no longer at the old location, 4 stay in an earlier target folder."],
    [{ moved: 0, unchanged: 0, missing: 0, elsewhere: 0, errors: 2 }, "error", "Done: 0 moved, 0 already in place, 0 no longer at the old location, 2 errors."],
    [{ moved: 1, unchanged: 0, missing: 0, elsewhere: 1, errors: 1 }, "error", "Done: 1 moved, 0 already in place, 0 no longer at the old location, 1 stay in an earlier target folder, 1 errors."],
    [reject(NOT_RUNNING), "error", `Error: ${NOT_RUNNING}`],
  ];
  await inLanes(3, rows, async ([report, cls, want], lane) => {
    const p = await openSettings({ get_config: { ...CONFIG, day_folders: true }, set_folder_layout: report }, lane);
    assert.deepEqual(await radios(p), ["month: ", "day:x"]);
    await p.page.check('input[value="month"]');
    await p.page.click("#layout-apply");
    await p.waitFor(() => document.getElementById("layout-result").className !== "hint");
    assert.deepEqual(await line(p, "layout-result"), { hidden: false, cls, text: want });
    assert.deepEqual(p.callsOf("set_folder_layout"), [{ dayFolders: false }]);
    const failed = report instanceof Object && !("moved" in report);
    assert.deepEqual(await radios(p), failed ? ["month: ", "day:x"] : ["month:x", "day: "]);
    assert.equal(await p.page.isVisible("#layout-apply-row"), false);
    noPageErrors(p);
  });
});

test("devices: lines in en and de, empty list, remove asked, stale and rejected removes", async () => {
  await inLanes(3, [
    ["en", " → folder “Pixel 7” · connected Feb 26, 2026, 3:04 PM · last backup Mar 1, 2026, 8:30 AM", " → folder “Tab” · connected Jan 6, 2026, 12:15 AM"],
    ["de", " → Ordner „Pixel 7“ · verbunden 26.02.2026, 15:04 · zuletzt gesichert 01.03.2026, 08:30", " → Ordner „Tab“ · verbunden 06.01.2026, 00:15"],
  ], async ([lang, pixelMeta, tabMeta], lane) => {
    const p = await openSettings({ get_locale: lang, list_devices: [PIXEL, TAB] }, lane);
    const lines = await p.page.evaluate(() =>
      Array.from(document.querySelectorAll("#device-list > li")).map((li) => ({
        shape: Array.from(li.querySelectorAll("*")).map((e) => `${e.tagName.toLowerCase()}.${e.className}`).join(" "),
        name: li.querySelector("strong").textContent,
        meta: li.querySelector("span.muted").textContent,
        button: li.querySelector("button").textContent,
        type: li.querySelector("button").type,
      }))
    );
    const remove = lang === "en" ? "Remove" : "Entfernen";
    assert.deepEqual(lines, [
      { shape: "div. strong. span.muted button.link danger", name: "Pixel <7>", meta: pixelMeta, button: remove, type: "button" },
      { shape: "div. strong. span.muted button.link danger", name: "Tab", meta: tabMeta, button: remove, type: "button" },
    ]);
    noPageErrors(p);
  });

  const empty = await openSettings({ list_devices: [] });
  assert.deepEqual(
    await empty.page.evaluate(() => Array.from(document.querySelectorAll("#device-list > li")).map((li) => `${li.className}:${li.textContent}`)),
    ["muted:No devices connected yet."]
  );
  noPageErrors(empty);

  // Removes: the question's exact form; no, a failed question, yes with false, yes rejected.
  const rows = [
    [false, null, 0],
    [reject("dialog failed"), null, 0],
    [true, false, 1],
    [true, reject(NOT_RUNNING), 1],
  ];
  await inLanes(3, rows, async ([answer, result, removes], lane) => {
    const p = await openSettings({ list_devices: [PIXEL], "plugin:dialog|message": answer, remove_device: result }, lane);
    await p.page.click("#device-list button");
    await p.until(() => p.callsOf("plugin:dialog|message").length === 1, "the question");
    assert.deepEqual(p.callsOf("plugin:dialog|message"), [
      {
        message: "Disconnect “Pixel <7>”? Photos that are already backed up stay on this PC. The phone backs up again once you connect it anew.",
        title: "Marvolin",
        kind: "warning",
        okLabel: "Remove",
        cancelLabel: "Cancel",
      },
    ]);
    await p.until(() => p.callsOf("list_devices").length === 1 + removes, "the new list");
    // The list is asked for before its reply arrives; the old, disabled button stays until the
    // page has handled it.
    await p.settled();
    assert.deepEqual(p.callsOf("remove_device"), removes ? [{ fingerprint: "fp-pixel" }] : []);
    const error = await line(p, "settings-error");
    const rejected = typeof result === "object" && result !== null;
    assert.deepEqual(error.hidden ? null : error.text, rejected ? NOT_RUNNING : null);
    // The list was drawn again: a fresh, enabled button.
    assert.equal(await p.page.isEnabled("#device-list button"), true);
    noPageErrors(p);
  });

  // A confirmed remove disables the button until the list is drawn again.
  const list = deferred();
  const p = await openSettings({ "plugin:dialog|message": true, remove_device: true });
  await p.reply("list_devices", list.promise);
  await p.page.click("#device-list button");
  await p.until(() => p.callsOf("list_devices").length === 2, "the new list");
  assert.equal(await p.page.isDisabled("#device-list button"), true);
  list.resolve([]);
  await p.waitFor(() => document.querySelector("#device-list button") === null);
  noPageErrors(p);
});

test("the device list is drawn again on a pairing only", async () => {
  const p = await openSettings();
  await p.emit("server-event", { event: "file_stored", device: "Pixel", name: "a.jpg", path: "x", duplicate: false });
  await p.settled();
  assert.equal(p.callsOf("list_devices").length, 1);
  await p.reply("list_devices", [PIXEL, TAB]);
  await p.emit("server-event", { event: "device_paired", fingerprint: "fp-tab", display_name: "Tab", folder_name: "Tab" });
  await p.waitFor(() => document.querySelectorAll("#device-list > li").length === 2);
  // A failing list after the start keeps what was shown.
  await p.reply("list_devices", reject(NOT_RUNNING));
  await p.emit("server-event", { event: "device_paired", fingerprint: "x", display_name: "X", folder_name: "X" });
  await p.until(() => p.callsOf("list_devices").length === 3, "the third list");
  await p.settled();
  assert.equal(await p.page.locator("#device-list > li").count(), 2);
  noPageErrors(p);
});

test("last run: hidden for none and 0, one file, several files, in en and de", async () => {
  const at = Date.parse("2026-02-26T14:04:00Z");
  const rows = [
    ["en", null, null],
    ["en", { device: "Pixel", count: 0, path: "D:\\Fotos\\Pixel", finished_at_ms: at }, null],
    ["en", { device: "Pixel", count: 1, path: "D:\\Fotos\\Pixel", finished_at_ms: at }, "Last backup: 2/26/26, 3:04 PM · 1 new file from “Pixel”"],
    ["en", { device: "Pixel", count: 1234, path: "D:\\Fotos\\Pixel", finished_at_ms: at }, "Last backup: 2/26/26, 3:04 PM · 1234 new files from “Pixel”"],
    ["de", { device: "Pixel", count: 1, path: "D:\\Fotos\\Pixel", finished_at_ms: at }, "Zuletzt: 26.02.26, 15:04 · 1 neue Datei von „Pixel“"],
    ["de", { device: "Pixel", count: 7, path: "D:\\Fotos\\Pixel", finished_at_ms: at }, "Zuletzt: 26.02.26, 15:04 · 7 neue Dateien von „Pixel“"],
  ];
  await inLanes(3, rows, async ([lang, run, want], lane) => {
    const p = await openSettings({ get_locale: lang, get_last_run: run }, lane);
    const shown = async () => {
      const l = await line(p, "settings-last-run");
      return l.hidden ? null : l.text;
    };
    assert.equal(await shown(), want, JSON.stringify(run));
    // The same through "run-finished", after a run that showed; 0 hides it again.
    await p.emit("run-finished", { device: "Tab", count: 2, path: "x", finished_at_ms: at });
    assert.ok((await shown()).includes(lang === "en" ? "2 new files" : "2 neue Dateien"));
    if (run) {
      await p.emit("run-finished", run);
      assert.equal(await shown(), want);
    }
    noPageErrors(p);
  });
});

test("health notices: structure, key fallback, help topics; an empty list stays hidden", async () => {
  const p = await openSettings({
    get_health: [
      { kind: "duplicate_install", help: "duplicate-install" },
      { kind: "third_party_firewall", help: "pcnf-other-blockers", name: "Guard <Pro>" },
      { kind: "disk_smart", help: "start" },
    ],
    open_help: reject("help failed"),
  });
  const notices = await p.page.evaluate(() =>
    Array.from(document.getElementById("settings-health").children).map((n) => ({
      shape: Array.from(n.querySelectorAll("*")).map((e) => `${e.tagName.toLowerCase()}.${e.className}`).join(" "),
      outer: `${n.tagName.toLowerCase()}.${n.className}`,
      text: n.querySelector("p").textContent,
      button: n.querySelector("button").textContent,
    }))
  );
  const shape = { shape: "div.notice-body p. button.secondary", outer: "section.notice", button: "Help" };
  assert.deepEqual(notices, [
    { ...shape, text: "Marvolin is installed twice on this PC. Both copies start with Windows and get in each other's way: uninstall one of them." },
    { ...shape, text: "Guard <Pro> is protecting this PC with its own firewall. If the phone doesn't find the PC, allow Marvolin there." },
    { ...shape, text: "health.disk_smart" },
  ]);
  assert.equal(await p.page.isVisible("#settings-health"), true);
  const buttons = p.page.locator("#settings-health button");
  for (let i = 0; i < 3; i++) await buttons.nth(i).click();
  await p.until(() => p.callsOf("open_help").length === 3, "open_help");
  assert.deepEqual(p.callsOf("open_help"), [{ node: "duplicate-install" }, { node: "pcnf-other-blockers" }, { node: "start" }]);
  noPageErrors(p);
});

test("missing files: counts, the question, forgetting, and a rejection at each call", async () => {
  const ask = {
    message:
      "5 backed-up files are no longer on this PC (deleted or moved elsewhere).\n\nThe phone will send them again with the next backup, as far as it still has them. Files you deleted on purpose come back too.\n\nContinue?",
    title: "Marvolin",
    kind: "warning",
    okLabel: "Back up again",
    cancelLabel: "Cancel",
  };
  const report = (missing, unreachable, forgotten = 0) => ({ missing, forgotten, unreachable });
  const unreachable3 = " 3 files are on a drive that isn't reachable right now; they stay as they are.";
  const rows = [
    // first reply, answer, second reply, line, questions, calls
    [report(0, 0), null, null, { hidden: false, cls: "hint", text: "Nothing is missing: every backed-up file is still on this PC." }, 0, 1],
    [report(0, 3), null, null, { hidden: false, cls: "hint", text: "Nothing is missing on the drives that are reachable." + unreachable3 }, 0, 1],
    [report(5, 3), true, report(5, 3, 4), { hidden: false, cls: "success", text: "Done: the phone sends 4 files again with the next backup." + unreachable3 }, 1, 2],
    [report(5, 0), true, report(5, 0, 5), { hidden: false, cls: "success", text: "Done: the phone sends 5 files again with the next backup." }, 1, 2],
    [report(5, 0), false, null, { hidden: true, cls: "hint", text: "" }, 1, 1],
    [reject(NOT_RUNNING), null, null, { hidden: false, cls: "error", text: NOT_RUNNING }, 0, 1],
    [report(5, 0), reject("dialog failed"), null, { hidden: false, cls: "error", text: "dialog failed" }, 1, 1],
    [report(5, 0), true, reject("join failed"), { hidden: false, cls: "error", text: "join failed" }, 1, 2],
  ];
  await inLanes(3, rows, async ([first, answer, second, want, questions, calls], lane) => {
    const p = await openSettings({
      missing_files: ({ forget }) => (forget ? second : first),
      "plugin:dialog|message": answer,
    }, lane);
    await p.page.click("#settings-missing");
    await p.waitFor(() => !document.getElementById("settings-missing").disabled);
    assert.deepEqual(await line(p, "settings-missing-result"), want, JSON.stringify([first, answer, second]));
    assert.deepEqual(p.callsOf("missing_files"), [{ forget: false }, { forget: true }].slice(0, calls));
    assert.deepEqual(p.callsOf("plugin:dialog|message"), questions ? [ask] : []);
    noPageErrors(p);
  });

  // The same in German: the question and the result follow the page language.
  const de = await openSettings({
    get_locale: "de",
    missing_files: ({ forget }) => (forget ? report(5, 3, 5) : report(5, 3)),
    "plugin:dialog|message": true,
  });
  await de.page.click("#settings-missing");
  await de.until(() => de.callsOf("missing_files").length === 2, "the second call");
  await de.waitFor(() => !document.getElementById("settings-missing").disabled);
  assert.deepEqual(de.callsOf("plugin:dialog|message"), [
    {
      message:
        "5 gesicherte Dateien sind nicht mehr auf diesem PC (gelöscht oder woandershin verschoben).\n\nDas Handy schickt sie bei der nächsten Sicherung erneut, soweit es sie noch hat. Auch absichtlich gelöschte Dateien kommen dann zurück.\n\nFortfahren?",
      title: "Marvolin",
      kind: "warning",
      okLabel: "Erneut sichern",
      cancelLabel: "Abbrechen",
    },
  ]);
  assert.deepEqual(await line(de, "settings-missing-result"), {
    hidden: false,
    cls: "success",
    text: "Erledigt: Das Handy schickt 5 Dateien bei der nächsten Sicherung erneut. 3 Dateien liegen auf einem Laufwerk, das gerade nicht erreichbar ist; sie bleiben, wie sie sind.",
  });
  noPageErrors(de);

  // No after an earlier result: the line keeps its text and visibility, with the class hint;
  // the button stays disabled while the question is open.
  const answer = deferred();
  const p = await openSettings({ missing_files: ({ forget }) => (forget ? report(5, 0, 5) : report(5, 0)), "plugin:dialog|message": true });
  await p.page.click("#settings-missing");
  await p.waitFor(() => document.getElementById("settings-missing-result").className === "success");
  await p.reply("plugin:dialog|message", answer.promise);
  await p.page.click("#settings-missing");
  await p.until(() => p.callsOf("plugin:dialog|message").length === 2, "the second question");
  assert.equal(await p.page.isDisabled("#settings-missing"), true);
  answer.resolve(false);
  await p.waitFor(() => !document.getElementById("settings-missing").disabled);
  assert.deepEqual(await line(p, "settings-missing-result"), {
    hidden: false,
    cls: "hint",
    text: "Done: the phone sends 5 files again with the next backup.",
  });
  noPageErrors(p);
});

test("open folder, connect, logs, help and close", async () => {
  const p = await openSettings({
    open_target_folder: reject("Cannot open D:\\Fotos: The device is not ready."),
    open_pairing: reject(NOT_RUNNING),
    open_log_folder: reject("no opener"),
    open_help: reject("help failed"),
  });
  await p.page.click("#settings-open-folder");
  await p.waitFor(() => !document.getElementById("settings-error").hidden);
  assert.equal(await text(p, "settings-error"), "Cannot open D:\\Fotos: The device is not ready.");
  await p.reply("open_target_folder", null);
  await p.page.click("#settings-open-folder");
  await p.until(() => p.callsOf("open_target_folder").length === 2, "the second open");
  await p.settled();
  assert.equal(await p.page.isVisible("#settings-error"), true);

  const from = p.calls.length;
  for (const id of ["#settings-pair", "#settings-open-logs", "#settings-help", "#settings-close"]) await p.page.click(id);
  await p.until(() => p.callsOf("plugin:window|close").length === 1, "close");
  // The error line grew the page; its refit (a timer after the resize) may call the window
  // at any point in between, so the refit's calls are left out.
  const refit = new Set(
    ["set_size", "current_monitor", "outer_position", "outer_size", "set_position"].map((op) => `plugin:window|${op}`)
  );
  assert.deepEqual(
    p.calls
      .slice(from)
      .filter((c) => !refit.has(c.cmd))
      .map((c) => [c.cmd, c.args]),
    [
      ["open_pairing", {}],
      ["open_log_folder", {}],
      ["open_help", { node: null }],
      ["plugin:window|close", { label: "settings" }],
    ]
  );
  noPageErrors(p);
});
