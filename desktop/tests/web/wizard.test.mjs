// The wizard view: defaults, the firewall step, saving and starting, and the connect step.
import assert from "node:assert/strict";
import { test } from "node:test";
import { deferred, inLanes, pageSuite, reject } from "./harness.mjs";

const pages = pageSuite();

const DEFAULTS = { target_dir: "C:\\Users\\ada\\Pictures\\Marvolin", server_name: "Study", configured: false };
const REPLIES = {
  get_locale: "en",
  wizard_defaults: DEFAULTS,
  firewall_status: "blocked",
  target_in_onedrive: false,
  wizard_save: null,
  wizard_start: true,
  pairing_start: {
    svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"></svg>',
    pair_url: "https://pair.test/p#t",
    server_name: "Study",
  },
  pairing_stop: null,
  open_settings: null,
};


async function openWizard(replies = {}, lane = 0) {
  const p = await pages.open({ label: "wizard", replies: { ...REPLIES, ...replies }, lane });
  await p.until(() => p.callsOf("plugin:window|set_focus").length === 1, "the window to show");
  return p;
}

function noPageErrors(p) {
  assert.deepEqual(p.errors.map(String), [], "uncaught errors or unhandled rejections");
}

// Which card shows, and the visible markers of each card's step list with their classes.
function screen(p) {
  return p.page.evaluate(() => {
    const cards = ["wizard-step-1", "wizard-step-firewall", "wizard-step-2"];
    const markers = (id) =>
      Array.from(document.querySelectorAll(`#${id} .steps li`))
        .filter((li) => !li.hidden)
        .map((li) => li.className.replace("win-only", "").trim() || "-");
    return {
      card: cards.filter((id) => !document.getElementById(id).hidden),
      markers: Object.fromEntries(cards.map((id) => [id, markers(id).join(" ")])),
    };
  });
}

const waitVisible = (p, id) => p.waitFor((el) => !document.getElementById(el).hidden, id);

test("start: defaults and the firewall state are asked together; fields filled as sent", async () => {
  const defaults = deferred();
  const name = "A-very-long-computer-name-from-the-domain-controller-01";
  const locale = deferred();
  const p = await pages.open({
    label: "wizard",
    replies: { ...REPLIES, get_locale: locale.promise, wizard_defaults: defaults.promise },
  });
  locale.resolve("en");
  await p.until(() => p.callsOf("firewall_status").length === 1, "firewall_status");
  assert.deepEqual(p.callsOf("wizard_defaults"), [{}]);
  defaults.resolve({ ...DEFAULTS, server_name: name, configured: true });
  await p.until(() => p.callsOf("plugin:window|set_focus").length === 1, "the window to show");
  const fields = await p.page.evaluate(() => ({
    target: document.getElementById("target-dir").value,
    name: document.getElementById("server-name").value,
    day: document.getElementById("day-folders").checked,
  }));
  assert.deepEqual(fields, { target: DEFAULTS.target_dir, name, day: false });
  assert.deepEqual(p.callsOf("target_in_onedrive"), [{ path: DEFAULTS.target_dir }]);
  assert.deepEqual(
    p.calls.filter((c) => c.cmd === "plugin:event|listen").map((c) => c.args.event),
    ["server-event"]
  );
  assert.equal(p.callsOf("pairing_start").length, 0);
  noPageErrors(p);
});

test("the firewall state decides the markers and where Next leads", async () => {
  const rows = [
    // state, markers of the three cards at start, card after Next
    ["not_needed", { "wizard-step-1": "active -", "wizard-step-firewall": "done -", "wizard-step-2": "done active" }, "wizard-step-2"],
    ["allowed", { "wizard-step-1": "active - -", "wizard-step-firewall": "done active -", "wizard-step-2": "done done active" }, "wizard-step-2"],
    ["blocked", { "wizard-step-1": "active - -", "wizard-step-firewall": "done active -", "wizard-step-2": "done done active" }, "wizard-step-firewall"],
    ["unknown", { "wizard-step-1": "active - -", "wizard-step-firewall": "done active -", "wizard-step-2": "done done active" }, "wizard-step-firewall"],
    [reject("firewall query failed"), { "wizard-step-1": "active - -", "wizard-step-firewall": "done active -", "wizard-step-2": "done done active" }, "wizard-step-firewall"],
  ];
  await inLanes(3, rows, async ([state, markers, after], lane) => {
    const p = await openWizard({ firewall_status: state }, lane);
    const atStart = await screen(p);
    assert.deepEqual(atStart, { card: ["wizard-step-1"], markers }, String(state));
    await p.page.click("#wizard-next");
    await waitVisible(p, after);
    assert.deepEqual((await screen(p)).card, [after], String(state));
    const started = after === "wizard-step-2";
    assert.deepEqual(p.callsOf("wizard_start"), started ? [{}] : [], String(state));
    if (started) await p.until(() => p.callsOf("pairing_start").length === 1, "the first code");
    noPageErrors(p);
  });
});

test("Next saves the fields untrimmed and shows the shell's texts unchanged", async () => {
  const save = deferred();
  const p = await openWizard({ firewall_status: "not_needed", wizard_save: save.promise });
  await p.page.fill("#target-dir", "  D:\\Fotos  ");
  await p.page.fill("#server-name", " Büro-PC ");
  await p.page.click("#day-folders >> xpath=ancestor::details/summary");
  await p.page.check("#day-folders");
  await p.page.click("#wizard-next");
  await p.until(() => p.callsOf("wizard_save").length === 1, "wizard_save");
  assert.deepEqual(p.callsOf("wizard_save"), [{ targetDir: "  D:\\Fotos  ", serverName: " Büro-PC ", dayFolders: true }]);
  assert.equal(await p.page.isDisabled("#wizard-next"), true);

  const texts = [
    "Please choose a target folder.",
    "Please enter a name for this PC.",
    "Cannot create the target folder: Access is denied. (os error 5)",
    "Cannot write to the target folder: The media is write protected. (os error 19)",
    "Cannot save the settings: There is not enough space on the disk. (os error 112)",
  ];
  save.reject(texts[0]);
  for (let i = 0; i < texts.length; i++) {
    if (i > 0) {
      await p.reply("wizard_save", reject(texts[i]));
      await p.page.click("#wizard-next");
    }
    await p.waitFor((text) => document.getElementById("wizard-error").textContent === text, texts[i]);
    assert.equal(await p.page.isVisible("#wizard-error"), true);
    assert.equal(await p.page.isEnabled("#wizard-next"), true);
    assert.deepEqual((await screen(p)).card, ["wizard-step-1"]);
  }
  assert.deepEqual(p.callsOf("wizard_start"), []);

  // A start that fails after the save shows its own text; Next saves and starts again.
  await p.reply("wizard_save", null);
  await p.reply("wizard_start", reject("Server could not start: address in use"));
  await p.page.click("#wizard-next");
  await p.waitFor(() => document.getElementById("wizard-error").textContent.startsWith("Server"));
  assert.equal(await p.page.isVisible("#wizard-error"), true);
  assert.deepEqual((await screen(p)).card, ["wizard-step-1"]);
  // Next stays disabled through the save and the start that follows.
  const start = deferred();
  await p.reply("wizard_start", start.promise);
  await p.page.click("#wizard-next");
  await p.until(() => p.callsOf("wizard_start").length === 2, "the second start");
  assert.equal(await p.page.isDisabled("#wizard-next"), true);
  start.resolve(true);
  await waitVisible(p, "wizard-step-2");
  assert.equal(await p.page.isEnabled("#wizard-next"), true);
  assert.equal(await p.page.isVisible("#wizard-error"), false);
  assert.deepEqual(
    p.calls.filter((c) => c.cmd.startsWith("wizard_")).map((c) => c.cmd).slice(-4),
    ["wizard_save", "wizard_start", "wizard_save", "wizard_start"]
  );
  noPageErrors(p);
});

test("the folder picker: exact options; cancel changes nothing; a choice is checked; a failure shows", async () => {
  const p = await openWizard({ "plugin:dialog|open": null });
  await p.page.fill("#target-dir", "E:\\Backup");
  // Leaving the field fires its change event: a check of its own.
  await p.page.locator("#target-dir").blur();
  await p.until(() => p.callsOf("target_in_onedrive").length === 3, "the checks on input and change");
  const from = p.calls.length;
  await p.page.click("#pick-dir");
  await p.until(() => p.callsOf("plugin:dialog|open").length === 1, "the dialog");
  assert.deepEqual(p.callsOf("plugin:dialog|open"), [
    { directory: true, multiple: false, defaultPath: "E:\\Backup", title: "Choose target folder" },
  ]);
  assert.equal(await p.page.inputValue("#target-dir"), "E:\\Backup");
  await p.settled();
  assert.deepEqual(p.calls.slice(from).map((c) => c.cmd), ["plugin:dialog|open"]);

  await p.reply("plugin:dialog|open", "C:\\Users\\ada\\OneDrive\\Bilder");
  await p.reply("target_in_onedrive", ({ path }) => path.includes("OneDrive"));
  await p.page.click("#pick-dir");
  await waitVisible(p, "target-onedrive");
  assert.equal(await p.page.inputValue("#target-dir"), "C:\\Users\\ada\\OneDrive\\Bilder");
  assert.deepEqual(p.callsOf("target_in_onedrive").at(-1), { path: "C:\\Users\\ada\\OneDrive\\Bilder" });

  await p.reply("plugin:dialog|open", reject("dialog failed"));
  await p.page.click("#pick-dir");
  await p.waitFor(() => document.getElementById("wizard-error").textContent === "dialog failed");
  assert.equal(await p.page.isVisible("#wizard-error"), true);
  assert.equal(await p.page.inputValue("#target-dir"), "C:\\Users\\ada\\OneDrive\\Bilder");
  noPageErrors(p);
});

async function toFirewallStep(replies = {}, lane = 0) {
  const p = await openWizard({ firewall_status: "blocked", ...replies }, lane);
  await p.page.click("#wizard-next");
  await waitVisible(p, "wizard-step-firewall");
  return p;
}

test("Allow: null and blocked keep the step, unknown and allowed go on", async () => {
  const cancelled = "Windows did not grant permission – the firewall rule was not added.";
  const rows = [
    [reject(cancelled), "wizard-step-firewall", cancelled],
    ["blocked", "wizard-step-firewall", "Still blocked – please try again."],
    ["unknown", "wizard-step-2", null],
    ["allowed", "wizard-step-2", null],
    ["not_needed", "wizard-step-2", null],
  ];
  await inLanes(3, rows, async ([result, card, error], lane) => {
    const p = await toFirewallStep({ firewall_allow: result }, lane);
    await p.page.click("#wizard-firewall-allow");
    await p.until(() => p.callsOf("firewall_allow").length === 1, "firewall_allow");
    await p.waitFor(() => !document.getElementById("wizard-firewall-allow").disabled);
    if (card === "wizard-step-2") await waitVisible(p, card);
    assert.deepEqual((await screen(p)).card, [card], String(result));
    assert.equal(await p.page.textContent("#wizard-firewall-allow"), "Allow");
    const errorLine = await p.page.evaluate(() => {
      const el = document.getElementById("wizard-firewall-error");
      return el.hidden ? null : el.textContent;
    });
    assert.equal(errorLine, error, String(result));
    assert.deepEqual(p.callsOf("wizard_start"), card === "wizard-step-2" ? [{}] : []);
    // Step 2's firewall marker keeps its tick after Allow.
    assert.equal((await screen(p)).markers["wizard-step-2"], "done done active");
    noPageErrors(p);
  });

  // A start that fails after Allow shows in the firewall step's error line.
  const p = await toFirewallStep({ firewall_allow: "allowed", wizard_start: reject("Server could not start: denied") });
  await p.page.click("#wizard-firewall-allow");
  await p.waitFor(() => document.getElementById("wizard-firewall-error").textContent === "Server could not start: denied");
  assert.equal(await p.page.isVisible("#wizard-firewall-error"), true);
  assert.deepEqual((await screen(p)).card, ["wizard-step-firewall"]);
  assert.equal(await p.page.isVisible("#wizard-error"), false);
  noPageErrors(p);
});

test("Skip loses the tick for good; Allow and Skip never lock each other", async () => {
  const allow = deferred();
  const start = deferred();
  const p = await toFirewallStep({ firewall_allow: allow.promise, wizard_start: start.promise });
  await p.page.click("#wizard-firewall-allow");
  assert.equal(await p.page.isDisabled("#wizard-firewall-allow"), true);
  assert.equal(await p.page.isEnabled("#wizard-firewall-skip"), true);
  await p.page.click("#wizard-firewall-skip");
  await p.until(() => p.callsOf("wizard_start").length === 1, "wizard_start");
  assert.equal(await p.page.isDisabled("#wizard-firewall-skip"), true);
  assert.equal((await screen(p)).markers["wizard-step-2"], "done - active");
  start.resolve(reject("Server could not start: port busy"));
  await p.waitFor(() => document.getElementById("wizard-firewall-error").textContent === "Server could not start: port busy");
  assert.equal(await p.page.isEnabled("#wizard-firewall-skip"), true);
  assert.deepEqual((await screen(p)).card, ["wizard-step-firewall"]);

  // The pending Allow succeeds later; the tick stays off.
  await p.reply("wizard_start", true);
  allow.resolve("allowed");
  await waitVisible(p, "wizard-step-2");
  assert.deepEqual(await screen(p), {
    card: ["wizard-step-2"],
    markers: { "wizard-step-1": "active - -", "wizard-step-firewall": "done active -", "wizard-step-2": "done - active" },
  });
  noPageErrors(p);
});

test("a pairing at step 2: paired line, Done replaces Later, hand-over at 1500 ms", async () => {
  const p = await openWizard({ firewall_status: "allowed" });
  await p.page.click("#wizard-next");
  await waitVisible(p, "wizard-step-2");
  await p.until(() => p.callsOf("pairing_start").length === 1, "the first code");
  assert.equal(await p.page.getAttribute("#wizard-payload", "readonly"), "");
  await p.waitFor(() => document.getElementById("wizard-payload").value === "https://pair.test/p#t");

  const from = p.calls.length;
  await p.emit("server-event", { event: "device_paired", fingerprint: "f", display_name: "Ada’s Pixel", folder_name: "Pixel" });
  await p.until(() => p.callsOf("pairing_start").length === 2, "the fresh code");
  const state = await p.page.evaluate(() => ({
    paired: document.getElementById("wizard-paired").hidden ? null : document.getElementById("wizard-paired").textContent,
    later: document.getElementById("wizard-later").hidden,
    done: document.getElementById("wizard-done").hidden,
  }));
  assert.deepEqual(state, {
    paired: "✓ “Ada’s Pixel” is now connected. The first backup starts on the phone – it is faster while charging.",
    later: true,
    done: false,
  });
  const ofView = () =>
    p.calls.slice(from).filter((c) => !c.cmd.startsWith("plugin:window|") || c.cmd === "plugin:window|close").map((c) => c.cmd);
  await p.page.clock.runFor(1499);
  assert.deepEqual(ofView(), ["pairing_start"]);
  await p.page.clock.runFor(1);
  await p.until(() => p.callsOf("plugin:window|close").length === 1, "close");
  assert.deepEqual(ofView(), ["pairing_start", "pairing_stop", "open_settings", "plugin:window|close"]);
  noPageErrors(p);
});

test("Later stops the panel and closes; a failed defaults query leaves the page's error line", async () => {
  const p = await openWizard({ firewall_status: "not_needed", pairing_stop: reject("The server is not running yet.") });
  await p.page.click("#wizard-next");
  await waitVisible(p, "wizard-step-2");
  await p.page.click("#wizard-later");
  await p.until(() => p.callsOf("plugin:window|close").length === 1, "close");
  assert.deepEqual(p.callsOf("pairing_stop"), [{}]);
  noPageErrors(p);

  const failed = await openWizard({ wizard_defaults: reject("defaults failed") });
  assert.equal(await failed.page.textContent("body > p.error:first-child"), "Error: defaults failed");
  await failed.page.click("#wizard-next");
  assert.deepEqual(failed.callsOf("wizard_save"), []);
  noPageErrors(failed);
});
