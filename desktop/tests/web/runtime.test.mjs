// The page runtime: shared texts and the status line, firewall banner, OneDrive notice,
// window fit and the start of the page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { deferred, inLanes, pageSuite, reject } from "./harness.mjs";

const pages = pageSuite();

// Replies with which the pairing view starts; tests override single commands.
const PAIR_REPLIES = {
  get_locale: "en",
  pairing_start: { svg: "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1 1'></svg>", pair_url: "https://pair.test/#p", server_name: "Study" },
  pairing_stop: null,
  get_status: { state: "ready" },
  firewall_status: "allowed",
};

// A page whose start waits in get_locale: the shared functions are loaded, no view runs.
function openIdle(options = {}) {
  return pages.open({ ...options, replies: { get_locale: new Promise(() => {}), ...options.replies } });
}


function waitForCall(p, cmd, count = 1) {
  return p.until(() => p.callsOf(cmd).length >= count, `${count} call(s) of ${cmd}`);
}

function noPageErrors(p) {
  assert.deepEqual(
    p.errors.map((e) => String(e)),
    [],
    "uncaught errors or unhandled rejections"
  );
}

test("shortenName counts UTF-16 units and keeps start and end", async () => {
  const p = await openIdle();
  const rows = [
    ["a".repeat(28), 28, "a".repeat(28)],
    ["abcdefghijklmnopqrstuvwxyz0123456789", 28, "abcdefghijklmnopqr…123456789"],
    ["IMG_20260226_140400_1234567.jpg", 28, "IMG_20260226_14040…34567.jpg"],
    ["", 28, ""],
    [null, 28, null],
    // 14 emoji are 28 units: unchanged; one more unit cuts inside the units.
    ["😀".repeat(14), 28, "😀".repeat(14)],
    ["x" + "😀".repeat(14), 28, "x" + "😀".repeat(8) + "\ud83d" + "…" + "\ude00" + "😀".repeat(4)],
    ["abcdefghijkl", 9, "abcde…jkl"],
    ["a".repeat(40) + "0123456789", 36, "a".repeat(25) + "…0123456789"],
  ];
  const got = await p.page.evaluate((r) => r.map(([name, max]) => shortenName(name, max)), rows);
  assert.deepEqual(got, rows.map((r) => r[2]));
});

test("etaText never carries minutes into hours", async () => {
  const p = await openIdle();
  const rows = [
    [null, "eta.unknown"],
    [undefined, "eta.unknown"],
    [0, "eta.under_minute"],
    [59, "eta.under_minute"],
    [60, "eta.minutes", { min: 1 }],
    [89, "eta.minutes", { min: 1 }],
    [90, "eta.minutes", { min: 2 }],
    [3570, "eta.minutes", { min: 60 }],
    [3599, "eta.minutes", { min: 60 }],
    [3600, "eta.hours", { h: 1, min: 0 }],
    [7170, "eta.hours", { h: 1, min: 60 }],
    [7200, "eta.hours", { h: 2, min: 0 }],
  ];
  const [got, want] = await p.page.evaluate(
    (r) => [r.map(([secs]) => etaText(secs)), r.map(([, key, vars]) => t(key, vars))],
    rows
  );
  assert.deepEqual(got, want);
  assert.deepEqual(got.slice(0, 5), ["", "", " · under a minute left", " · under a minute left", " · about 1 min left"]);
  assert.equal(got[10], " · about 1 h 60 min left");
});

test("statusText follows the table; an absent queue or eta counts as null", async () => {
  const p = await openIdle();
  const long = "IMG_20260226_140400_1234567.jpg";
  const rows = [
    [{ state: "ready" }, "Ready"],
    [{ state: "unpaired" }, "No phone connected yet"],
    [{ state: "receiving", device: "Pixel", file: long, percent: 3, queue: { index: 2, total: 5, bytes_left: 9, eta_secs: 100 } }, "Backing up 2 of 5 · about 2 min left"],
    [{ state: "receiving", device: "Pixel", file: long, percent: 3, queue: { index: 2, total: 5, bytes_left: 9, eta_secs: null } }, "Backing up 2 of 5"],
    [{ state: "receiving", device: "Pixel", file: long, percent: 3, queue: { index: 2, total: 5, bytes_left: 9 } }, "Backing up 2 of 5"],
    [{ state: "receiving", device: "Pixel", file: long, percent: 3, queue: { index: 1, total: 1, eta_secs: 5 } }, "Backing up IMG_20260226_14040…34567.jpg …"],
    [{ state: "receiving", device: "Pixel", file: long, percent: 3, queue: null }, "Backing up IMG_20260226_14040…34567.jpg …"],
    [{ state: "receiving", device: "Pixel", file: "a.jpg" }, "Backing up a.jpg …"],
    [{ state: "receiving", device: "Pixel <1>", file: "", queue: null }, "Backing up from Pixel <1> …"],
    [{ state: "warning", kind: "disk_low", text: "Speicher am Ziel wird knapp: nur noch {gb} GB frei" }, "Speicher am Ziel wird knapp: nur noch {gb} GB frei"],
    [{ state: "error", kind: "storage", message: "Target gone" }, "Error: Target gone"],
    [{ state: "starting" }, "Starting …"],
    [{ state: "paused" }, "Starting …"],
    [{}, "Starting …"],
    [null, "Starting …"],
  ];
  const got = await p.page.evaluate((r) => r.map(([status]) => statusText(status)), rows);
  assert.deepEqual(got, rows.map((r) => r[1]));
});

test("renderStatus: badge class, clamped file bar, whole-run bar, hidden bars keep widths", async () => {
  const p = await openIdle();
  const render = (status, total = "pair-total") =>
    p.page.evaluate(
      ([s, tot]) => {
        document.getElementById("pair-badge").className = "status-badge stale";
        const ids = { text: "pair-status", badge: "pair-badge", bar: "pair-bar" };
        if (tot !== null) ids.total = tot;
        renderStatus(ids, s);
        const bar = (id) => {
          const el = document.getElementById(id);
          return { hidden: el.hidden, width: el.querySelector(".status-bar-fill").style.width };
        };
        return {
          text: document.getElementById("pair-status").textContent,
          badge: document.getElementById("pair-badge").className,
          bar: bar("pair-bar"),
          total: bar("pair-total"),
        };
      },
      [status, total]
    );
  const receiving = (percent, queue) => ({ state: "receiving", device: "P", file: "f.jpg", percent, queue });
  const rows = [
    [receiving(50, { index: 3, total: 12, eta_secs: null }), "is-receiving", "50%", false, "20.8%"],
    [receiving(150, null), "is-receiving", "100%", true, "20.8%"],
    [receiving(undefined, { index: 1, total: 1 }), "is-receiving", "0%", true, "20.8%"],
    // The style keeps "0.0%" and "100.0%" as "0%" and "100%".
    [receiving("40", { index: 0, total: 4 }), "is-receiving", "0%", false, "0%"],
    [receiving(-5, { index: 0, total: 4 }), "is-receiving", "0%", false, "0%"],
    [receiving(100, { index: 9, total: 4 }), "is-receiving", "100%", false, "100%"],
    [receiving(33, { index: 1, total: 3 }), "is-receiving", "33%", false, "11%"],
    [receiving(1, { index: 1, total: 7 }), "is-receiving", "1%", false, "0.1%"],
    [receiving(25, { index: 2, total: 3 }), "is-receiving", "25%", false, "41.7%"],
    [{ state: "ready" }, "is-ready", "25%", true, "41.7%"],
    [{ state: "error", message: "x" }, "is-error", "25%", true, "41.7%"],
    [null, "is-starting", "25%", true, "41.7%"],
  ];
  for (const [status, badge, barWidth, totalHidden, totalWidth] of rows) {
    const got = await render(status);
    assert.equal(got.badge, `status-badge ${badge}`, JSON.stringify(status));
    assert.deepEqual(got.bar, { hidden: status?.state !== "receiving", width: barWidth }, JSON.stringify(status));
    assert.deepEqual(got.total, { hidden: totalHidden, width: totalWidth }, JSON.stringify(status));
  }
  // Without ids.total, or with an id that is not there, the whole-run bar is left alone.
  for (const total of [null, "no-such-bar"]) {
    const got = await render(receiving(10, { index: 1, total: 2 }), total);
    assert.deepEqual(got.total, { hidden: true, width: "41.7%" });
    assert.deepEqual(got.bar, { hidden: false, width: "10%" });
  }
});

test("the firewall banner subscribes first, shows only for blocked, and its button reports back", async () => {
  await inLanes(3, [
    ["blocked", true],
    ["allowed", false],
    ["unknown", false],
    [reject("boom"), false],
  ], async ([status, shown], lane) => {
    const p = await pages.open({ replies: { ...PAIR_REPLIES, firewall_status: status }, lane });
    await waitForCall(p, "plugin:window|set_focus");
    const cmds = p.calls.map((c) => c.cmd);
    const listenFirewall = p.calls.findIndex((c) => c.cmd === "plugin:event|listen" && c.args.event === "firewall");
    assert.ok(listenFirewall >= 0 && listenFirewall < cmds.indexOf("firewall_status"));
    assert.equal(await p.page.isVisible("#pair-firewall"), shown, String(status));
    noPageErrors(p);
  });

  const allow = deferred();
  const p = await pages.open({ replies: { ...PAIR_REPLIES, firewall_status: "blocked", firewall_allow: allow.promise } });
  await waitForCall(p, "plugin:window|set_focus");
  const button = p.page.locator("#pair-firewall-allow");
  await button.click();
  assert.equal(await button.textContent(), "Waiting for Windows …");
  assert.equal(await button.isDisabled(), true);
  allow.resolve("blocked");
  await p.waitFor(() => !document.getElementById("pair-firewall-allow").disabled);
  assert.equal(await button.textContent(), "Allow");
  assert.equal(await p.page.textContent("#pair-firewall-error"), "Still blocked – please try again.");
  assert.equal(await p.page.isVisible("#pair-firewall"), true);

  const cancelled = "Windows did not grant permission – the firewall rule was not added.";
  await p.reply("firewall_allow", reject(cancelled));
  await button.click();
  await p.waitFor((text) => document.getElementById("pair-firewall-error").textContent === text, cancelled);
  assert.equal(await p.page.isVisible("#pair-firewall-error"), true);
  assert.equal(await button.textContent(), "Allow");
  assert.equal(await p.page.isVisible("#pair-firewall"), true);

  await p.reply("firewall_allow", "allowed");
  await button.click();
  await p.waitFor(() => document.getElementById("pair-firewall").hidden);
  assert.equal(await p.page.isVisible("#pair-firewall-error"), false);

  await p.emit("firewall", "blocked");
  assert.equal(await p.page.isVisible("#pair-firewall"), true);
  await p.emit("firewall", "not_needed");
  assert.equal(await p.page.isVisible("#pair-firewall"), false);
  assert.deepEqual(p.callsOf("firewall_allow"), [{}, {}, {}]);
  noPageErrors(p);
});

test("watchOneDrive asks on every input and change; the reply that arrives last decides", async () => {
  const p = await openIdle({ label: "wizard" });
  const pending = [];
  await p.reply("target_in_onedrive", () => {
    const d = deferred();
    pending.push(d);
    return d.promise;
  });
  await p.page.evaluate(() => {
    document.getElementById("view-wizard").hidden = false;
    window.check = watchOneDrive(document.getElementById("target-dir"), document.getElementById("target-onedrive"));
  });
  const notice = () => p.page.isVisible("#target-onedrive");
  await p.page.fill("#target-dir", "C:\\Users\\a\\OneDrive");
  await p.page.dispatchEvent("#target-dir", "change");
  await p.page.evaluate(() => void window.check());
  await waitForCall(p, "target_in_onedrive", 3);
  assert.deepEqual(p.callsOf("target_in_onedrive"), [
    { path: "C:\\Users\\a\\OneDrive" },
    { path: "C:\\Users\\a\\OneDrive" },
    { path: "C:\\Users\\a\\OneDrive" },
  ]);
  // Out of order: the first query answers last.
  pending[1].resolve(true);
  await p.waitFor(() => !document.getElementById("target-onedrive").hidden);
  pending[2].resolve(true);
  pending[0].resolve(false);
  await p.waitFor(() => document.getElementById("target-onedrive").hidden);
  // A rejection counts as false.
  await p.page.evaluate(() => void window.check());
  await waitForCall(p, "target_in_onedrive", 4);
  pending[3].resolve(true);
  await p.waitFor(() => !document.getElementById("target-onedrive").hidden);
  await p.page.evaluate(() => void window.check());
  await waitForCall(p, "target_in_onedrive", 5);
  pending[4].reject("no such command");
  await p.waitFor(() => document.getElementById("target-onedrive").hidden);
  assert.equal(await notice(), false);
  noPageErrors(p);
});

// Opens the pairing view with its start held in get_locale, so the screen height and the
// content height can be set and the fonts loaded first (the first fit then measures the content
// as it stays); set_size resizes the viewport as the real window would.
async function openForFit({ availHeight, content, replies = {}, lane = 0 }) {
  const locale = deferred();
  let page = null;
  const p = await pages.open({
    lane,
    replies: {
      ...PAIR_REPLIES,
      get_locale: locale.promise,
      "plugin:window|set_size": async ({ width, height }) => {
        await page.setViewportSize({ width, height });
        return null;
      },
      ...replies,
    },
  });
  page = p.page;
  await page.evaluate(
    ([avail, height]) => {
      Object.defineProperty(screen, "availHeight", { configurable: true, get: () => avail });
      if (height !== undefined) document.documentElement.style.height = `${height}px`;
    },
    [availHeight, content]
  );
  await p.loadFonts();
  locale.resolve("en");
  await waitForCall(p, "plugin:window|set_focus");
  return p;
}

function sizes(p) {
  return p.windowOps().filter((o) => o.op === "set_size").map((o) => [o.args.width, o.args.height]);
}

test("the first fit sizes to the content plus 2, capped by the screen, and centres", async () => {
  const rows = [
    // available height, content height, window height
    [1040, 600, 602],
    [1040, 1200, 992],
    [0, 1200, 852],
    [undefined, 1200, 852],
    [400, 1200, 420],
    [400, 300, 302],
  ];
  await inLanes(3, rows, async ([availHeight, content, height], lane) => {
    const p = await openForFit({ availHeight, content, lane });
    assert.deepEqual(
      p.windowOps().map((o) => o.op),
      ["set_size", "center", "current_monitor", "show", "set_focus"],
      `${availHeight}/${content}`
    );
    assert.deepEqual(sizes(p), [[560, height]], `${availHeight}/${content}`);
    assert.deepEqual(p.windowOps()[0].args, { label: "pair", width: 560, height });
    noPageErrors(p);
  });
});

test("refits: unchanged content makes no call, only the first fit centres, the window shrinks", async () => {
  const p = await openForFit({ availHeight: 1040 });
  const first = sizes(p)[0][1];
  // Ten refits at the same content height neither grow the window nor call the host.
  const before = p.windowOps().length;
  await p.page.evaluate(async () => {
    for (let i = 0; i < 10; i++) await fitWindowToContent();
  });
  assert.equal(p.windowOps().length, before);

  // The banner appears: one refit (debounced), larger, not centred. The page's resize observer
  // reports the change with the next frame; the refit follows 60 ms later.
  await p.emit("firewall", "blocked");
  await p.nextFrame();
  await p.page.clock.runFor(60);
  await p.until(() => sizes(p).length === 2, "the refit");
  const grown = sizes(p)[1][1];
  assert.ok(grown > first, `${grown} > ${first}`);
  // It disappears: the window shrinks back to the first height.
  await p.emit("firewall", "allowed");
  await p.nextFrame();
  await p.page.clock.runFor(60);
  await p.until(() => sizes(p).length === 3, "the second refit");
  assert.deepEqual(sizes(p).slice(1), [[560, grown], [560, first]]);
  assert.equal(p.windowOps().filter((o) => o.op === "center").length, 1);
  const height = await p.page.evaluate(() => Math.ceil(document.documentElement.getBoundingClientRect().height));
  assert.equal(first, height + 2);
  noPageErrors(p);
});

test("every failure of a fit or a reveal is swallowed", async () => {
  const failing = {};
  for (const op of ["set_size", "center", "current_monitor", "show", "set_focus"]) {
    failing[`plugin:window|${op}`] = reject(`${op} failed`);
  }
  const p = await openForFit({ availHeight: 1040, content: 500, replies: failing });
  assert.deepEqual(
    p.windowOps().map((o) => o.op),
    ["set_size", "center", "current_monitor", "show", "set_focus"]
  );
  assert.equal(await p.page.evaluate(() => fittedHeight), 500);
  noPageErrors(p);
});

test("keepWindowOnScreen moves the window back into the work area, in physical pixels", async () => {
  const p = await openIdle();
  const area = { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } };
  const rows = [
    // monitor, outer position, outer size, expected move
    [{ workArea: area }, { x: 100, y: 500 }, { width: 1136, height: 1300 }, { x: 100, y: 0 }],
    [{ workArea: area }, { x: 600, y: 500 }, { width: 1136, height: 800 }, { x: 600, y: 240 }],
    [{ workArea: area }, { x: 1000, y: 10 }, { width: 2400, height: 800 }, { x: 0, y: 10 }],
    [{ workArea: { position: { x: -1920, y: 40 }, size: { width: 1920, height: 1000 } } }, { x: -2000, y: 0 }, { width: 800, height: 600 }, { x: -1920, y: 40 }],
    [{ workArea: area }, { x: 10, y: 10 }, { width: 800, height: 600 }, null],
    [null, { x: 5000, y: 5000 }, { width: 800, height: 600 }, null],
    [{ name: "no work area" }, { x: 5000, y: 5000 }, { width: 800, height: 600 }, null],
    [reject("no monitor"), { x: 5000, y: 5000 }, { width: 800, height: 600 }, null],
    [{ workArea: area }, reject("gone"), { width: 800, height: 600 }, null],
  ];
  for (const [monitor, position, size, move] of rows) {
    await p.reply("plugin:window|current_monitor", monitor);
    await p.reply("plugin:window|outer_position", position);
    await p.reply("plugin:window|outer_size", size);
    const from = p.calls.length;
    await p.page.evaluate(() => keepWindowOnScreen());
    const moves = p.calls.slice(from).filter((c) => c.cmd === "plugin:window|set_position").map((c) => c.args);
    assert.deepEqual(moves, move ? [{ label: "pair", ...move }] : [], JSON.stringify([monitor, position, size]));
  }
  noPageErrors(p);
});

// Replies under which each of the three views starts.
const ALL_VIEWS = {
  ...PAIR_REPLIES,
  wizard_defaults: { target_dir: "C:\\Users\\a\\Pictures\\Marvolin", server_name: "Study", configured: false },
  target_in_onedrive: false,
  get_config: null,
  list_devices: [],
  get_last_run: null,
  get_health: [],
};

test("the label chooses the view, else the fragment, else pair", async () => {
  const rows = [
    ["wizard", "index.html", "view-wizard"],
    ["settings", "index.html", "view-settings"],
    ["pair", "index.html#settings", "view-pair"],
    ["help", "index.html", "view-pair"],
    ["", "index.html#wizard", "view-wizard"],
    [null, "index.html#settings", "view-settings"],
    [null, "index.html#", "view-pair"],
    [null, "index.html", "view-pair"],
    [null, "index.html#elsewhere", "view-pair"],
  ];
  await inLanes(3, rows, async ([label, path, view], lane) => {
    const p = await pages.open({ label, path, replies: ALL_VIEWS, lane });
    await waitForCall(p, "plugin:window|set_focus");
    const shown = await p.page.evaluate(() =>
      Array.from(document.querySelectorAll("main.view")).filter((v) => !v.hidden).map((v) => v.id)
    );
    assert.deepEqual(shown, [view], `${label} ${path}`);
    noPageErrors(p);
  });
});

test("start: language, version not awaited, a rejected locale gives English", async () => {
  const version = deferred();
  const p = await pages.open({ replies: { ...PAIR_REPLIES, get_locale: "de", "plugin:app|version": version.promise } });
  await waitForCall(p, "plugin:window|set_focus");
  assert.equal(await p.page.getAttribute("html", "lang"), "de");
  assert.equal(await p.page.textContent("#pair-status"), "Bereit");
  assert.deepEqual(p.calls.slice(0, 3).map((c) => c.cmd), ["get_locale", "plugin:app|version", "pairing_start"]);
  version.resolve("2.4.1");
  await p.waitFor(() =>
    Array.from(document.querySelectorAll('[data-role="version"]')).every((el) => el.textContent === "2.4.1")
  );
  noPageErrors(p);

  const en = await pages.open({
    replies: { ...PAIR_REPLIES, get_locale: reject("no locale"), "plugin:app|version": reject("no version") },
  });
  await waitForCall(en, "plugin:window|set_focus");
  assert.equal(await en.page.getAttribute("html", "lang"), "en");
  assert.equal(await en.page.textContent("#pair-status"), "Ready");
  assert.deepEqual(
    await en.page.evaluate(() => Array.from(document.querySelectorAll('[data-role="version"]')).map((el) => el.textContent)),
    ["", "", ""]
  );
  noPageErrors(en);
});

test("a failed start leaves one error line first, reveals without fitting and never refits", async () => {
  const p = await pages.open({
    replies: { ...PAIR_REPLIES, get_locale: "de", get_status: reject("Der Server läuft noch nicht.") },
  });
  await waitForCall(p, "plugin:window|set_focus");
  const first = await p.page.evaluate(() => {
    const el = document.body.firstElementChild;
    return { tag: el.tagName, cls: el.className, text: el.textContent, count: document.querySelectorAll("body > p.error").length };
  });
  assert.deepEqual(first, { tag: "P", cls: "error", text: "Fehler: Der Server läuft noch nicht.", count: 1 });
  assert.deepEqual(p.windowOps().map((o) => o.op), ["show", "set_focus"]);
  await p.page.evaluate(() => (document.documentElement.style.height = "900px"));
  await p.page.clock.runFor(1000);
  await p.nextFrame();
  await p.page.clock.runFor(1000);
  assert.deepEqual(p.windowOps().map((o) => o.op), ["show", "set_focus"]);
  noPageErrors(p);
});

test("without HostBridge the script stops and no view starts", async () => {
  const messages = [];
  const p = await pages.open({ bridge: false });
  p.page.on("console", (m) => messages.push(m.text()));
  await p.page.reload({ waitUntil: "load" });
  const state = await p.page.evaluate(() => ({
    shown: Array.from(document.querySelectorAll("main.view")).filter((v) => !v.hidden).length,
    errorLines: document.querySelectorAll("p.error:not([hidden])").length,
    fn: typeof shortenName,
  }));
  assert.deepEqual(state, { shown: 0, errorLines: 0, fn: "function" });
  assert.deepEqual(p.calls, []);
  assert.ok(messages.some((m) => m.includes("HostBridge")));
  noPageErrors(p);
});
