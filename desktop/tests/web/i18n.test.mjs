// Page texts, the lookup t, the language switch and the date functions, run in the page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pageSuite } from "./harness.mjs";

const pages = pageSuite();
const stub = { "main.js": "" };
const open = () => pages.open({ stub, timezoneId: "Europe/Berlin" });

test("both tables hold the same 94 keys in the same order with the same placeholders", async () => {
  const p = await open();
  const tables = await p.page.evaluate(() => {
    const placeholders = (text) => (text.match(/\{[a-z_]+\}/g) ?? []).sort().join(" ");
    const describe = (table) => Object.entries(table).map(([key, text]) => [key, placeholders(text)]);
    const all = [...Object.entries(STRINGS.en), ...Object.entries(STRINGS.de)];
    return {
      languages: Object.keys(STRINGS),
      en: describe(STRINGS.en),
      de: describe(STRINGS.de),
      badKeys: Object.keys(STRINGS.en).filter((key) => !/^[a-z_]+(\.[a-z_]+)?$/.test(key)),
      undotted: Object.keys(STRINGS.en).filter((key) => !key.includes(".")).length,
      markup: [...new Set(all.filter(([, text]) => /[<>]/.test(text)).map(([key]) => key))],
      lineBreaks: [...new Set(all.filter(([, text]) => text.includes("\n")).map(([key]) => key))],
      empty: [...new Set(all.filter(([, text]) => text === "").map(([key]) => key))],
    };
  });
  assert.deepEqual(tables.languages, ["en", "de"]);
  assert.equal(tables.en.length, 94);
  assert.deepEqual(tables.de, tables.en);
  assert.deepEqual(tables.badKeys, []);
  assert.equal(tables.undotted, 11);
  assert.deepEqual(tables.markup, ["wizard.day_folders", "layout.month", "layout.day"]);
  assert.deepEqual(tables.lineBreaks, ["missing.confirm"]);
  assert.deepEqual(tables.empty, ["eta.unknown"]);
});

// Every row with placeholders or markup, every text made at run time, the firewall texts and
// the hints that state a requirement, then labels that the help quotes. The characters are easy
// to get wrong: quotation marks, apostrophes (some English rows keep the straight one), dashes,
// the separator dot, the two ellipsis positions, the paragraphs.
const ROWS = {
  "status.starting": ["Starting …", "Starte …"],
  "status.ready": ["Ready", "Bereit"],
  "status.unpaired": ["No phone connected yet", "Noch kein Handy verbunden"],
  "status.receiving": ["Backing up from {device} …", "Sichere von {device} …"],
  "status.receiving_file": ["Backing up {file} …", "Sichere {file} …"],
  "status.receiving_queue": ["Backing up {index} of {total}{eta}", "Sichere {index} von {total}{eta}"],
  "status.error": ["Error: {message}", "Fehler: {message}"],
  "eta.unknown": ["", ""],
  "eta.under_minute": [" · under a minute left", " · noch unter einer Minute"],
  "eta.minutes": [" · about {min} min left", " · noch etwa {min} Min."],
  "eta.hours": [" · about {h} h {min} min left", " · noch etwa {h} Std. {min} Min."],
  error: ["Error: {message}", "Fehler: {message}"],
  "qr.unavailable": ["No code available: {message}", "Kein Code verfügbar: {message}"],
  "qr.copied": ["Copied – now send it to the phone", "Kopiert – jetzt ans Handy schicken"],
  paired: [
    "✓ “{name}” is now connected. The first backup starts on the phone – it is faster while charging.",
    "✓ „{name}“ ist jetzt verbunden. Die erste Sicherung startet auf dem Handy – am Ladekabel geht es schneller.",
  ],
  "firewall.title": ["Let the phone reach this PC", "Das Handy zu diesem PC durchlassen"],
  "firewall.hint": [
    "Windows Firewall blocks incoming connections until Marvolin is allowed through. “Allow” adds that rule – Windows asks once for administrator permission. The rule applies to Marvolin only; every connection is still checked against the phone’s key.",
    "Die Windows-Firewall blockiert eingehende Verbindungen, bis Marvolin freigegeben ist. „Erlauben“ legt diese Regel an – Windows fragt dafür einmal nach Administrator-Rechten. Die Regel gilt nur für Marvolin; jede Verbindung wird weiterhin am Schlüssel des Handys geprüft.",
  ],
  "firewall.allow": ["Allow", "Erlauben"],
  "firewall.skip": ["Skip", "Überspringen"],
  "firewall.skip_hint": [
    "If you skip, Windows shows its own firewall prompt when the server starts – choose “Allow access” there.",
    "Beim Überspringen zeigt Windows beim Serverstart seine eigene Firewall-Abfrage – dort „Zugriff zulassen“ wählen.",
  ],
  "firewall.working": ["Waiting for Windows …", "Warte auf Windows …"],
  "firewall.blocked": [
    "Windows Firewall is blocking incoming connections – the phone cannot reach this PC.",
    "Die Windows-Firewall blockiert eingehende Verbindungen – das Handy erreicht diesen PC nicht.",
  ],
  "firewall.still_blocked": ["Still blocked – please try again.", "Weiterhin blockiert – bitte noch einmal versuchen."],
  "layout.month": ["Per month – <code>2026/2026-02/</code>", "Pro Monat – <code>2026/2026-02/</code>"],
  "layout.day": ["Per capture day – <code>2026/2026-02-26/</code>", "Pro Aufnahmetag – <code>2026/2026-02-26/</code>"],
  "layout.working": ["Re-sorting …", "Sortiere um …"],
  "layout.progress": ["Re-sorting … {done} of {total} files", "Sortiere um … {done} von {total} Dateien"],
  "layout.result": [
    "Done: {moved} moved, {unchanged} already in place, {missing} no longer at the old location",
    "Fertig: {moved} verschoben, {unchanged} schon richtig, {missing} nicht mehr am alten Ort",
  ],
  "layout.elsewhere": [
    ", {elsewhere} stay in an earlier target folder",
    ", {elsewhere} bleiben in einem früheren Zielordner",
  ],
  "layout.errors": [", {errors} errors", ", {errors} Fehler"],
  "devices.none": ["No devices connected yet.", "Noch keine Geräte verbunden."],
  "devices.meta": [" → folder “{folder}” · connected {date}", " → Ordner „{folder}“ · verbunden {date}"],
  "devices.last_seen": [" · last backup {date}", " · zuletzt gesichert {date}"],
  "devices.remove": ["Remove", "Entfernen"],
  "devices.remove_confirm": [
    "Disconnect “{name}”? Photos that are already backed up stay on this PC. The phone backs up again once you connect it anew.",
    "„{name}“ trennen? Bereits gesicherte Fotos bleiben auf diesem PC. Das Handy sichert wieder, sobald du es neu verbindest.",
  ],
  "missing.button": ["Back up missing files again…", "Fehlende Dateien erneut sichern…"],
  "missing.ok": ["Back up again", "Erneut sichern"],
  "missing.none": [
    "Nothing is missing: every backed-up file is still on this PC.",
    "Es fehlt nichts: Alle gesicherten Dateien sind noch auf diesem PC.",
  ],
  "missing.none_reachable": [
    "Nothing is missing on the drives that are reachable.",
    "Auf den erreichbaren Laufwerken fehlt nichts.",
  ],
  "missing.unreachable": [
    "{count} files are on a drive that isn't reachable right now; they stay as they are.",
    "{count} Dateien liegen auf einem Laufwerk, das gerade nicht erreichbar ist; sie bleiben, wie sie sind.",
  ],
  "missing.confirm": [
    "{count} backed-up files are no longer on this PC (deleted or moved elsewhere).\n\nThe phone will send them again with the next backup, as far as it still has them. Files you deleted on purpose come back too.\n\nContinue?",
    "{count} gesicherte Dateien sind nicht mehr auf diesem PC (gelöscht oder woandershin verschoben).\n\nDas Handy schickt sie bei der nächsten Sicherung erneut, soweit es sie noch hat. Auch absichtlich gelöschte Dateien kommen dann zurück.\n\nFortfahren?",
  ],
  "missing.done": [
    "Done: the phone sends {count} files again with the next backup.",
    "Erledigt: Das Handy schickt {count} Dateien bei der nächsten Sicherung erneut.",
  ],
  "health.duplicate_install": [
    "Marvolin is installed twice on this PC. Both copies start with Windows and get in each other's way: uninstall one of them.",
    "Marvolin ist zweimal auf diesem PC installiert. Beide starten mit Windows und kommen sich in die Quere: Deinstalliere eine davon.",
  ],
  "health.autostart_off": [
    "Marvolin doesn't start with Windows. Until someone opens it, the phone can't reach this PC.",
    "Marvolin startet nicht mit Windows. Bis es jemand öffnet, erreicht das Handy diesen PC nicht.",
  ],
  "health.third_party_firewall": [
    "{name} is protecting this PC with its own firewall. If the phone doesn't find the PC, allow Marvolin there.",
    "{name} schützt diesen PC mit einer eigenen Firewall. Findet das Handy den PC nicht, erlaube Marvolin dort.",
  ],
  "settings.saved": [
    "Saved – the server is now running with the new settings.",
    "Gespeichert – der Server läuft jetzt mit den neuen Einstellungen.",
  ],
  "settings.last_run": [
    "Last backup: {when} · {count} new files from “{device}”",
    "Zuletzt: {when} · {count} neue Dateien von „{device}“",
  ],
  "settings.last_run_one": [
    "Last backup: {when} · 1 new file from “{device}”",
    "Zuletzt: {when} · 1 neue Datei von „{device}“",
  ],
  cancel: ["Cancel", "Abbrechen"],
  help: ["Help", "Hilfe"],
  "wizard.pick_title": ["Choose target folder", "Zielordner wählen"],
  "wizard.day_folders": [
    "One folder per capture day (<code>2026/2026-02-26</code>) instead of per month (<code>2026/2026-02</code>)",
    "Ein Ordner pro Aufnahmetag (<code>2026/2026-02-26</code>) statt pro Monat (<code>2026/2026-02</code>)",
  ],
  "target.onedrive": [
    "This folder is in OneDrive: the photos would also be uploaded to the cloud, and the free OneDrive storage (5 GB) fills up quickly.",
    "Dieser Ordner liegt in OneDrive: Die Fotos würden zusätzlich in die Cloud hochgeladen, und der kostenlose OneDrive-Speicher (5 GB) ist schnell voll.",
  ],
  "wizard.connect_hint": [
    "On the phone: open Marvolin, tap “Connect PC” and scan this code. No app on the phone yet? Scan the code with the phone’s camera instead, it takes you to the install page. Both devices must be on your home network (phone on Wi-Fi; a PC wired to the same router is fine).",
    "Am Handy: Marvolin öffnen, „PC verbinden“ antippen und diesen Code scannen. Noch keine App auf dem Handy? Dann den Code mit der Handy-Kamera scannen, er führt zur Installationsseite. Beide Geräte müssen im Heimnetz sein (Handy im WLAN; ein PC per Kabel am selben Router ist okay).",
  ],
  "pair.hint": [
    "On the phone: open Marvolin, tap “Connect PC” and scan this code. No app on the phone yet? Scan the code with the phone’s camera instead, it takes you to the install page. The phone needs Android 10 or newer.",
    "Am Handy: Marvolin öffnen, „PC verbinden“ antippen und diesen Code scannen. Noch keine App auf dem Handy? Dann den Code mit der Handy-Kamera scannen, er führt zur Installationsseite. Das Handy braucht Android 10 oder neuer.",
  ],
  "wizard.pick": ["Choose folder…", "Ordner wählen…"],
  "devices.connect": ["Connect a phone…", "Handy verbinden…"],
  "pair.help": ["Connecting doesn't work?", "Verbinden klappt nicht?"],
  logs: ["Log folder", "Log-Ordner"],
  "logs.title": ["Logs for troubleshooting", "Protokolle zur Fehlersuche"],
  "layout.apply": ["Apply and re-sort", "Übernehmen und umsortieren"],
  "devices.title": ["Connected devices", "Verbundene Geräte"],
  "steps.firewall": ["Firewall", "Firewall"],
  save: ["Save", "Speichern"],
};

test("rows are exactly as the program shows them, in both languages", async () => {
  const p = await open();
  const actual = await p.page.evaluate(
    (keys) => Object.fromEntries(keys.map((key) => [key, [STRINGS.en[key], STRINGS.de[key]]])),
    Object.keys(ROWS)
  );
  assert.deepEqual(actual, ROWS);
});

test("t: lookup order, literal values, placeholders left or ignored, values filled in turn", async () => {
  const p = await open();
  const cases = await p.page.evaluate(() => {
    STRINGS.en["only.english"] = "English only";
    const english = [
      t("missing.done"),
      t("settings.last_run_one", { when: "today", count: 1, device: "Pixel" }),
      t("constructor"),
      t("no.such.key", { key: "x" }),
      t("status.error", { message: "$& $1 $' <b>bold</b>" }),
      t("layout.progress", { done: 12345, total: 100000 }),
      t("{a}|{b}", { a: "{b}", b: "B" }),
      t("eta.minutes", { min: 3, extra: "ignored" }),
      t("status.receiving_queue", { index: 2, total: 5, eta: t("eta.unknown") }),
    ];
    applyLanguage("de");
    const german = [t("eta.unknown"), t("only.english"), t("__proto__"), t("status.receiving_queue", { index: 2, total: 5, eta: t("eta.unknown") })];
    return { english, german };
  });
  assert.deepEqual(cases.english, [
    "Done: the phone sends {count} files again with the next backup.",
    "Last backup: today · 1 new file from “Pixel”",
    "constructor",
    "no.such.key",
    "Error: $& $1 $' <b>bold</b>",
    "Re-sorting … 12345 of 100000 files",
    "B|B",
    " · about 3 min left",
    "Backing up 2 of 5",
  ]);
  assert.deepEqual(cases.german, ["", "English only", "__proto__", "Sichere 2 von 5"]);
});

test("applyLanguage: de, or English for any other code; every marked element takes its row", async () => {
  const p = await open();
  const outcome = await p.page.evaluate(() => {
    // Each marked element against the row of the language expected for the code.
    const readAll = (expected) => {
      const row = (e, attribute) => STRINGS[expected][e.getAttribute(attribute)];
      const mismatches = (attribute, read) =>
        Array.from(document.querySelectorAll(`[${attribute}]`))
          .filter((e) => read(e) !== row(e, attribute))
          .map((e) => `${attribute}=${e.getAttribute(attribute)}: ${read(e)}`);
      return {
        lang: document.documentElement.lang,
        LANG,
        marked: document.querySelectorAll("[data-i18n], [data-i18n-html], [data-i18n-title], [data-i18n-label]").length,
        mismatches: [
          ...mismatches("data-i18n", (e) => e.textContent),
          ...mismatches("data-i18n-html", (e) => e.innerHTML),
          ...mismatches("data-i18n-title", (e) => e.title),
          ...mismatches("data-i18n-label", (e) => e.getAttribute("aria-label")),
        ],
      };
    };
    const placeholders = new Map(Array.from(document.querySelectorAll("[data-i18n]"), (e) => [e, e.textContent]));
    const runs = {};
    for (const code of ["de", "de-DE", "fr", "", undefined, "en"]) {
      applyLanguage(code);
      runs[String(code)] = readAll(code === "de" ? "de" : "en");
    }
    applyLanguage("en");
    const changedInEnglish = Array.from(placeholders).filter(([e, before]) => e.textContent !== before).length;
    const logs = document.getElementById("settings-open-logs");
    return {
      runs,
      changedInEnglish,
      codes: Array.from(document.querySelectorAll("[data-i18n-html] code"), (c) => c.textContent),
      logs: [logs.textContent, logs.title],
      qrLabel: document.getElementById("pair-qr").getAttribute("aria-label"),
    };
  });
  for (const [code, run] of Object.entries(outcome.runs)) {
    const expected = code === "de" ? "de" : "en";
    assert.deepEqual([run.lang, run.LANG, run.mismatches], [expected, expected, []], `code ${JSON.stringify(code)}`);
    assert.ok(run.marked > 70);
  }
  // The document's own English placeholders differ from the table for some rows.
  assert.ok(outcome.changedInEnglish > 0);
  assert.deepEqual(outcome.codes, ["2026/2026-02-26", "2026/2026-02", "2026/2026-02/", "2026/2026-02-26/"]);
  assert.deepEqual(outcome.logs, ["Log folder", "Logs for troubleshooting"]);
  assert.equal(outcome.qrLabel, "QR code for connecting");
});

test("a markup row set as text shows its angle brackets as characters", async () => {
  const p = await open();
  const shown = await p.page.evaluate(() => {
    const element = document.createElement("span");
    element.setAttribute("data-i18n", "layout.month");
    document.body.append(element);
    applyLanguage("en");
    return [element.textContent, element.children.length];
  });
  assert.deepEqual(shown, ["Per month – <code>2026/2026-02/</code>", 0]);
});

test("dates and grouped counts follow the page language in the local time zone", async () => {
  const p = await open();
  const formatted = await p.page.evaluate(() => {
    const run = () => [
      dateLocale(),
      formatDate("2026-02-26T14:04:00Z"),
      formatDate("2026-02-26T15:04:00.123456789+01:00"),
      (12345).toLocaleString(dateLocale()),
    ];
    applyLanguage("en");
    const en = run();
    applyLanguage("de");
    const de = run();
    const unreadable = ["yesterday", "", "2026-02-30T10:00:00Z", "2026-02-26", "12"].map(formatDate);
    return { en, de, unreadable };
  });
  assert.deepEqual(formatted.en, ["en-US", "Feb 26, 2026, 3:04 PM", "Feb 26, 2026, 3:04 PM", "12,345"]);
  assert.deepEqual(formatted.de, ["de-DE", "26.02.2026, 15:04", "26.02.2026, 15:04", "12.345"]);
  assert.deepEqual(formatted.unreadable, ["yesterday", "", "2026-02-30T10:00:00Z", "2026-02-26", "12"]);
});
