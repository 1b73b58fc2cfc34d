// Page-test harness: headless Chromium (Debian's) driven by playwright-core, pages served
// through the program's page server, the host's real bridge script over a scripted transport.
//
//   import { test } from "node:test";
//   import { pageSuite, reject, deferred } from "./harness.mjs";
//   const pages = pageSuite();              // once per file: server + browser + checks
//   test("…", async () => {
//     const p = await pages.open({
//       label: "settings",                  // window label (default "pair"); null: unreadable
//       replies: {                          // per command key; defaults cover the host's
//         get_locale: "de",                 //   window/event/app commands
//         firewall_allow: reject("text"),   // rejects with exactly that text
//         list_devices: (args) => [],       // function of the args: value, reject(), promise
//         get_status: d.promise,            // d = deferred(): d.resolve(v) / d.reject(text)
//       },
//       path: "index.html",                 // page and query, relative to the server root
//       stub: { "main.js": "" },            // serve these (non-HTML) paths with this text
//       clock: "2026-02-26T14:04:00Z",      // fake clock from that instant, installed before
//                                           //   the page loads; drive it with p.page.clock
//       timezoneId: "Europe/Berlin",        // default; locale "en-US", viewport 560 × 720
//       init: () => { … },                  // runs before the page's scripts (after the bridge)
//       bridge: false,                      // a page without HostBridge
//     });
//     p.page                 the Playwright Page, after its "load" event
//     p.calls                every {cmd, args} sent through HostBridge, in order
//     p.callsOf(cmd)         the args of each call of cmd
//     p.windowOps()          the window commands as {op, args} ("set_size", "show", …)
//     p.reply(cmd, reply)    replaces one reply from now on
//     await p.emit(name, payload)       fires a host event at the page's listeners
//     await p.settled(held = 0)         waits until at most `held` calls still await their
//                                       reply, the others' replies handled by the page
//     await p.takeViolations()          returns and forgets the violations seen so far
//     p.errors               uncaught page errors (not checked by the harness)
//   });
// After every test, every page it opened must have caused no security-policy violation (a
// securitypolicyviolation event or a console message that reports a refusal); then its
// context closes. An unscripted command rejects with "unscripted command: <cmd>".
// MARVOLIN_PAGE_SERVER names the built marvolin-page-server (the embedded table); without
// it a stand-in serves desktop/src with the same path rules and policy.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, afterEach, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startStandinServer } from "./standin-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const BRIDGE = readFileSync(join(here, "..", "..", "native", "src", "host", "bridge.js"), "utf8");
const CHROMIUM = "/usr/bin/chromium";

// Chromium reports a blocked load or execution either as "Refused to …" or, since its 2025
// wording, as "… violates the following Content Security Policy directive …".
const REFUSAL = /Refused|violates the following Content Security Policy/;

const HOST_DEFAULTS = {
  "plugin:event|listen": null,
  "plugin:event|unlisten": null,
  "plugin:app|version": "1.0.0-test",
  "plugin:window|set_size": null,
  "plugin:window|set_position": null,
  "plugin:window|center": null,
  "plugin:window|show": null,
  "plugin:window|set_focus": null,
  "plugin:window|close": null,
  "plugin:window|current_monitor": null,
  "plugin:window|outer_position": { x: 0, y: 0 },
  "plugin:window|outer_size": { width: 560, height: 720 },
};

class Rejection {
  constructor(text) {
    this.text = text;
  }
}

// A reply that rejects the command with exactly this text.
export function reject(text) {
  return new Rejection(text);
}

// A reply the test settles later: resolve(value) or reject(text).
export function deferred() {
  let settle;
  const promise = new Promise((resolvePromise) => (settle = resolvePromise));
  return { promise, resolve: (value) => settle(value), reject: (text) => settle(new Rejection(text)) };
}

async function envelope(table, { cmd, args }) {
  if (!Object.prototype.hasOwnProperty.call(table, cmd)) {
    return { err: `unscripted command: ${cmd}` };
  }
  try {
    const entry = table[cmd];
    const value = await (typeof entry === "function" ? entry(args) : entry);
    if (value instanceof Rejection) {
      return { err: value.text };
    }
    return { ok: value === undefined ? null : value };
  } catch (error) {
    return { err: error instanceof Rejection ? error.text : String(error?.message ?? error) };
  }
}

function startRealServer(executable) {
  const child = spawn(executable, [], { stdio: ["pipe", "pipe", "inherit"] });
  const close = () =>
    new Promise((done) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        done();
        return;
      }
      child.once("exit", () => done());
      child.stdin.end();
    });
  return new Promise((resolvePromise, rejectPromise) => {
    let output = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = /listening on (http:\/\/\S+?)\/?\s/.exec(output);
      if (match) {
        resolvePromise({ url: `${match[1]}/`, close });
      }
    });
    child.once("error", rejectPromise);
    child.once("exit", (code) => rejectPromise(new Error(`${executable} ended (${code}) before listening`)));
  });
}

// Lets the page finish the task that reports a violation (not affected by the fake clock).
function settle(page) {
  return page.evaluate(
    () =>
      new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(0);
      })
  );
}

const INIT_COLLECTOR = () => {
  document.addEventListener(
    "securitypolicyviolation",
    (e) => window.__harnessViolation(`${e.violatedDirective} blocked ${e.blockedURI || "inline"}`),
    true
  );
};

// The transport counts the calls that still await their reply. A reply's count drops just
// before the page's own continuation runs, in the same task, so a check from a later task sees
// both; a call that continuation makes is counted before that task ends.
function installLabelAndTransport(label) {
  return (
    (label === null ? "" : `window.__marvolinLabel = ${JSON.stringify(label)};\n`) +
    "(() => {\n" +
    "  let awaiting = 0;\n" +
    '  Object.defineProperty(window, "__harnessAwaiting", { get: () => awaiting });\n' +
    "  window.__marvolinTransport = (message) => {\n" +
    "    awaiting += 1;\n" +
    "    return window.__harnessCall(message).finally(() => (awaiting -= 1));\n" +
    "  };\n" +
    "})();\n"
  );
}

function typeFor(path) {
  const ext = path.split(".").pop();
  return { js: "text/javascript", css: "text/css", json: "application/json" }[ext] ?? "text/plain";
}

class OpenPage {
  constructor(context, page, replies) {
    this.context = context;
    this.page = page;
    this.table = { ...HOST_DEFAULTS, ...replies };
    this.calls = [];
    this.violations = [];
    this.errors = [];
  }

  callsOf(cmd) {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  windowOps() {
    const prefix = "plugin:window|";
    return this.calls
      .filter((call) => call.cmd.startsWith(prefix))
      .map((call) => ({ op: call.cmd.slice(prefix.length), args: call.args }));
  }

  reply(cmd, reply) {
    this.table[cmd] = reply;
  }

  emit(name, payload) {
    return this.page.evaluate(([event, data]) => window.__marvolinEvent(event, data), [name, payload]);
  }

  // For checks that something did not happen: a reply the page has not handled yet could still
  // make it happen. Timers are not waited for.
  settled(held = 0) {
    // A page without the bridge has no calls awaiting.
    return this.page.waitForFunction((n) => (window.__harnessAwaiting ?? 0) <= n, held);
  }

  async takeViolations() {
    if (!this.page.isClosed()) {
      await settle(this.page);
    }
    return this.violations.splice(0);
  }
}

export function pageSuite() {
  let server;
  let browser;
  let opened = [];

  before(async () => {
    const executable = process.env.MARVOLIN_PAGE_SERVER;
    server = executable ? await startRealServer(executable) : await startStandinServer();
    const root = typeof process.getuid === "function" && process.getuid() === 0;
    browser = await chromium.launch({ executablePath: CHROMIUM, args: root ? ["--no-sandbox"] : [] });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  afterEach(async () => {
    const pagesOfTest = opened;
    opened = [];
    try {
      for (const p of pagesOfTest) {
        assert.deepEqual(await p.takeViolations(), [], "security-policy violations");
      }
    } finally {
      await Promise.all(pagesOfTest.map((p) => p.context.close()));
    }
  });

  return {
    url: (path = "") => new URL(path, server.url).href,

    async open({
      label = "pair",
      replies = {},
      path = "index.html",
      stub = {},
      clock,
      timezoneId = "Europe/Berlin",
      locale = "en-US",
      viewport = { width: 560, height: 720 },
      init,
      bridge = true,
    } = {}) {
      const context = await browser.newContext({ timezoneId, locale, viewport });
      const page = await context.newPage();
      const p = new OpenPage(context, page, replies);
      opened.push(p);

      await context.exposeBinding("__harnessViolation", (_, text) => void p.violations.push(text));
      await context.exposeBinding("__harnessCall", (_, message) => {
        p.calls.push({ cmd: message.cmd, args: message.args });
        return envelope(p.table, message);
      });
      page.on("console", (message) => {
        if (REFUSAL.test(message.text())) {
          p.violations.push(message.text());
        }
      });
      page.on("pageerror", (error) => p.errors.push(error));
      for (const [stubPath, body] of Object.entries(stub)) {
        const wanted = new URL(stubPath, server.url).pathname;
        await context.route(
          (url) => url.pathname === wanted,
          (route) => route.fulfill({ status: 200, contentType: typeFor(wanted), body })
        );
      }
      await context.addInitScript(INIT_COLLECTOR);
      if (bridge) {
        await context.addInitScript({ content: installLabelAndTransport(label) });
        await context.addInitScript({ content: BRIDGE });
      }
      if (init !== undefined) {
        await context.addInitScript(init);
      }
      if (clock !== undefined) {
        await context.clock.install(clock === true ? {} : { time: clock });
      }
      await page.goto(new URL(path, server.url).href, { waitUntil: "load" });
      return p;
    },
  };
}
