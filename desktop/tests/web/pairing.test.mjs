// The pairing view and its QR code panel, on a fake clock.
import assert from "node:assert/strict";
import { test } from "node:test";
import { deferred, pageSuite, reject } from "./harness.mjs";

const pages = pageSuite();

const NOT_RUNNING = "The server is not running yet – please finish the setup first.";
const code = (n, name = "Study") => ({
  svg: `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" id="code-${n}"><path d="M0 0h7v7H0z"/></svg>`,
  pair_url: `https://pair.test/p#token-${n}`,
  payload_json: "{}",
  server_name: name,
  port: 8737,
  hints: ["192.168.1.2:8737"],
  fingerprint: "fp",
});

// Each pairing_start hands out the next code.
function codes() {
  let n = 0;
  return () => code(++n, n === 1 ? "Study" : "Renamed");
}

const REPLIES = {
  get_locale: "en",
  get_status: { state: "ready" },
  firewall_status: "allowed",
  pairing_stop: null,
  open_settings: null,
  open_help: null,
};


// The fake clock stands still from the page's load, so every timer of the view counts from one
// known instant. The start waits in get_locale until the fonts are in, so that no refit of the
// window follows later.
async function openPair(replies = {}) {
  const locale = deferred();
  const p = await pages.open({
    clock: "2026-02-26T15:00:00Z",
    replies: { ...REPLIES, pairing_start: codes(), ...replies, get_locale: locale.promise },
  });
  await p.loadFonts();
  locale.resolve("en");
  await p.until(() => p.callsOf("plugin:window|set_focus").length === 1, "the window to show");
  return p;
}

// What the view asks of the shell; window calls of refits are left out, close is kept.
const ofView = (calls) =>
  calls.filter((c) => !c.cmd.startsWith("plugin:window|") || c.cmd === "plugin:window|close");

function noPageErrors(p) {
  assert.deepEqual(p.errors.map(String), [], "uncaught errors or unhandled rejections");
}

const commands = (calls) => calls.filter((c) => !c.cmd.startsWith("plugin:window|")).map((c) => [c.cmd, c.args]);

test("start: the exact calls, one code, the name from the first reply, then every 540000 ms", async () => {
  const p = await openPair();
  assert.deepEqual(commands(p.calls), [
    ["get_locale", {}],
    ["plugin:app|version", {}],
    ["pairing_start", {}],
    ["get_status", {}],
    ["plugin:event|listen", { event: "status", handler: 1 }],
    ["plugin:event|listen", { event: "server-event", handler: 2 }],
    ["plugin:event|listen", { event: "firewall", handler: 3 }],
    ["firewall_status", {}],
  ]);
  assert.deepEqual(
    p.windowOps().map((o) => o.op),
    ["set_size", "center", "current_monitor", "show", "set_focus"]
  );
  const view = () =>
    p.page.evaluate(() => ({
      svg: document.querySelector("#pair-qr > svg")?.id,
      children: document.getElementById("pair-qr").children.length,
      url: document.getElementById("pair-payload").value,
      name: document.getElementById("pair-server-name").textContent,
      status: document.getElementById("pair-status").textContent,
    }));
  assert.deepEqual(await view(), { svg: "code-1", children: 1, url: "https://pair.test/p#token-1", name: "Study", status: "Ready" });

  await p.page.clock.runFor(539999);
  assert.equal(p.callsOf("pairing_start").length, 1);
  await p.page.clock.runFor(1);
  await p.until(() => p.callsOf("pairing_start").length === 2, "the refresh");
  await p.waitFor(() => document.querySelector("#pair-qr > svg")?.id === "code-2");
  assert.deepEqual(await view(), { svg: "code-2", children: 1, url: "https://pair.test/p#token-2", name: "Study", status: "Ready" });
  await p.page.clock.runFor(540000);
  await p.until(() => p.callsOf("pairing_start").length === 3, "the next refresh");

  await p.emit("status", { state: "receiving", device: "Pixel", file: "a.jpg", percent: 40, queue: null });
  assert.equal(await p.page.textContent("#pair-status"), "Backing up a.jpg …");
  assert.equal(await p.page.getAttribute("#pair-badge", "class"), "status-badge is-receiving");
  noPageErrors(p);
});

test("the help link opens the scanning topic without navigating; close stops and closes", async () => {
  for (const stopReply of [null, reject(NOT_RUNNING)]) {
    const p = await openPair({ pairing_stop: stopReply, open_help: reject("help failed") });
    const before = p.calls.length;
    await p.page.click("#pair-help");
    await p.until(() => p.callsOf("open_help").length === 1, "open_help");
    assert.deepEqual(p.callsOf("open_help"), [{ node: "scan-problems" }]);
    assert.equal(await p.page.evaluate(() => location.hash), "");
    await p.page.click("#pair-close");
    await p.until(() => p.callsOf("plugin:window|close").length === 1, "close");
    assert.deepEqual(
      p.calls.slice(before).map((c) => c.cmd),
      ["open_help", "pairing_stop", "plugin:window|close"]
    );
    // The interval ended with the stop.
    await p.page.clock.runFor(540000 * 2);
    assert.equal(p.callsOf("pairing_start").length, 1);
    noPageErrors(p);
  }
});

test("copy: the clipboard, two clicks within 2500 ms, and the fallback when it is denied", async () => {
  const p = await openPair();
  await p.grant(["clipboard-read", "clipboard-write"]);
  const label = () => p.page.textContent("#pair-copy");
  // Each write waits 1000 ms of the page's clock before it reaches the clipboard, so a label
  // counted from the write's end would read "Copied" 1000 ms too long. The click sets the page's
  // timers before it returns; once the clock has moved, the test waits for the write itself.
  await p.page.evaluate(() => {
    const write = navigator.clipboard.writeText.bind(navigator.clipboard);
    window.written = 0;
    navigator.clipboard.writeText = async (text) => {
      await new Promise((done) => setTimeout(done, 1000));
      await write(text);
      window.written += 1;
    };
  });
  const copied = (n) => p.waitFor((n) => window.written === n, n, `clipboard write ${n}`);
  await p.page.evaluate(() => (document.querySelector("#view-pair details").open = true));
  await p.page.click("#pair-copy"); // 0 ms
  await p.page.clock.runFor(1000);
  await copied(1);
  assert.equal(await label(), "Copied – now send it to the phone");
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), "https://pair.test/p#token-1");
  await p.page.click("#pair-copy"); // 1000 ms
  await p.page.clock.runFor(1000);
  await copied(2);
  await p.page.clock.runFor(499);
  assert.equal(await label(), "Copied – now send it to the phone");
  await p.page.clock.runFor(1); // 2500 ms after the first click
  assert.equal(await label(), "Copy link");
  await p.page.clock.runFor(1000); // after the second
  assert.equal(await label(), "Copy link");

  // Denied: the field's text is selected and copied by the document's command.
  await p.page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
    const original = document.execCommand.bind(document);
    window.copied = [];
    document.execCommand = (name, ...rest) => {
      const field = document.getElementById("pair-payload");
      window.copied.push([name, field.value.slice(field.selectionStart, field.selectionEnd)]);
      return original(name, ...rest);
    };
  });
  await p.page.click("#pair-copy");
  await p.waitFor(() => window.copied.length === 1);
  assert.deepEqual(await p.page.evaluate(() => window.copied), [["copy", "https://pair.test/p#token-1"]]);
  assert.equal(await label(), "Copied – now send it to the phone");
  await p.page.clock.runFor(2500);
  assert.equal(await label(), "Copy link");
  noPageErrors(p);
});

test("a failed first code: error line, empty name, copy does nothing, retry at 540000 ms", async () => {
  const p = await openPair({ pairing_start: reject(NOT_RUNNING) });
  const box = () =>
    p.page.evaluate(() => {
      const qr = document.getElementById("pair-qr");
      return {
        html: Array.from(qr.children).map((c) => `${c.tagName}.${c.getAttribute("class") ?? ""}:${c.textContent}`),
        url: document.getElementById("pair-payload").value,
        name: document.getElementById("pair-server-name").textContent,
      };
    });
  assert.deepEqual(await box(), { html: [`P.error:No code available: ${NOT_RUNNING}`], url: "", name: "" });
  assert.deepEqual(p.windowOps().slice(-2).map((o) => o.op), ["show", "set_focus"]);

  await p.page.evaluate(() => (document.querySelector("#view-pair details").open = true));
  await p.page.click("#pair-copy");
  assert.equal(await p.page.textContent("#pair-copy"), "Copy link");

  await p.reply("pairing_start", code(7, "Later name"));
  await p.page.clock.runFor(540000);
  await p.waitFor(() => document.querySelector("#pair-qr > svg")?.id === "code-7");
  assert.deepEqual(await box(), { html: ["svg.:"], url: "https://pair.test/p#token-7", name: "" });

  // A later failure logs, shows the error line and keeps the link.
  const logged = [];
  p.page.on("console", (m) => logged.push(m.text()));
  await p.reply("pairing_start", reject("QR render failed"));
  await p.page.clock.runFor(540000);
  await p.waitFor(() => document.querySelector("#pair-qr > p.error") !== null);
  assert.deepEqual(await box(), {
    html: ["P.error:No code available: QR render failed"],
    url: "https://pair.test/p#token-7",
    name: "",
  });
  await p.until(() => logged.some((m) => m.startsWith("pairing_start failed")), "the console line");
  noPageErrors(p);
});

test("device_paired: name shown, a fresh code at once, then stop, open_settings, close at 1500 ms", async () => {
  const settings = deferred();
  const p = await openPair({ open_settings: settings.promise });
  const from = p.calls.length;
  await p.emit("server-event", { event: "device_paired", fingerprint: "f1", display_name: "Pixel <8>", folder_name: "Pixel" });
  await p.until(() => p.callsOf("pairing_start").length === 2, "the fresh code");
  const paired = await p.page.evaluate(() => {
    const el = document.getElementById("pair-paired");
    return { hidden: el.hidden, text: el.textContent };
  });
  assert.deepEqual(paired, {
    hidden: false,
    text: "✓ “Pixel <8>” is now connected. The first backup starts on the phone – it is faster while charging.",
  });
  await p.waitFor(() => document.querySelector("#pair-qr > svg")?.id === "code-2");
  await p.page.clock.runFor(1499);
  assert.deepEqual(ofView(p.calls.slice(from)).map((c) => c.cmd), ["pairing_start"]);
  await p.page.clock.runFor(1);
  await p.until(() => p.callsOf("open_settings").length === 1, "open_settings");
  assert.deepEqual(ofView(p.calls.slice(from)).map((c) => c.cmd), ["pairing_start", "pairing_stop", "open_settings"]);
  // close waits for open_settings, and follows its failure too.
  settings.reject("window failed");
  await p.until(() => p.callsOf("plugin:window|close").length === 1, "close");
  assert.deepEqual(
    ofView(p.calls.slice(from)).map((c) => [c.cmd, c.args]),
    [
      ["pairing_start", {}],
      ["pairing_stop", {}],
      ["open_settings", {}],
      ["plugin:window|close", { label: "pair" }],
    ]
  );
  noPageErrors(p);
});

test("other server events change nothing", async () => {
  const p = await openPair();
  const from = p.calls.length;
  for (const event of [
    { event: "file_stored", device: "Pixel", name: "a.jpg", path: "C:\\x\\a.jpg", duplicate: false },
    { event: "upload_failed", device: "Pixel", name: "b.jpg", reason: "hash_mismatch" },
    { event: "device_removed" },
    null,
  ]) {
    await p.emit("server-event", event);
  }
  await p.page.clock.runFor(2000);
  assert.deepEqual(p.calls.slice(from), []);
  assert.equal(await p.page.isVisible("#pair-paired"), false);
  noPageErrors(p);
});
