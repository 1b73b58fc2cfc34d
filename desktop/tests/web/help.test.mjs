// The two help pages as served: policy, fonts, every topic and link, the entry points the
// program opens, a walk through the answers, and the page without its script.
import assert from "node:assert/strict";
import { test } from "node:test";
import { inLanes, pageSuite } from "./harness.mjs";
import { LANGS, TOPIC_IDS, actions, helpPath, state, step } from "./help-page.mjs";

const pages = pageSuite();

// Help pages on that many lanes, to be moved from topic to topic by the test.
function openLanes(count) {
  return Promise.all(Array.from({ length: count }, (_, lane) => pages.open({ label: "help", path: helpPath("en", "start"), lane })));
}

// The topics other parts of the program open by id.
const ENTRY_POINTS = ["start", "pc-no-phone", "pc-storage", "pc-warning", "firewall", "disk-low",
  "pc-files-failed", "scan-problems", "duplicate-install", "pcnf-start-app", "pcnf-other-blockers"];

test("both pages load under their policies without a violation, with their fonts", async () => {
  for (const lang of LANGS) {
    const p = await pages.open({ label: "help", path: helpPath(lang, "start") });
    const seen = await p.page.evaluate(async () => {
      await document.fonts.ready;
      return {
        fonts: ['700 1em "Schibsted Grotesk"', '500 1em "Schibsted Grotesk"', '400 1em "Source Sans 3"',
          '600 1em "Source Sans 3"'].map((f) => document.fonts.check(f)),
        loaded: [...document.fonts].map((f) => `${f.family} ${f.status}`),
        heading: getComputedStyle(document.querySelector(".help-node h2")).fontFamily,
        lang: [document.documentElement.lang, document.querySelector(".help").lang],
        nonce: document.querySelector("style").nonce !== "" &&
          !document.documentElement.outerHTML.includes("HOST_STYLE_NONCE_PLACEHOLDER"),
        mark: getComputedStyle(document.querySelector(".help-brand-mark")).backgroundImage.startsWith('url("data:image/svg+xml'),
      };
    });
    assert.deepEqual(seen.fonts, [true, true, true, true], lang);
    assert.deepEqual(seen.loaded, ["Schibsted Grotesk loaded", "Source Sans 3 loaded"], lang);
    assert.match(seen.heading, /^"Schibsted Grotesk"/);
    assert.deepEqual(seen.lang, [lang, lang]);
    assert.equal(seen.nonce, true);
    assert.equal(seen.mark, true);
    assert.deepEqual(p.errors, []);
  }
});

test("the action paragraph, its button and its error line take their own spacing and look", async () => {
  const p = await pages.open({ label: "help", path: helpPath("en", "where-photos") });
  const seen = await p.page.evaluate(() => {
    const action = document.querySelector("#where-photos .help-action");
    action.querySelector(".help-action-error").hidden = false;
    const of = (selector, properties) => {
      const style = getComputedStyle(action.querySelector(selector) ?? action);
      return properties.map((name) => style.getPropertyValue(name));
    };
    return {
      paragraph: of(":scope", ["margin-top", "margin-right", "margin-bottom", "margin-left"]),
      button: of("button", ["font-weight", "font-size", "line-height", "color", "background-color", "border-top-style",
        "border-top-left-radius", "padding-top", "padding-left", "cursor"]),
      error: of(".help-action-error", ["display", "margin-top", "color", "font-size"]),
    };
  });
  assert.deepEqual(seen, {
    paragraph: ["16px", "0px", "16px", "0px"],
    button: ["600", "16px", "16px", "rgb(255, 255, 255)", "rgb(13, 94, 175)", "none", "8px", "11.2px", "19.2px", "pointer"],
    error: ["block", "8px", "rgb(180, 35, 24)", "15.2px"],
  });
});

test("?start=<id> shows each of the 55 topics on both pages", async () => {
  const lanes = await openLanes(3);
  const visits = LANGS.flatMap((lang) => TOPIC_IDS.map((id) => [lang, id]));
  await inLanes(lanes.length, visits, async ([lang, id], lane) => {
    const { page } = lanes[lane];
    await page.goto(pages.url(helpPath(lang, id)));
    const seen = await state(page, { title: id });
    assert.deepEqual([seen.current, seen.back, seen.home], [id, false, id !== "start"], `${lang} ${id}`);
    assert.ok(seen.title.trim().length > 0);
  });
});

test("the entry points open their topic in a new window and in a moved one", async () => {
  const lanes = await openLanes(2);
  const opens = LANGS.flatMap((lang) => ENTRY_POINTS.map((id) => [lang, id]));
  await inLanes(lanes.length, opens, async ([lang, id], lane) => {
    const { page } = lanes[lane];
    await page.goto(pages.url(helpPath(lang, id)));
    assert.deepEqual(await state(page), { current: id, back: false, home: id !== "start", focus: "body" }, `${lang} ${id}`);
  });
  // one open window per language, moved by the shell from topic to topic
  await inLanes(lanes.length, LANGS, async (lang, lane) => {
    const { page } = lanes[lane];
    await page.goto(pages.url(helpPath(lang, "contact")));
    for (const id of ENTRY_POINTS) {
      const seen = await step(page, () => actions.move(page, id));
      assert.deepEqual([seen.current, seen.back, seen.home, seen.focus],
        [id, true, id !== "start", `h2 of ${id}`], `${lang} moved to ${id}`);
    }
  });
});

test("every link resolves: topics inside, only https and mailto outside", async () => {
  for (const lang of LANGS) {
    const p = await pages.open({ label: "help", path: helpPath(lang, "start") });
    const links = await p.page.evaluate(() => [...document.querySelectorAll("a")].map((a) => ({
      href: a.getAttribute("href"),
      rel: a.getAttribute("rel"),
      target: a.getAttribute("target"),
      attrs: a.getAttributeNames().length,
      resolves: a.getAttribute("href").startsWith("#") &&
        document.getElementById(a.getAttribute("href").slice(1))?.classList.contains("help-node") === true,
    })));
    const outside = links.filter((l) => !l.href.startsWith("#"));
    assert.ok(links.filter((l) => l.resolves).length >= 82 + 5);
    assert.deepEqual(links.filter((l) => l.href.startsWith("#") && !l.resolves), []);
    for (const l of outside) {
      if (l.href.startsWith("https://")) {
        assert.deepEqual([l.rel, l.target, l.attrs], ["noopener", "_blank", 3], l.href);
      } else {
        assert.match(l.href, /^mailto:[^@\s]+@[^@\s]+$/);
        assert.equal(l.attrs, 1);
      }
    }
    const sites = new Set(outside.map((l) => new URL(l.href).href));
    assert.ok([...sites].some((h) => h.startsWith("https://takeout.google.com")), lang);
    assert.ok([...sites].some((h) => h.startsWith("mailto:")), lang);
    assert.ok(sites.has(lang === "en" ? "https://marvolin.app/" : "https://marvolin.app/de/"), lang);
  }
});

// Follows every answer of every topic reached so far, clicking through the page and stepping
// back with the browser; every topic must be reached from "start".
test("a walk through the answers from start reaches all 55 topics", async () => {
  const lanes = await openLanes(2);
  await inLanes(lanes.length, LANGS, async (lang, lane) => {
    const { page } = lanes[lane];
    await page.goto(pages.url(helpPath(lang, "start")));
    const reached = new Set(["start"]);
    let clicks = 0;
    const visit = async (id, targets) => {
      for (const target of targets) {
        const there = await step(page, () => actions.choose(page, target), { choices: true });
        clicks += 1;
        assert.equal(there.current, target, `${lang}: ${id} → ${target}`);
        if (!reached.has(target)) {
          reached.add(target);
          await visit(target, there.choices);
        }
        const back = await step(page, () => actions.browserBack(page));
        assert.equal(back.current, id, `${lang}: back to ${id}`);
      }
    };
    await visit("start", (await state(page, { choices: true })).choices);
    assert.deepEqual([...reached].sort(), [...TOPIC_IDS].sort());
    assert.equal(clicks, 82);
  });
});

test("without its script the page shows all 55 topics and no navigation", async () => {
  const p = await pages.open({ label: "help", path: helpPath("en", "start") });
  const context = await p.context.browser().newContext({ javaScriptEnabled: false });
  try {
    const page = await context.newPage();
    for (const lang of LANGS) {
      await page.goto(pages.url(helpPath(lang, "pc-storage")));
      const seen = await page.evaluate(() => ({
        shown: [...document.querySelectorAll(".help-node")].filter((n) => n.offsetParent !== null).map((n) => n.id),
        nav: getComputedStyle(document.querySelector(".help-nav")).display,
      }));
      assert.deepEqual(seen, { shown: TOPIC_IDS, nav: "none" });
      // an answer is a plain link that jumps to its section
      await page.locator("#start .help-options a[href='#where-photos']").click();
      assert.equal(new URL(page.url()).hash, "#where-photos");
      const top = await page.evaluate(() => document.getElementById("where-photos").getBoundingClientRect().top);
      assert.ok(Math.abs(top) < 2, `section top ${top}`);
    }
  } finally {
    await context.close();
  }
});
