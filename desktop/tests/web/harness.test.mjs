// The scripted bridge and the harness's own checks: what every other page test stands on.
import assert from "node:assert/strict";
import { test } from "node:test";
import { PLUGIN_SCRIPTS, deferred, pageSuite, reject } from "./harness.mjs";

const pages = pageSuite();
// The page runtime is not under test here; the page loads without it.
const stub = { "main.js": "" };

test("commands resolve with their reply, reject with the host's text, and are recorded", async () => {
  const p = await pages.open({
    stub,
    replies: {
      get_status: { state: "ready" },
      remove_device: ({ fingerprint }) => fingerprint === "abc",
      firewall_allow: reject("Windows did not grant permission – the firewall rule was not added."),
      get_config: () => {
        throw reject("Not set up yet.");
      },
    },
  });
  const outcome = await p.page.evaluate(async () => {
    const settle = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err }));
    const invoke = window.HostBridge.core.invoke;
    return [
      await settle(invoke("get_status")),
      await settle(invoke("remove_device", { fingerprint: "abc" })),
      await settle(invoke("firewall_allow")),
      await settle(invoke("get_config")),
      await settle(invoke("not_scripted", { a: 1 })),
    ];
  });
  assert.deepEqual(outcome, [
    { ok: { state: "ready" } },
    { ok: true },
    { err: "Windows did not grant permission – the firewall rule was not added." },
    { err: "Not set up yet." },
    { err: "unscripted command: not_scripted" },
  ]);
  assert.deepEqual(p.calls, [
    { cmd: "get_status", args: {} },
    { cmd: "remove_device", args: { fingerprint: "abc" } },
    { cmd: "firewall_allow", args: {} },
    { cmd: "get_config", args: {} },
    { cmd: "not_scripted", args: { a: 1 } },
  ]);
});

test("a deferred reply settles when the test says so", async () => {
  const held = deferred();
  const p = await pages.open({ stub, replies: { wizard_start: held.promise } });
  await p.page.evaluate(() => {
    window.outcome = "pending";
    window.HostBridge.core.invoke("wizard_start").then(
      (ok) => (window.outcome = ok),
      (err) => (window.outcome = `rejected: ${err}`)
    );
  });
  assert.equal(await p.page.evaluate(() => window.outcome), "pending");
  held.reject("Server could not start: port in use");
  await p.waitFor(() => window.outcome !== "pending");
  assert.equal(await p.page.evaluate(() => window.outcome), "rejected: Server could not start: port in use");
});

test("settled waits until every reply but the held ones is handled, and what it led to", async () => {
  const held = deferred();
  const status = deferred();
  const p = await pages.open({ stub, replies: { wizard_start: held.promise, get_status: status.promise, get_locale: "de" } });
  await p.page.evaluate(() => {
    window.seen = [];
    const invoke = window.HostBridge.core.invoke;
    invoke("wizard_start").then((ok) => window.seen.push(`start ${ok}`));
    invoke("get_status").then((status) => {
      window.seen.push(`status ${status}`);
      return invoke("get_locale").then((code) => window.seen.push(`locale ${code}`));
    });
  });
  // get_status is still out: settled(1) must not return before its reply.
  let replied = false;
  const settling = p.settled(1).then(() => replied);
  await p.nextFrame();
  replied = true;
  status.resolve("ready");
  assert.equal(await settling, true, "settled before the reply");
  assert.deepEqual(await p.page.evaluate(() => window.seen), ["status ready", "locale de"]);
  held.resolve(true);
  await p.settled();
  assert.deepEqual(await p.page.evaluate(() => window.seen), ["status ready", "locale de", "start true"]);
});

test("window operations carry the label; dialogs, opener and version go by the host's keys", async () => {
  const p = await pages.open({
    label: "settings",
    stub,
    replies: { "plugin:dialog|message": true, "plugin:dialog|open": null, "plugin:opener|open_url": null },
  });
  const result = await p.page.evaluate(async () => {
    const { window: win, app, dialog, opener } = window.HostBridge;
    const current = win.getCurrentWindow();
    await current.setSize(new win.LogicalSize(560, 602));
    await current.center();
    await current.setPosition(new win.PhysicalPosition(10, 20));
    await current.show();
    await current.setFocus();
    const monitor = await current.currentMonitor();
    const answer = await dialog.ask("Remove?", { title: "Marvolin", kind: "warning", okLabel: "Remove", cancelLabel: "Cancel" });
    const picked = await dialog.open({ directory: true, multiple: false, defaultPath: "/x", title: "Choose" });
    await opener.openUrl("https://example.org/");
    return { label: current.label, monitor, answer, picked, version: await app.getVersion() };
  });
  assert.deepEqual(result, { label: "settings", monitor: null, answer: true, picked: null, version: "1.0.0-test" });
  assert.deepEqual(p.windowOps(), [
    { op: "set_size", args: { label: "settings", width: 560, height: 602 } },
    { op: "center", args: { label: "settings" } },
    { op: "set_position", args: { label: "settings", x: 10, y: 20 } },
    { op: "show", args: { label: "settings" } },
    { op: "set_focus", args: { label: "settings" } },
    { op: "current_monitor", args: { label: "settings" } },
  ]);
  assert.deepEqual(p.callsOf("plugin:dialog|message"), [
    { message: "Remove?", title: "Marvolin", kind: "warning", okLabel: "Remove", cancelLabel: "Cancel" },
  ]);
  assert.deepEqual(p.callsOf("plugin:dialog|open"), [
    { directory: true, multiple: false, defaultPath: "/x", title: "Choose" },
  ]);
  assert.deepEqual(p.callsOf("plugin:opener|open_url"), [{ url: "https://example.org/" }]);
});

test("the bridge has core, event, window and app, then one namespace per plug-in that calls its keys", async () => {
  const keys = ["plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
    "plugin:notification|is_permission_granted", "plugin:notification|request_permission", "plugin:notification|notify",
    "plugin:updater|check", "plugin:updater|download_and_install"];
  const p = await pages.open({ stub, replies: Object.fromEntries(keys.map((key) => [key, null])) });
  const seen = await p.page.evaluate(async () => {
    const { autostart, notification, updater } = window.HostBridge;
    for (const call of [autostart.enable, autostart.disable, autostart.isEnabled, notification.isPermissionGranted,
      notification.requestPermission, () => notification.notify({ title: "Marvolin", body: "Done" }), updater.check,
      updater.downloadAndInstall]) {
      await call();
    }
    try {
      window.HostBridge.dialog = null;
    } catch {
      // a namespace cannot be replaced
    }
    return { names: Object.keys(window.HostBridge), dialog: typeof window.HostBridge.dialog.open };
  });
  assert.deepEqual(seen, {
    names: ["core", "event", "window", "app", "autostart", "dialog", "notification", "opener", "updater"],
    dialog: "function",
  });
  assert.deepEqual(p.calls.map((c) => c.cmd), keys);
  assert.deepEqual(p.callsOf("plugin:notification|notify"), [{ title: "Marvolin", body: "Done" }]);
  assert.deepEqual(p.callsOf("plugin:autostart|enable"), [{}]);
});

test("without the bridge object the plug-ins' scripts add nothing and fail on nothing", async () => {
  assert.equal(PLUGIN_SCRIPTS.length, 5);
  const p = await pages.open({ stub, bridge: false, init: { content: PLUGIN_SCRIPTS.join("\n") } });
  assert.equal(await p.page.evaluate(() => typeof window.HostBridge), "undefined");
  assert.deepEqual(p.errors, []);
});

test("a page can do without the bridge", async () => {
  const p = await pages.open({ stub, bridge: false });
  assert.equal(await p.page.evaluate(() => typeof window.HostBridge), "undefined");
});

test("an unreadable label throws when read; the bridge's injection globals are gone", async () => {
  const p = await pages.open({ label: null, stub });
  const seen = await p.page.evaluate(() => {
    let label;
    try {
      label = window.HostBridge.window.getCurrentWindow().label;
    } catch (error) {
      label = `threw: ${error.message}`;
    }
    return { label, leftovers: ["__marvolinLabel", "__marvolinTransport"].filter((name) => name in window) };
  });
  assert.deepEqual(seen, { label: "threw: the window's label is unknown", leftovers: [] });
});

test("events reach the listeners of their name until they unlisten", async () => {
  const p = await pages.open({ stub });
  await p.page.evaluate(async () => {
    window.got = [];
    await window.HostBridge.event.listen("status", (e) => window.got.push(["status", e.payload]));
    window.stopFirewall = await window.HostBridge.event.listen("firewall", (e) => window.got.push(["firewall", e.payload]));
  });
  await p.emit("status", { state: "ready" });
  await p.emit("firewall", "blocked");
  await p.emit("run-finished", { count: 1 });
  await p.page.evaluate(() => window.stopFirewall());
  await p.emit("firewall", "allowed");
  assert.deepEqual(await p.page.evaluate(() => window.got), [
    ["status", { state: "ready" }],
    ["firewall", "blocked"],
  ]);
  assert.deepEqual(
    p.calls.map((call) => call.cmd),
    ["plugin:event|listen", "plugin:event|listen", "plugin:event|unlisten"]
  );
  assert.deepEqual(p.callsOf("plugin:event|listen")[1], { event: "firewall", handler: 2 });
});

test("a refused listen rejects and its handler hears nothing", async () => {
  const p = await pages.open({
    stub,
    replies: { "plugin:event|listen": reject("Command plugin:event|listen not allowed by ACL") },
  });
  const error = await p.page.evaluate(() => {
    window.heard = 0;
    return window.HostBridge.event.listen("status", () => window.heard++).catch((e) => e);
  });
  await p.emit("status", { state: "ready" });
  assert.equal(error, "Command plugin:event|listen not allowed by ACL");
  assert.equal(await p.page.evaluate(() => window.heard), 0);
});

test("negative control: the collector sees a blocked inline script and a blocked image", async () => {
  const p = await pages.open({ stub });
  await p.page.evaluate(() => {
    const script = document.createElement("script");
    script.textContent = "window.ran = true";
    document.body.append(script);
    const image = document.createElement("img");
    image.src = "http://192.0.2.1/x.png";
    document.body.append(image);
  });
  await p.waitFor(() => document.querySelector("img").complete);
  const seen = await p.takeViolations();
  assert.equal(await p.page.evaluate(() => window.ran), undefined);
  assert.ok(seen.some((text) => text.startsWith("script-src")), seen.join("\n"));
  assert.ok(seen.some((text) => text.startsWith("img-src")), seen.join("\n"));
  assert.ok(seen.some((text) => text.includes("Content Security Policy")), seen.join("\n"));
});

test("the page server sends the index policy; other files without it; unknown paths get the page", async () => {
  const index = await fetch(pages.url("index.html"));
  const policy = index.headers.get("content-security-policy");
  const directives = new Map(policy.split(";").map((d) => d.trim().split(/\s+/)).map(([n, ...s]) => [n, s]));
  assert.deepEqual(directives.get("style-src"), ["'self'", "'unsafe-inline'"]);
  assert.equal(directives.get("script-src")[0], "'self'");
  assert.ok(!policy.includes("nonce"));
  assert.equal((await fetch(pages.url("style.css"))).headers.get("content-security-policy"), null);
  const fallback = await fetch(pages.url("settings"));
  assert.equal(await fallback.text(), await index.text());
});

test("the fake clock, the fixed time zone and the test's own init script apply to the page", async () => {
  const p = await pages.open({
    stub,
    clock: "2026-02-26T13:00:00Z",
    timezoneId: "America/New_York",
    init: () => (window.sawBridge = typeof window.HostBridge),
  });
  assert.equal(await p.page.evaluate(() => window.sawBridge), "object");
  await p.page.clock.pauseAt("2026-02-26T14:04:00Z");
  const seen = await p.page.evaluate(() => [Date.now(), new Date().getHours()]);
  assert.deepEqual(seen, [Date.parse("2026-02-26T14:04:00Z"), 9]);
  await p.page.evaluate(() => setTimeout(() => (window.fired = true), 540000));
  await p.page.clock.runFor(540000);
  assert.equal(await p.page.evaluate(() => window.fired), true);
});
