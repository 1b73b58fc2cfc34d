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
//       clock: "2026-02-26T14:04:00Z",      // the fake clock's time at load (default: where
//                                           //   the cases before left it); false: the page's
//                                           //   own clock
//       timezoneId: "Europe/Berlin",        // default; locale "en-US", viewport 560 × 720
//       init: () => { … },                  // runs before the page's scripts (after the bridge)
//       bridge: false,                      // a page without HostBridge
//     });
//     p.page                 the Playwright Page, after its "load" event
//     p.calls                every {cmd, args} sent through HostBridge, in order
//     p.callsOf(cmd)         the args of each call of cmd
//     p.windowOps()          the window commands as {op, args} ("set_size", "show", …)
//     await p.reply(cmd, reply)         replaces one reply from now on
//     await p.emit(name, payload)       fires a host event at the page's listeners
//     await p.settled(held = 0)         waits until at most `held` calls still await their
//                                       reply, the others' replies handled by the page
//     await p.until(check, what)        waits until check() holds on the test's side; checked
//                                       again at every call and console message of the page
//     await p.waitFor(fn, arg, what)    waits until fn(arg) holds in the page
//     await p.nextFrame()               waits until the page has drawn a frame and handled
//                                       what that frame reported (resize observers)
//     await p.loadFonts()               loads the page's four font faces, so that a view started
//                                       afterwards keeps its first layout
//     await p.takeViolations()          returns and forgets the violations seen so far
//     await p.grant(permissions)        grants the page's origin these permissions
//     p.errors               uncaught page errors (not checked by the harness)
//   });
// Replies that are plain values or rejections are answered inside the page, each in a task of
// its own as the host would, and the call is reported to the test without the page waiting for
// it; a function or promise reply goes to the test and back.
// The fake clock stands still: page timers run only when the test moves it (p.page.clock).
// Every wait fails after WAIT_MS with a message that names its condition.
// Cases share one browser and, per time zone, locale and kind of clock, one context with its
// pages (lanes), each of which the harness strips of the case's scripts, routes and permissions
// before the next case loads in it; pages opened beside them are closed after the test. The
// cases of one test may run on several lanes at once (inLanes). After every test, every page it
// opened must have caused no security-policy violation (a securitypolicyviolation event or a
// console message that reports a refusal), and no reply that p.reply() had replaced may have
// reached its page. An unscripted command rejects with "unscripted command: <cmd>".
// MARVOLIN_PAGE_SERVER names the built marvolin-page-server (the embedded table); without
// it a stand-in serves desktop/src with the same path rules and policy.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, afterEach, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startStandinServer } from "./standin-server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const hostDir = join(here, "..", "..", "native", "src", "host");
// The plug-ins' scripts as the host puts them into a page: after the bridge, in name order.
export const PLUGIN_SCRIPTS = readdirSync(hostDir)
  .filter((name) => /^bridge-.+\.js$/.test(name))
  .sort()
  .map((name) => readFileSync(join(hostDir, name), "utf8"));
const BRIDGE = [readFileSync(join(hostDir, "bridge.js"), "utf8"), ...PLUGIN_SCRIPTS].join("\n");
// The headless shell is the same engine without the full browser's window and profile work,
// which took half the processor time of every page load; the full browser serves without it.
const CHROMIUM = ["/usr/lib/chromium/chromium-headless-shell", "/usr/bin/chromium"].find((path) => existsSync(path));

// The bound of every wait: far beyond what a loaded machine needs, well within a file's limit.
export const WAIT_MS = 15000;
const DEFAULT_CLOCK = "2026-02-26T14:04:00Z";
const DEFAULT_VIEWPORT = { width: 560, height: 720 };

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

// The promise, or a failure naming `what` once WAIT_MS have passed without it settling.
export function bounded(promise, what) {
  let timer;
  const limit = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`timed out after ${WAIT_MS} ms waiting for ${what}`)), WAIT_MS);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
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

// Runs before the fake clock replaces the page's timers, so that a test can wait for a real
// frame: the frame's callbacks, its layout and its resize observations, then one task.
const INIT_FRAME = () => {
  const frame = window.requestAnimationFrame.bind(window);
  const later = window.setTimeout.bind(window);
  Object.defineProperty(window, "__harnessFrame", {
    value: () => new Promise((done) => frame(() => later(done, 0))),
  });
};

const INIT_COLLECTOR = () => {
  document.addEventListener(
    "securitypolicyviolation",
    (e) => window.__harnessViolation(`${e.violatedDirective} blocked ${e.blockedURI || "inline"}`),
    true
  );
};

// A reply the page can give itself, or null for one that only the test can give.
function localEnvelope(reply) {
  if (reply instanceof Rejection) {
    return { err: reply.text };
  }
  if (typeof reply === "function" || typeof reply?.then === "function") {
    return null;
  }
  return { ok: reply === undefined ? null : reply };
}

// The label, the transport and the bridge. The transport counts the calls that still await
// their reply. A reply's count drops just before the page's own continuation runs, in the same
// task, so a check from a later task sees both; a call that continuation makes is counted
// before that task ends. Each call carries its case, so that a late call of an earlier case's
// page is never taken for this one's, and, when the page answered it itself, the version of
// the reply it used.
function caseScript(label, caseId, mirror) {
  const transport = (id, entries) => {
    const local = new Map(Object.entries(entries));
    const channel = new MessageChannel();
    const due = [];
    channel.port1.onmessage = () => due.shift()();
    let awaiting = 0;
    let sent = 0;
    Object.defineProperty(window, "__harnessAwaiting", { get: () => awaiting });
    Object.defineProperty(window, "__harnessSent", { get: () => sent });
    Object.defineProperty(window, "__harnessMirror", {
      value: (cmd, entry) => (entry === null ? local.delete(cmd) : local.set(cmd, entry)),
    });
    window.__marvolinTransport = (message) => {
      awaiting += 1;
      sent += 1;
      const entry = local.get(message.cmd);
      let reply;
      if (entry === undefined) {
        reply = window.__harnessCall(id, message, null);
      } else {
        window.__harnessCall(id, message, entry.version).catch(() => {});
        reply = new Promise((done) => {
          due.push(() => done(structuredClone(entry.envelope)));
          channel.port2.postMessage(0);
        });
      }
      return reply.finally(() => (awaiting -= 1));
    };
  };
  return (
    (label === null ? "" : `window.__marvolinLabel = ${JSON.stringify(label)};\n`) +
    `(${transport})(${caseId}, ${JSON.stringify(mirror)});\n` +
    BRIDGE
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
    this.versions = new Map();
    this.lastVersion = 0;
    this.calls = [];
    this.violations = [];
    this.errors = [];
    this.waiters = new Set();
    this.granted = false;
    this.stale = [];
  }

  // The replies the page starts with that it can give itself.
  mirror() {
    const entries = {};
    for (const [cmd, reply] of Object.entries(this.table)) {
      const local = localEnvelope(reply);
      if (local !== null) {
        entries[cmd] = { version: 0, envelope: local };
      }
    }
    return entries;
  }

  // version: that of the reply the page gave itself, or null when the call waits for this one.
  record(message, version) {
    this.calls.push({ cmd: message.cmd, args: message.args });
    this.wake();
    if (version === null) {
      return envelope(this.table, message);
    }
    if (version !== (this.versions.get(message.cmd) ?? 0)) {
      this.stale.push(`${message.cmd} was answered with a reply that p.reply() had replaced (not awaited?)`);
    }
    return null;
  }

  // After the listeners of the event that woke it, so that what they record counts.
  wake() {
    setImmediate(() => {
      for (const waiter of this.waiters) {
        waiter();
      }
    });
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

  async reply(cmd, reply) {
    this.table[cmd] = reply;
    this.lastVersion += 1;
    this.versions.set(cmd, this.lastVersion);
    const local = localEnvelope(reply);
    const entry = local === null ? null : { version: this.lastVersion, envelope: local };
    await this.page.evaluate(([key, value]) => window.__harnessMirror?.(key, value), [cmd, entry]);
  }

  async grant(permissions) {
    this.granted = true;
    await this.context.grantPermissions(permissions, { origin: new URL(this.page.url()).origin });
  }

  emit(name, payload) {
    return this.page.evaluate(([event, data]) => window.__marvolinEvent(event, data), [name, payload]);
  }

  until(check, what = String(check)) {
    if (check()) {
      return Promise.resolve();
    }
    let waiter;
    const met = new Promise((done) => {
      waiter = () => check() && done();
      this.waiters.add(waiter);
    });
    return bounded(met, what).finally(() => this.waiters.delete(waiter));
  }

  async waitFor(predicate, arg, what = String(predicate)) {
    try {
      await this.page.waitForFunction(predicate, arg, { timeout: WAIT_MS });
    } catch (error) {
      throw new Error(`timed out after ${WAIT_MS} ms waiting in the page for ${what}`, { cause: error });
    }
  }

  loadFonts() {
    return bounded(
      this.page.evaluate(() => {
        const faces = ['400 1em "Source Sans 3"', '600 1em "Source Sans 3"', '500 1em "Schibsted Grotesk"', '700 1em "Schibsted Grotesk"'];
        return Promise.all(faces.map((face) => document.fonts.load(face))).then(() => undefined);
      }),
      "the page's fonts"
    );
  }

  nextFrame() {
    return bounded(this.page.evaluate(() => window.__harnessFrame()), "a frame of the page");
  }

  // For checks that something did not happen: a reply the page has not handled yet could still
  // make it happen. Timers are not waited for. Every call the page has made is recorded by then.
  async settled(held = 0) {
    let sent;
    try {
      // A page without the bridge has no calls awaiting.
      const done = await this.page.waitForFunction(
        (n) => (window.__harnessAwaiting ?? 0) <= n && { sent: window.__harnessSent ?? 0 },
        held,
        { timeout: WAIT_MS }
      );
      ({ sent } = await done.jsonValue());
    } catch (error) {
      throw new Error(`timed out after ${WAIT_MS} ms waiting for at most ${held} call(s) awaiting a reply`, { cause: error });
    }
    await this.until(() => this.calls.length >= sent, `the page's ${sent} call(s) to be recorded`);
  }

  async takeViolations() {
    if (!this.page.isClosed()) {
      await settle(this.page);
    }
    return this.violations.splice(0);
  }
}

// One page of a session and the case it shows.
class Lane {
  constructor(page) {
    this.page = page;
    this.active = null;
  }

  attach() {
    this.page.on("console", (message) => {
      if (REFUSAL.test(message.text())) {
        this.active?.violations.push(message.text());
      }
      this.active?.wake();
    });
    this.page.on("pageerror", (error) => {
      this.active?.errors.push(error);
      this.active?.wake();
    });
    this.baseline = new Map(this.page.eventNames().map((name) => [name, new Set(this.page.listeners(name))]));
  }

  // Ends the active case: its violations are returned, and everything it added to the page or
  // the context goes. Its document stays until the lane's next page loads, and it does not
  // stand still meanwhile: the fake clock is the whole context's, so another lane's
  // clock.runFor runs its timers too. What it then asks of the bridge is recorded on this ended
  // case, or, once the test is over, answered "the case has ended".
  async retire(session) {
    const p = this.active;
    if (p === null) {
      return [];
    }
    const violations = [...(await p.takeViolations()), ...p.stale];
    this.active = null;
    p.waiters.clear();
    for (const disposable of p.disposables.splice(0)) {
      await disposable.dispose();
    }
    if (p.granted) {
      await session.context.clearPermissions();
    }
    for (const name of this.page.eventNames()) {
      const keep = this.baseline.get(name) ?? new Set();
      for (const listener of this.page.listeners(name)) {
        if (!keep.has(listener)) {
          this.page.off(name, listener);
        }
      }
    }
    return violations;
  }
}

// One context, shared by the cases with the same time zone, locale and clock, and its lanes:
// the pages cases load in, one per case at a time. The cases of one test may run on several
// lanes at once; they share the clock and the context's permissions.
class Session {
  static async start(browser, { timezoneId, locale, fakeClock }, cases) {
    const s = new Session();
    s.context = await browser.newContext({ timezoneId, locale, viewport: DEFAULT_VIEWPORT });
    s.context.setDefaultTimeout(WAIT_MS);
    s.lanes = [];
    s.growing = Promise.resolve();
    // Pages that the lanes' pages opened; closed with the test's cases.
    s.others = [];
    s.strayViolations = [];
    await s.context.exposeBinding("__harnessViolation", ({ page }, text) => {
      const lane = s.lanes.find((l) => l.page === page);
      (lane?.active?.violations ?? s.strayViolations).push(text);
    });
    await s.context.exposeBinding("__harnessCall", (_, caseId, message, version) =>
      cases.has(caseId) ? cases.get(caseId).record(message, version) : { err: "the case has ended" }
    );
    await s.context.addInitScript(INIT_FRAME);
    await s.context.addInitScript(INIT_COLLECTOR);
    if (fakeClock) {
      await s.context.clock.install({ time: DEFAULT_CLOCK });
      await s.context.clock.pauseAt(Date.parse(DEFAULT_CLOCK) + 1000);
    }
    s.context.on("page", async (opened) => {
      if ((await opened.opener()) === null) {
        return; // a lane's own
      }
      s.others.push(opened);
      opened.on("console", (message) => {
        if (REFUSAL.test(message.text())) {
          s.strayViolations.push(message.text());
        }
      });
    });
    return s;
  }

  lane(index) {
    this.growing = this.growing.then(async () => {
      while (this.lanes.length <= index) {
        const lane = new Lane(await this.context.newPage());
        this.lanes.push(lane);
        lane.attach();
      }
    });
    return this.growing.then(() => this.lanes[index]);
  }

  // The test's violations outside its lanes' cases, after closing what it opened beside them.
  async retireOthers() {
    for (const opened of this.others.splice(0)) {
      await opened.close();
    }
    return this.strayViolations.splice(0);
  }
}

export function pageSuite() {
  let server;
  let browser;
  const sessions = new Map();
  const cases = new Map();
  let lastCase = 0;
  let violations = [];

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
    for (const started of sessions.values()) {
      const s = await started;
      for (const lane of s.lanes) {
        violations.push(...(await lane.retire(s)));
      }
      violations.push(...(await s.retireOthers()));
    }
    cases.clear();
    const seen = violations;
    violations = [];
    assert.deepEqual(seen, [], "security-policy violations or stale replies");
  });

  return {
    url: (path = "") => new URL(path, server.url).href,

    // lane: the page to load in (0, the default, or any other); the case shown there before
    // ends. Cases on different lanes run at once.
    async open({
      label = "pair",
      replies = {},
      path = "index.html",
      stub = {},
      clock = true,
      timezoneId = "Europe/Berlin",
      locale = "en-US",
      viewport = DEFAULT_VIEWPORT,
      init,
      bridge = true,
      lane: laneIndex = 0,
    } = {}) {
      const fakeClock = clock !== false;
      const key = JSON.stringify([timezoneId, locale, fakeClock]);
      if (!sessions.has(key)) {
        sessions.set(key, Session.start(browser, { timezoneId, locale, fakeClock }, cases));
      }
      const s = await sessions.get(key);
      const lane = await s.lane(laneIndex);
      violations.push(...(await lane.retire(s)));

      const { context } = s;
      const { page } = lane;
      const p = new OpenPage(context, page, replies);
      const caseId = ++lastCase;
      cases.set(caseId, p);
      p.disposables = [];
      for (const [stubPath, body] of Object.entries(stub)) {
        const wanted = new URL(stubPath, server.url).pathname;
        p.disposables.push(
          await page.route(
            (url) => url.pathname === wanted,
            (route) => route.fulfill({ status: 200, contentType: typeFor(wanted), body })
          )
        );
      }
      if (bridge) {
        p.disposables.push(await page.addInitScript({ content: caseScript(label, caseId, p.mirror()) }));
      }
      if (init !== undefined) {
        p.disposables.push(await page.addInitScript(init));
      }
      // A case that names no time takes the clock as the cases before it left it.
      if (fakeClock && clock !== true) {
        await context.clock.setSystemTime(clock);
      }
      const size = page.viewportSize();
      if (size.width !== viewport.width || size.height !== viewport.height) {
        await page.setViewportSize(viewport);
      }
      lane.active = p;
      const target = new URL(path, server.url);
      // Only a new document starts the page: a change of the fragment alone would keep the old.
      if (target.href.includes("#") && page.url().split("#")[0] === target.href.split("#")[0]) {
        await page.goto("about:blank");
      }
      await page.goto(target.href, { waitUntil: "load" });
      return p;
    },
  };
}

// Runs visit(item, lane) for every item, on `lanes` lanes at once: each lane takes the next item
// when it is done with one. On a loaded machine most of a case is waiting, and the lanes' waits
// overlap.
export async function inLanes(lanes, items, visit) {
  let next = 0;
  const outcomes = await Promise.allSettled(
    Array.from({ length: lanes }, async (_, lane) => {
      while (next < items.length) {
        await visit(items[next++], lane);
      }
    })
  );
  const failed = outcomes.find((outcome) => outcome.status === "rejected");
  if (failed !== undefined) {
    throw failed.reason;
  }
}
