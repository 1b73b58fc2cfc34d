// The page document as the scripts and texts rely on it, at load (before any script runs).
import assert from "node:assert/strict";
import { test } from "node:test";
import { pageSuite } from "./harness.mjs";

const pages = pageSuite();
const stub = { "main.js": "" };

const button = (classes, key, hidden = false) => ["button", classes, { type: "button" }, hidden, key];
const qr = ["div", "qr", { "aria-label": "QR code for connecting", "data-i18n-label": "qr.label" }, false, null];
const payload = ["textarea", "", { readonly: "", rows: "3" }, false, null];

// id → element, classes, other attributes, hidden at load, text key (data-i18n).
const INVENTORY = {
  "view-wizard": ["main", "view", {}, true, null],
  "wizard-step-1": ["section", "card", {}, false, null],
  "target-dir": ["input", "", { type: "text", spellcheck: "false" }, false, null],
  "pick-dir": button("secondary", "wizard.pick"),
  "target-onedrive": ["p", "hint notice", {}, true, "target.onedrive"],
  "server-name": ["input", "", { type: "text", maxlength: "48" }, false, null],
  "day-folders": ["input", "", { type: "checkbox" }, false, null],
  "wizard-error": ["p", "error", {}, true, null],
  "wizard-next": button("primary", "next"),
  "wizard-step-firewall": ["section", "card", {}, true, null],
  "wizard-firewall-error": ["p", "error", {}, true, null],
  "wizard-firewall-skip": button("secondary", "firewall.skip"),
  "wizard-firewall-allow": button("primary", "firewall.allow"),
  "wizard-step-2": ["section", "card", {}, true, null],
  "wizard-qr": qr,
  "wizard-paired": ["p", "success", {}, true, null],
  "wizard-payload": payload,
  "wizard-copy": button("secondary", "qr.copy"),
  "wizard-later": button("secondary", "wizard.later"),
  "wizard-done": button("primary", "done", true),

  "view-pair": ["main", "view", {}, true, null],
  "pair-title": ["h1", "", {}, false, "pair.title"],
  "pair-badge": ["span", "status-badge", { "aria-hidden": "true" }, false, null],
  "pair-server-name": ["span", "", {}, false, null],
  "pair-status": ["span", "", {}, false, null],
  "pair-total": ["div", "is-total status-bar", {}, true, null],
  "pair-bar": ["div", "status-bar", {}, true, null],
  "pair-firewall": ["section", "notice", {}, true, null],
  "pair-firewall-error": ["p", "error", {}, true, null],
  "pair-firewall-allow": button("primary", "firewall.allow"),
  "pair-qr": qr,
  "pair-paired": ["p", "success", {}, true, null],
  "pair-payload": payload,
  "pair-copy": button("secondary", "qr.copy"),
  "pair-help": ["a", "", { href: "#" }, false, "pair.help"],
  "pair-close": button("primary", "close"),

  "view-settings": ["main", "view", {}, true, null],
  "settings-server-name": ["strong", "", {}, false, null],
  "settings-badge": ["span", "status-badge", { "aria-hidden": "true" }, false, null],
  "settings-status": ["span", "", {}, false, null],
  "settings-total": ["div", "is-total status-bar", {}, true, null],
  "settings-bar": ["div", "status-bar", {}, true, null],
  "settings-last-run": ["p", "muted", {}, true, null],
  "settings-folder-path": ["span", "path", {}, false, null],
  "settings-open-folder": button("on-brand", "open_folder"),
  "settings-firewall": ["section", "notice", {}, true, null],
  "settings-firewall-error": ["p", "error", {}, true, null],
  "settings-firewall-allow": button("primary", "firewall.allow"),
  "settings-health": ["div", "health", {}, true, null],
  "settings-target": ["input", "", { type: "text", spellcheck: "false" }, false, null],
  "settings-pick": button("secondary", "wizard.pick"),
  "settings-onedrive": ["p", "hint notice", {}, true, "target.onedrive"],
  "settings-name": ["input", "", { type: "text", maxlength: "48" }, false, null],
  "settings-error": ["p", "error", {}, true, null],
  "settings-saved": ["p", "success", {}, true, null],
  "settings-save": button("primary", "save"),
  "layout-apply-row": ["div", "actions", {}, true, null],
  "layout-apply": button("primary", "layout.apply"),
  "layout-progress": ["div", "progress", {}, true, null],
  "layout-hint": ["p", "hint muted", {}, false, "layout.hint"],
  "layout-result": ["p", "success", {}, true, null],
  "device-list": ["ul", "devices", {}, false, null],
  "settings-pair": button("secondary", "devices.connect"),
  "settings-missing": button("secondary", "missing.button"),
  "settings-missing-result": ["p", "hint", {}, true, null],
  "settings-help": button("secondary", "help"),
  "settings-open-logs": [
    "button",
    "secondary",
    { type: "button", title: "Logs for troubleshooting", "data-i18n-title": "logs.title" },
    false,
    "logs",
  ],
  "settings-close": button("primary", "close"),
};

test("every id is there once, on its element, with its classes, attributes, state and key", async () => {
  const p = await pages.open({ stub });
  const found = await p.page.evaluate(() =>
    Array.from(document.querySelectorAll("[id]"), (element) => {
      const other = {};
      for (const { name, value } of element.attributes) {
        if (!["id", "class", "hidden", "data-i18n"].includes(name)) {
          other[name] = value;
        }
      }
      return [
        element.id,
        [
          element.localName,
          Array.from(element.classList).sort().join(" "),
          other,
          element.hidden,
          element.getAttribute("data-i18n"),
        ],
      ];
    })
  );
  assert.equal(found.length, 68);
  assert.deepEqual(Object.fromEntries(found), INVENTORY);
  assert.deepEqual(
    found.map(([id]) => id).filter((id) => id.startsWith("view-")),
    ["view-wizard", "view-pair", "view-settings"]
  );
});

test("the frame: head, three views, then the two scripts by src; nothing inline", async () => {
  const p = await pages.open({ stub });
  const frame = await p.page.evaluate(() => {
    const all = Array.from(document.querySelectorAll("*"));
    return {
      lang: document.documentElement.getAttribute("lang"),
      charset: document.querySelector("meta[charset]")?.getAttribute("charset"),
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      title: document.title,
      styleSheets: Array.from(document.querySelectorAll('link[rel="stylesheet"]'), (l) => l.getAttribute("href")),
      body: Array.from(document.body.children, (e) => `${e.localName}${e.id ? `#${e.id}` : ""}${e.getAttribute("src") ? ` ${e.getAttribute("src")}` : ""}`),
      inlineScripts: Array.from(document.scripts).filter((s) => !s.src || s.textContent.trim()).length,
      handlers: all.flatMap((e) => Array.from(e.attributes, (a) => a.name)).filter((n) => n.startsWith("on")),
      styled: all.filter((e) => e.hasAttribute("style")).length + document.querySelectorAll("style").length,
      openDetails: document.querySelectorAll("details[open]").length,
    };
  });
  assert.deepEqual(frame, {
    lang: "en",
    charset: "utf-8",
    viewport: "width=device-width, initial-scale=1",
    title: "Marvolin",
    styleSheets: ["style.css"],
    body: ["main#view-wizard", "main#view-pair", "main#view-settings", "script i18n.js", "script main.js"],
    inlineScripts: 0,
    handlers: [],
    styled: 0,
    openDetails: 0,
  });
});

test("step lists, markup rows, version labels and the log button's two keys", async () => {
  const p = await pages.open({ stub });
  const marks = await p.page.evaluate(() => ({
    steps: Array.from(document.querySelectorAll("ol.steps"), (list) => [
      list.closest("section").id,
      Array.from(list.children, (li) => `${li.getAttribute("data-i18n")}:${li.className}`),
    ]),
    html: Array.from(document.querySelectorAll("[data-i18n-html]"), (e) => e.getAttribute("data-i18n-html")),
    versions: Array.from(document.querySelectorAll('[data-role="version"]'), (e) => [
      e.localName,
      e.className,
      e.title,
      e.parentElement.matches("header.brand"),
    ]),
    logs: ["data-i18n", "data-i18n-title", "title"].map((name) => document.querySelector("#settings-open-logs").getAttribute(name)),
  }));
  assert.deepEqual(marks.steps, [
    ["wizard-step-1", ["steps.target:active", "steps.firewall:win-only", "steps.phone:"]],
    ["wizard-step-firewall", ["steps.target:done", "steps.firewall:active win-only", "steps.phone:"]],
    ["wizard-step-2", ["steps.target:done", "steps.firewall:done win-only", "steps.phone:active"]],
  ]);
  assert.deepEqual(marks.html, ["wizard.day_folders", "layout.month", "layout.day"]);
  const version = ["span", "brand-version", "Marvolin version", true];
  assert.deepEqual(marks.versions, [version, version, version]);
  assert.deepEqual(marks.logs, ["logs", "logs.title", "Logs for troubleshooting"]);
});

test("containers the scripts fill or find: status line, bars, banners, QR boxes, lists", async () => {
  const p = await pages.open({ stub });
  const shape = await p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const describe = (element) =>
      Array.from(element.childNodes)
        .filter((n) => n.nodeType === 1 || n.textContent.trim() !== "")
        .map((n) => (n.nodeType === 1 ? `${n.localName}${n.id ? `#${n.id}` : `.${n.className}`}` : JSON.stringify(n.textContent)));
    return {
      pairLine: [$("pair-badge").parentElement.className, describe($("pair-badge").parentElement), $("pair-status").textContent],
      settingsLine: [$("settings-badge").parentElement.className, describe($("settings-badge").parentElement), $("settings-status").textContent],
      placeholders: ["pair-server-name", "settings-server-name", "settings-folder-path", "settings-health"].map((id) => $(id).textContent),
      bars: ["pair-total", "pair-bar", "settings-total", "settings-bar", "layout-progress"].map((id) => describe($(id))),
      banners: ["pair-firewall", "settings-firewall"].map((id) => [
        describe($(id)),
        describe($(id).querySelector(".notice-body")),
        $(id).querySelector(".notice-body p").getAttribute("data-i18n"),
      ]),
      qrWraps: ["wizard-qr", "pair-qr"].map((id) => $(id).parentElement.className),
      fallbacks: Array.from(document.querySelectorAll("details.fallback"), (d) => [
        d.querySelector("summary").getAttribute("data-i18n"),
        d.querySelector("input, textarea")?.id,
      ]),
      dayFolders: $("day-folders").parentElement.matches("label.check"),
      layout: Array.from(document.querySelectorAll('input[name="layout"]'), (r) => [r.type, r.value, r.parentElement.className]),
      devices: [describe($("device-list")), $("device-list").firstElementChild.getAttribute("data-i18n")],
      folderRow: describe(document.querySelector(".brand-folder")),
      pairHelp: $("pair-help").parentElement.className,
    };
  });
  assert.deepEqual(shape, {
    pairLine: ["muted status-line", ["span#pair-badge", "span#pair-server-name", '" · "', "span#pair-status"], "…"],
    settingsLine: ["muted status-line", ["span#settings-badge", "span#settings-status"], "…"],
    placeholders: ["", "PC", "", ""],
    bars: [
      ["div.status-bar-fill"],
      ["div.status-bar-fill"],
      ["div.status-bar-fill"],
      ["div.status-bar-fill"],
      ["div.progress-fill"],
    ],
    banners: [
      [["div.notice-body", "button#pair-firewall-allow"], ["p.", "p#pair-firewall-error"], "firewall.blocked"],
      [["div.notice-body", "button#settings-firewall-allow"], ["p.", "p#settings-firewall-error"], "firewall.blocked"],
    ],
    qrWraps: ["qr-wrap", "qr-wrap"],
    fallbacks: [
      ["advanced", "day-folders"],
      ["qr.fallback", "wizard-payload"],
      ["qr.fallback", "pair-payload"],
    ],
    dayFolders: true,
    layout: [
      ["radio", "month", "check"],
      ["radio", "day", "check"],
    ],
    devices: [["li.muted"], "devices.none"],
    folderRow: ["div.brand-folder-text", "button#settings-open-folder"],
    pairHelp: "hint",
  });
});
