// The style sheet as the views rely on it: hidden means gone, fixed boxes, the status line,
// badges and bars, the step counter, disabled buttons, fonts and palette.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pageSuite } from "./harness.mjs";

const pages = pageSuite();

// The page at load with one view shown (as the page runtime would show it).
async function openView(view) {
  const p = await pages.open({ stub: { "main.js": "" } });
  await p.page.evaluate((id) => (document.getElementById(id).hidden = false), `view-${view}`);
  return p;
}

// The text the layout draws inside the step list of a section, pseudo-elements included.
async function drawnSteps(p, sectionId) {
  const cdp = await p.context.newCDPSession(p.page);
  const { documents, strings } = await cdp.send("DOMSnapshot.captureSnapshot", { computedStyles: [] });
  await cdp.detach();
  const { nodes, layout } = documents[0];
  const idOf = (node) => {
    const attributes = nodes.attributes[node];
    for (let i = 0; i < attributes.length; i += 2) {
      if (strings[attributes[i]] === "id") {
        return strings[attributes[i + 1]];
      }
    }
    return null;
  };
  const inside = (node) => {
    let inList = false;
    for (let n = node; n !== -1; n = nodes.parentIndex[n]) {
      inList ||= strings[nodes.nodeName[n]] === "OL";
      if (idOf(n) === sectionId) {
        return inList;
      }
    }
    return false;
  };
  return layout.nodeIndex
    .map((node, i) => [node, layout.text[i]])
    .filter(([node, text]) => text >= 0 && inside(node))
    .map(([, text]) => strings[text].trim());
}

test("hidden elements take no room although their classes set a display", async () => {
  const p = await openView("settings");
  const displays = await p.page.evaluate(() => {
    const display = (selector) => getComputedStyle(document.querySelector(selector)).display;
    return [
      display("#view-wizard"),
      display("#view-pair"),
      display("#settings-firewall"),
      display("#layout-apply-row"),
      display("#settings-health"),
      display("#view-settings"),
    ];
  });
  assert.deepEqual(displays, ["none", "none", "none", "none", "none", "flex"]);
});

test("palette, light scheme only, and the four font faces that load from fonts/", async () => {
  const p = await openView("settings");
  const sheet = await p.page.evaluate(async () => {
    const root = getComputedStyle(document.documentElement);
    const names = ["--bg", "--card", "--text", "--muted", "--accent", "--accent-dark", "--danger", "--border", "--success-bg", "--warn", "--warn-bg", "--radius", "--brand-grad", "--display"];
    const rules = Array.from(document.styleSheets[0].cssRules);
    const faces = rules
      .filter((rule) => rule instanceof CSSFontFaceRule)
      .map((rule) => [rule.style.getPropertyValue("font-family"), rule.style.getPropertyValue("font-weight"), rule.style.getPropertyValue("src")]);
    await document.fonts.load('500 16px "Schibsted Grotesk"');
    await document.fonts.load('700 16px "Schibsted Grotesk"');
    await document.fonts.load('400 16px "Source Sans 3"');
    await document.fonts.load('600 16px "Source Sans 3"');
    return {
      palette: Object.fromEntries(names.map((name) => [name, root.getPropertyValue(name).trim()])),
      scheme: root.colorScheme,
      media: rules.filter((rule) => rule instanceof CSSMediaRule).length,
      faces,
      loaded: Array.from(document.fonts, (face) => `${face.family} ${face.weight} ${face.status}`).sort(),
      body: [getComputedStyle(document.body).fontSize, getComputedStyle(document.body).lineHeight, getComputedStyle(document.body).fontFamily],
    };
  });
  assert.deepEqual(sheet.palette, {
    "--bg": "#F4F6FA",
    "--card": "#ffffff",
    "--text": "#1A1E28",
    "--muted": "#5C6B7A",
    "--accent": "#0D5EAF",
    "--accent-dark": "#0A4C8F",
    "--danger": "#b3261e",
    "--border": "#DCE3EE",
    "--success-bg": "#E8F0FC",
    "--warn": "#D98E04",
    "--warn-bg": "#FDF4E3",
    "--radius": "14px",
    "--brand-grad": "linear-gradient(170deg, #0D5EAF, #2050B8)",
    "--display": '"Schibsted Grotesk", "Segoe UI", system-ui, sans-serif',
  });
  assert.equal(sheet.scheme, "light");
  assert.equal(sheet.media, 0);
  assert.deepEqual(sheet.faces, [
    ['"Schibsted Grotesk"', "500", 'url("fonts/schibsted-500.woff2") format("woff2")'],
    ['"Schibsted Grotesk"', "700", 'url("fonts/schibsted-700.woff2") format("woff2")'],
    ['"Source Sans 3"', "400", 'url("fonts/sourcesans-400.woff2") format("woff2")'],
    ['"Source Sans 3"', "600", 'url("fonts/sourcesans-600.woff2") format("woff2")'],
  ]);
  assert.deepEqual(sheet.loaded, [
    "Schibsted Grotesk 500 loaded",
    "Schibsted Grotesk 700 loaded",
    "Source Sans 3 400 loaded",
    "Source Sans 3 600 loaded",
  ]);
  assert.deepEqual(sheet.body, ["15px", "21.75px", '"Source Sans 3", "Segoe UI", system-ui, sans-serif']);
});

test("a view is at most 520 px wide and centred, 20 px free on each side of a 560 px window", async () => {
  const p = await openView("pair");
  const box = await p.page.evaluate(() => {
    const view = document.getElementById("view-pair").getBoundingClientRect();
    const banner = document.querySelector("#view-pair .brand").getBoundingClientRect();
    return [view.left, view.width, banner.left, banner.width];
  });
  assert.deepEqual(box, [20, 520, 40, 480]);
});

test("a long status text stays on one line with an ellipsis; the banner keeps its height", async () => {
  const p = await openView("pair");
  const seen = await p.page.evaluate(() => {
    const banner = document.querySelector("#view-pair .brand");
    const status = document.getElementById("pair-status");
    document.getElementById("pair-server-name").textContent = "DESKTOP-4711";
    status.textContent = "Backing up 3 of 12";
    const before = banner.getBoundingClientRect().height;
    status.textContent = `Backing up ${"IMG_20260226_140400_".repeat(12)}.jpg …`;
    const after = banner.getBoundingClientRect().height;
    const line = status.parentElement;
    return {
      heights: [before === after, Math.round(line.getBoundingClientRect().height) < 30],
      cut: status.scrollWidth > status.clientWidth,
      overflow: getComputedStyle(status).textOverflow,
      nameWhole: document.getElementById("pair-server-name").scrollWidth <= document.getElementById("pair-server-name").clientWidth,
      pageWidth: document.documentElement.scrollWidth,
    };
  });
  assert.deepEqual(seen, { heights: [true, true], cut: true, overflow: "ellipsis", nameWhole: true, pageWidth: 560 });
});

test("a long target folder path wraps at any character instead of widening the page", async () => {
  const p = await openView("settings");
  const seen = await p.page.evaluate(() => {
    const path = document.getElementById("settings-folder-path");
    path.textContent = "C:\\Users\\anna\\Pictures\\Marvolin";
    const short = path.getBoundingClientRect().height;
    path.textContent = `C:\\${"Sehr_langer_Ordnername_ohne_Leerzeichen".repeat(6)}\\Marvolin`;
    return [
      path.getBoundingClientRect().height > 2 * short,
      document.documentElement.scrollWidth,
      document.getElementById("settings-open-folder").getBoundingClientRect().right <= 500,
    ];
  });
  assert.deepEqual(seen, [true, 560, true]);
});

test("a QR code of any size fills the 300 px box", async () => {
  const p = await openView("pair");
  const boxes = await p.page.evaluate(() => {
    const qrBox = document.getElementById("pair-qr");
    const sizes = ['width="37" height="37"', 'width="1200" height="600"', ""];
    return sizes.map((attributes) => {
      qrBox.innerHTML = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29" ${attributes}><rect width="7" height="7"/></svg>`;
      const svg = qrBox.querySelector("svg").getBoundingClientRect();
      const box = qrBox.getBoundingClientRect();
      return [box.width, box.height, svg.width, svg.height, svg.left - box.left, svg.top - box.top];
    });
  });
  const filled = [300, 300, 298, 298, 1, 1];
  assert.deepEqual(boxes, [filled, filled, filled]);
});

test("disabled buttons are drawn at 60 % and show no hover change", async () => {
  const p = await openView("settings");
  const read = () =>
    p.page.evaluate(() => {
      const style = getComputedStyle(document.getElementById("settings-save"));
      return [style.opacity, style.backgroundColor, style.cursor];
    });
  await p.page.hover("#settings-save");
  const enabledHover = await read();
  await p.page.mouse.move(0, 0);
  const enabled = await read();
  await p.page.evaluate(() => (document.getElementById("settings-save").disabled = true));
  const disabled = await read();
  await p.page.hover("#settings-save", { force: true });
  const disabledHover = await read();
  assert.deepEqual(enabled, ["1", "rgb(13, 94, 175)", "pointer"]);
  assert.deepEqual(enabledHover, ["1", "rgb(10, 76, 143)", "pointer"]);
  assert.deepEqual(disabled, ["0.6", "rgb(13, 94, 175)", "default"]);
  assert.deepEqual(disabledHover, disabled);
});

test("the badge per state: bare disc while starting or unpaired, icons, a 1 s pulse", async () => {
  const p = await openView("settings");
  const { badges, pulse } = await p.page.evaluate(() => {
    const badge = document.getElementById("settings-badge");
    const keyframes = Array.from(document.styleSheets[0].cssRules).find((rule) => rule instanceof CSSKeyframesRule && rule.name === "status-pulse");
    const pulse = Array.from(keyframes.cssRules, (frame) => [frame.keyText, frame.style.boxShadow]);
    const badges = ["starting", "unpaired", "ready", "receiving", "warning", "error"].map((state) => {
      badge.className = `status-badge is-${state}`;
      const disc = getComputedStyle(badge);
      const icon = getComputedStyle(badge, "::after").backgroundImage;
      const strokes = decodeURIComponent(icon).match(/stroke='#[0-9A-Fa-f]+'/g) ?? [];
      return [
        state,
        disc.backgroundColor,
        disc.width,
        disc.borderRadius,
        disc.animationName === "none" ? "still" : `${disc.animationName} ${disc.animationDuration} ${disc.animationTimingFunction} ${disc.animationIterationCount}`,
        icon === "none" ? "no icon" : strokes.join(" "),
      ];
    });
    return { badges, pulse };
  });
  assert.deepEqual(badges, [
    ["starting", "rgba(255, 255, 255, 0.28)", "18px", "50%", "still", "no icon"],
    ["unpaired", "rgba(255, 255, 255, 0.28)", "18px", "50%", "still", "no icon"],
    ["ready", "rgb(255, 255, 255)", "18px", "50%", "still", "stroke='#2FA84F'"],
    ["receiving", "rgb(255, 255, 255)", "18px", "50%", "status-pulse 1s ease-in-out infinite", "stroke='#266EC8'"],
    ["warning", "rgb(217, 142, 4)", "18px", "50%", "still", "stroke='#fff'"],
    ["error", "rgb(200, 48, 48)", "18px", "50%", "still", "stroke='#fff'"],
  ]);
  assert.deepEqual(pulse, [
    ["0%, 100%", "rgba(255, 255, 255, 0.55) 0px 0px 0px 0px"],
    ["50%", "rgba(255, 255, 255, 0) 0px 0px 0px 6px"],
  ]);
});

test("bars: file 6 px, whole run 10 px above it, re-sort 8 px; fills animate their width", async () => {
  const p = await openView("settings");
  const bars = await p.page.evaluate(() => {
    for (const id of ["settings-total", "settings-bar", "layout-progress"]) {
      document.getElementById(id).hidden = false;
    }
    const describe = (id) => {
      const bar = getComputedStyle(document.getElementById(id));
      const fill = getComputedStyle(document.getElementById(id).firstElementChild);
      return [bar.height, bar.marginTop, bar.overflow, fill.width, `${fill.transitionProperty} ${fill.transitionDuration} ${fill.transitionTimingFunction}`];
    };
    return [describe("settings-total"), describe("settings-bar"), describe("layout-progress")];
  });
  assert.deepEqual(bars, [
    ["10px", "8px", "hidden", "0px", "width 0.3s ease-out"],
    ["6px", "5px", "hidden", "0px", "width 0.3s ease-out"],
    ["8px", "10px", "hidden", "0px", "width 0.2s ease-out"],
  ]);
});

test("step lists count only shown items, and a done item shows a tick", async () => {
  const p = await openView("wizard");
  await p.page.evaluate(() => {
    for (const id of ["wizard-step-firewall", "wizard-step-2"]) {
      document.getElementById(id).hidden = false;
    }
  });
  assert.deepEqual(await drawnSteps(p, "wizard-step-firewall"), ["✓", "Target folder", "2", "Firewall", "3", "Phone"]);
  await p.page.evaluate(() => document.querySelectorAll(".win-only").forEach((item) => (item.hidden = true)));
  assert.deepEqual(await drawnSteps(p, "wizard-step-1"), ["1", "Target folder", "2", "Phone"]);
  assert.deepEqual(await drawnSteps(p, "wizard-step-2"), ["✓", "Target folder", "2", "Phone"]);
});
