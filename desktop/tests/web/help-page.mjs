// Shared steps of the help page tests: where the pages are, what the page shows, and one step
// of navigation that waits until the page has handled the fragment change.
import { topics } from "../../help/topics.mjs";
import { bounded } from "./harness.mjs";

export const TOPIC_IDS = topics.map((t) => t.id);
export const LANGS = ["en", "de"];

export function helpPath(lang, start, fragment) {
  const query = start === undefined ? "" : `?start=${encodeURIComponent(start)}`;
  return `help/help-${lang}.html${query}${fragment === undefined ? "" : `#${fragment}`}`;
}

// What the visitor sees: the shown topic (exactly one), whether Back and Start over show, and
// which element has the focus; with `choices`, also the targets of the shown topic's answers,
// with `title` (a topic id) that topic's title. Runs in the page.
const SEEN = ({ choices, title } = {}) => {
  const current = [...document.querySelectorAll(".help-node.is-current")].map((n) => n.id);
  const shown = [...document.querySelectorAll(".help-node")].filter((n) => n.offsetParent !== null);
  const focused = document.activeElement;
  const seen = {
    current: current.length === 1 && shown.length === 1 && shown[0].id === current[0] ? current[0] : current,
    back: !document.querySelector("[data-help-back]").hidden,
    home: !document.querySelector("[data-help-home]").hidden,
    focus: focused.tagName === "H2" && focused.getAttribute("tabindex") === "-1"
      ? `h2 of ${focused.parentElement.id}` : focused.tagName.toLowerCase(),
  };
  if (choices) {
    seen.choices = [...document.querySelectorAll(".help-node.is-current .help-options a")]
      .map((a) => a.getAttribute("href").slice(1));
  }
  if (title !== undefined) {
    seen.title = document.querySelector(`#${title} h2`).textContent;
  }
  return seen;
};

export function state(page, options = {}) {
  return page.evaluate(SEEN, options);
}

// Runs one step that changes the fragment and returns what the visitor sees once the page has
// handled it (with the options of state()).
export async function step(page, action, options = {}) {
  await page.evaluate(() => {
    window.__helpStep = new Promise((done) =>
      window.addEventListener("hashchange", () => done(), { once: true }));
  });
  await action();
  return bounded(
    page.evaluate(`window.__helpStep.then(() => (${SEEN})(${JSON.stringify(options)}))`),
    "the page to handle the fragment change"
  );
}

export const actions = {
  // Forced: the walk clicks 164 answers, and where the click lands shows in the topic it leads to.
  choose: (page, target) =>
    page.locator(`.help-node.is-current .help-options a[href="#${target}"]`).first().click({ force: true }),
  back: (page) => page.locator("[data-help-back]").click(),
  home: (page) => page.locator("[data-help-home]").click(),
  // the shell's move of an open window: a one-line script that sets the fragment
  move: (page, id) => page.evaluate((topic) => { location.hash = topic; }, id),
  browserBack: (page) => page.goBack({ waitUntil: "commit" }),
};
