// The help assistant's trail (Back, Start over, answers, the shell's moves) and its action.
import assert from "node:assert/strict";
import { test } from "node:test";
import { deferred, pageSuite, reject } from "./harness.mjs";
import { actions, helpPath, state, step } from "./help-page.mjs";

const pages = pageSuite();

// A test page's history begins with the blank page it was opened on; a window that the shell
// opens at the help page has no entry before it. A window opened by the page has none either.
async function freshWindow(p, path) {
  const [page] = await Promise.all([
    p.context.waitForEvent("page"),
    p.page.evaluate((url) => void window.open(url), pages.url(path)),
  ]);
  await page.waitForLoadState("load");
  assert.equal(await page.evaluate(() => history.length), 1);
  return { page, errors: [] };
}

// Each case opens the English page at `open` and runs its steps; every row is the step and what
// the visitor sees afterwards: [step, topic shown, Back shown, Start over shown]. The first row
// is the page as loaded. Steps are "back", "home", ["choose", target], ["move", id] (the
// shell's location.hash) and ["again", id] (the fragment the address already has).
const TRAIL_CASES = [
  ["first topic from the query; Start over and Back", { start: "pc-storage" }, [
    [null, "pc-storage", false, true],
    ["home", "start", true, false],
    ["back", "pc-storage", false, true],
  ]],
  ["a well-formed start id the page does not hold", { start: "no-such-topic" }, [
    [null, "start", false, false],
  ]],
  ["a start id that is no id at all", { start: "Pc Storage/x" }, [
    [null, "start", false, false],
  ]],
  ["a fragment at load, Back without a history entry", { start: "start", fragment: "sources", fresh: true }, [
    [null, "sources", true, true],
    ["back", "start", false, false],
  ]],
  ["Start over from [start, A] is a step back", {}, [
    [["choose", "pc-not-found"], "pc-not-found", true, true],
    ["home", "start", false, false],
  ]],
  ["an answer back to the topic before, then B again", {}, [
    [["choose", "where-photos"], "where-photos", true, true],
    [["choose", "sources"], "sources", true, true],
    [["choose", "where-photos"], "where-photos", true, true],
    ["back", "sources", true, true],
    ["back", "where-photos", true, true],
    ["back", "start", false, false],
  ]],
  ["the shell moves an open window", { start: "scan-problems" }, [
    [["move", "pc-storage"], "pc-storage", true, true],
    ["back", "scan-problems", false, true],
  ]],
  ["the same fragment twice changes nothing", {}, [
    [["choose", "setup"], "setup", true, true],
    [["again", "setup"], "setup", true, true],
    ["back", "start", false, false],
  ]],
  ["asked for the first topic while it has no fragment", { start: "disk-low" }, [
    [["move", "disk-low"], "disk-low", true, true],
    ["back", "disk-low", false, true],
  ]],
  ["a later fragment that names no topic shows the first topic", { start: "disk-low" }, [
    [["move", "no-such-topic"], "disk-low", true, true],
    ["back", "disk-low", false, true],
  ]],
  ["the cycle through the phone-can't-find-the-PC topics", {}, [
    [["choose", "setup"], "setup", true, true],
    [["choose", "scan-problems"], "scan-problems", true, true],
    [["choose", "pc-not-found"], "pc-not-found", true, true],
    [["choose", "pcnf-start-app"], "pcnf-start-app", true, true],
    [["choose", "setup-phone-first"], "setup-phone-first", true, true],
    [["choose", "scan-problems"], "scan-problems", true, true],
    ["back", "setup-phone-first", true, true],
  ]],
];

for (const [name, open, rows] of TRAIL_CASES) {
  test(`trail: ${name}`, async () => {
    const opened = await pages.open({ label: "help", path: helpPath("en", open.start, open.fragment) });
    const p = open.fresh ? await freshWindow(opened, helpPath("en", open.start, open.fragment)) : opened;
    for (const [i, [how, current, back, home]] of rows.entries()) {
      const [kind, arg] = Array.isArray(how) ? how : [how];
      let seen;
      if (kind === "again") {
        // No fragment change is due; one that came would be handled by the next frame.
        await actions.move(p.page, arg);
        await p.nextFrame();
        seen = await state(p.page);
      } else if (kind !== undefined && kind !== null) {
        seen = await step(p.page, () => actions[kind](p.page, arg));
      } else {
        seen = await state(p.page);
      }
      // The first view is shown without taking the focus; every step focuses the heading.
      const focus = i === 0 && !how ? "body" : `h2 of ${current}`;
      assert.deepEqual(seen, { current, back, home, focus }, `row ${i} (${JSON.stringify(how)})`);
    }
    assert.deepEqual(p.errors, []);
  });
}

test("a fragment at load leaves the page scrolled to the top", async () => {
  // The page's own clock: its scroll after load runs on a timer.
  const p = await pages.open({
    label: "help",
    path: helpPath("de", "start", "contact"),
    viewport: { width: 420, height: 420 },
    clock: false,
  });
  assert.equal((await state(p.page)).current, "contact");
  // past the first frames after load, when the engine may scroll to the fragment
  for (let i = 0; i < 3; i++) {
    await p.nextFrame();
  }
  assert.equal(await p.page.evaluate(() => [window.scrollY, history.scrollRestoration].join()), "0,manual");
});

test("the action opens the target folder and shows a rejection until the next click", async () => {
  const later = deferred();
  const p = await pages.open({
    label: "help",
    path: helpPath("de", "where-photos"),
    replies: { open_target_folder: reject("Einstellungen fehlen.") },
  });
  const button = p.page.locator("[data-help-action=open_folder]");
  const line = p.page.locator(".help-action-error");
  assert.equal(await button.textContent(), "Ordner öffnen");
  assert.equal(await line.isHidden(), true);

  await button.click();
  await line.waitFor({ state: "visible" });
  assert.equal(await line.textContent(), "Einstellungen fehlen.");

  await p.reply("open_target_folder", later.promise);
  await button.click();
  assert.equal(await line.isHidden(), true);
  later.resolve(null);
  await p.settled();
  assert.equal(await line.isHidden(), true);

  // the command alone, without arguments (the bridge sends those as {}), and nothing else
  assert.deepEqual(p.calls.filter((c) => !c.cmd.startsWith("plugin:")),
    [{ cmd: "open_target_folder", args: {} }, { cmd: "open_target_folder", args: {} }]);
});

test("without a bridge the action does nothing", async () => {
  const p = await pages.open({ label: "help", path: helpPath("en", "where-photos"), bridge: false });
  assert.equal(await p.page.evaluate(() => typeof window.HostBridge), "undefined");
  await p.page.locator("[data-help-action=open_folder]").click();
  await p.nextFrame();
  assert.equal(await p.page.locator(".help-action-error").isHidden(), true);
  assert.deepEqual(p.errors, []);
});
