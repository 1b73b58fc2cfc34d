// Page texts in English and German, and the page language. A plain script that shares the
// page's global scope with main.js, which loads after it and uses t, applyLanguage,
// dateLocale and formatDate. Every text a view shows comes from STRINGS through t.

// Both languages hold the same keys in the same order and the same {placeholders}.
const STRINGS = {
  en: {
    "wizard.title": "Welcome to Marvolin",
    "wizard.subtitle": "A few steps – then everything runs by itself.",
    "wizard.where": "Where should the photos go?",
    "wizard.where_hint": "All photos and videos from the phone land in this folder, sorted by device, year and month. Nothing is ever deleted from this PC.",
    "wizard.target": "Target folder",
    "wizard.pick": "Choose folder…",
    "wizard.pick_title": "Choose target folder",
    "wizard.server_name": "Name of this PC (the phone shows it)",
    "wizard.day_folders": "One folder per capture day (<code>2026/2026-02-26</code>) instead of per month (<code>2026/2026-02</code>)",
    "wizard.day_folders_hint": "Useful for very large collections. You can change this later in the settings; files already backed up are then re-sorted.",
    "wizard.connect": "Connect your phone",
    "wizard.connect_hint": "On the phone: open Marvolin, tap “Connect PC” and scan this code. No app on the phone yet? Scan the code with the phone’s camera instead, it takes you to the install page. Both devices must be on your home network (phone on Wi-Fi; a PC wired to the same router is fine).",
    "wizard.later": "Later",
    "wizard.background_hint": "Marvolin then runs in the background – you find it in the notification area at the bottom right.",

    "steps.target": "Target folder",
    "steps.firewall": "Firewall",
    "steps.phone": "Phone",

    "target.onedrive": "This folder is in OneDrive: the photos would also be uploaded to the cloud, and the free OneDrive storage (5 GB) fills up quickly.",

    "firewall.title": "Let the phone reach this PC",
    "firewall.hint": "Windows Firewall blocks incoming connections until Marvolin is allowed through. “Allow” adds that rule – Windows asks once for administrator permission. The rule applies to Marvolin only; every connection is still checked against the phone’s key.",
    "firewall.allow": "Allow",
    "firewall.skip": "Skip",
    "firewall.skip_hint": "If you skip, Windows shows its own firewall prompt when the server starts – choose “Allow access” there.",
    "firewall.working": "Waiting for Windows …",
    "firewall.blocked": "Windows Firewall is blocking incoming connections – the phone cannot reach this PC.",
    "firewall.still_blocked": "Still blocked – please try again.",

    "qr.label": "QR code for connecting",
    "qr.fallback": "Send the link instead",
    "qr.fallback_hint": "Copy the link and send it to the phone by e-mail or messenger. Tapping it there opens the app and connects – nothing to type.",
    "qr.copy": "Copy link",
    "qr.copied": "Copied – now send it to the phone",
    "qr.unavailable": "No code available: {message}",

    "pair.title": "Connect a new device",
    "pair.hint": "On the phone: open Marvolin, tap “Connect PC” and scan this code. No app on the phone yet? Scan the code with the phone’s camera instead, it takes you to the install page. The phone needs Android 10 or newer.",
    "pair.background_hint": "Closing only closes this window: Marvolin keeps running in the notification area, also during a backup. Only the PC has to stay on.",
    "pair.help": "Connecting doesn't work?",

    "settings.title": "Settings",
    "settings.this_pc": "This PC:",
    "settings.folder": "Photos go to",
    "settings.move_hint": "Files already backed up stay where they are; new backups go to the new folder.",
    "settings.saved": "Saved – the server is now running with the new settings.",
    "settings.last_run": "Last backup: {when} · {count} new files from “{device}”",
    "settings.last_run_one": "Last backup: {when} · 1 new file from “{device}”",

    "layout.title": "Folder structure",
    "layout.month": "Per month – <code>2026/2026-02/</code>",
    "layout.day": "Per capture day – <code>2026/2026-02-26/</code>",
    "layout.hint": "After a switch, files already backed up are moved into the new structure – never deleted.",
    "layout.working": "Re-sorting …",
    "layout.apply": "Apply and re-sort",
    "layout.progress": "Re-sorting … {done} of {total} files",
    "layout.result": "Done: {moved} moved, {unchanged} already in place, {missing} no longer at the old location",
    "layout.elsewhere": ", {elsewhere} stay in an earlier target folder",
    "layout.errors": ", {errors} errors",

    "devices.title": "Connected devices",
    "devices.none": "No devices connected yet.",
    "devices.meta": " → folder “{folder}” · connected {date}",
    "devices.last_seen": " · last backup {date}",
    "devices.remove": "Remove",
    "devices.remove_confirm": "Disconnect “{name}”? Photos that are already backed up stay on this PC. The phone backs up again once you connect it anew.",
    "devices.hint": "Removing only disconnects the phone – backed-up files stay untouched.",
    "devices.connect": "Connect a phone…",

    "missing.button": "Back up missing files again…",
    "missing.ok": "Back up again",
    "missing.none": "Nothing is missing: every backed-up file is still on this PC.",
    "missing.none_reachable": "Nothing is missing on the drives that are reachable.",
    "missing.unreachable": "{count} files are on a drive that isn't reachable right now; they stay as they are.",
    "missing.confirm": "{count} backed-up files are no longer on this PC (deleted or moved elsewhere).\n\nThe phone will send them again with the next backup, as far as it still has them. Files you deleted on purpose come back too.\n\nContinue?",
    "missing.done": "Done: the phone sends {count} files again with the next backup.",

    "health.duplicate_install": "Marvolin is installed twice on this PC. Both copies start with Windows and get in each other's way: uninstall one of them.",
    "health.autostart_off": "Marvolin doesn't start with Windows. Until someone opens it, the phone can't reach this PC.",
    "health.third_party_firewall": "{name} is protecting this PC with its own firewall. If the phone doesn't find the PC, allow Marvolin there.",

    "status.starting": "Starting …",
    "status.ready": "Ready",
    "status.unpaired": "No phone connected yet",
    "status.receiving": "Backing up from {device} …",
    "status.receiving_file": "Backing up {file} …",
    "status.receiving_queue": "Backing up {index} of {total}{eta}",
    "status.error": "Error: {message}",

    "eta.unknown": "",
    "eta.under_minute": " · under a minute left",
    "eta.minutes": " · about {min} min left",
    "eta.hours": " · about {h} h {min} min left",

    "logs.title": "Logs for troubleshooting",

    "advanced": "Advanced",
    "cancel": "Cancel",
    "close": "Close",
    "done": "Done",
    "error": "Error: {message}",
    "help": "Help",
    "logs": "Log folder",
    "next": "Next",
    "open_folder": "Open folder",
    "paired": "✓ “{name}” is now connected. The first backup starts on the phone – it is faster while charging.",
    "save": "Save",
  },
  de: {
    "wizard.title": "Willkommen bei Marvolin",
    "wizard.subtitle": "Ein paar Schritte – danach läuft alles von selbst.",
    "wizard.where": "Wohin sollen die Fotos?",
    "wizard.where_hint": "Alle Fotos und Videos vom Handy landen in diesem Ordner, sortiert nach Gerät, Jahr und Monat. Auf diesem PC wird nie etwas gelöscht.",
    "wizard.target": "Zielordner",
    "wizard.pick": "Ordner wählen…",
    "wizard.pick_title": "Zielordner wählen",
    "wizard.server_name": "Name dieses PCs (so zeigt ihn das Handy an)",
    "wizard.day_folders": "Ein Ordner pro Aufnahmetag (<code>2026/2026-02-26</code>) statt pro Monat (<code>2026/2026-02</code>)",
    "wizard.day_folders_hint": "Praktisch bei sehr großen Sammlungen. Du kannst das später in den Einstellungen ändern; bereits gesicherte Dateien werden dann umsortiert.",
    "wizard.connect": "Handy verbinden",
    "wizard.connect_hint": "Am Handy: Marvolin öffnen, „PC verbinden“ antippen und diesen Code scannen. Noch keine App auf dem Handy? Dann den Code mit der Handy-Kamera scannen, er führt zur Installationsseite. Beide Geräte müssen im Heimnetz sein (Handy im WLAN; ein PC per Kabel am selben Router ist okay).",
    "wizard.later": "Später",
    "wizard.background_hint": "Marvolin läuft danach im Hintergrund – du findest es im Infobereich unten rechts.",

    "steps.target": "Zielordner",
    "steps.firewall": "Firewall",
    "steps.phone": "Handy",

    "target.onedrive": "Dieser Ordner liegt in OneDrive: Die Fotos würden zusätzlich in die Cloud hochgeladen, und der kostenlose OneDrive-Speicher (5 GB) ist schnell voll.",

    "firewall.title": "Das Handy zu diesem PC durchlassen",
    "firewall.hint": "Die Windows-Firewall blockiert eingehende Verbindungen, bis Marvolin freigegeben ist. „Erlauben“ legt diese Regel an – Windows fragt dafür einmal nach Administrator-Rechten. Die Regel gilt nur für Marvolin; jede Verbindung wird weiterhin am Schlüssel des Handys geprüft.",
    "firewall.allow": "Erlauben",
    "firewall.skip": "Überspringen",
    "firewall.skip_hint": "Beim Überspringen zeigt Windows beim Serverstart seine eigene Firewall-Abfrage – dort „Zugriff zulassen“ wählen.",
    "firewall.working": "Warte auf Windows …",
    "firewall.blocked": "Die Windows-Firewall blockiert eingehende Verbindungen – das Handy erreicht diesen PC nicht.",
    "firewall.still_blocked": "Weiterhin blockiert – bitte noch einmal versuchen.",

    "qr.label": "QR-Code zum Verbinden",
    "qr.fallback": "Stattdessen den Link schicken",
    "qr.fallback_hint": "Link kopieren und per E-Mail oder Messenger ans Handy schicken. Antippen öffnet dort die App und verbindet – ohne Abtippen.",
    "qr.copy": "Link kopieren",
    "qr.copied": "Kopiert – jetzt ans Handy schicken",
    "qr.unavailable": "Kein Code verfügbar: {message}",

    "pair.title": "Neues Gerät verbinden",
    "pair.hint": "Am Handy: Marvolin öffnen, „PC verbinden“ antippen und diesen Code scannen. Noch keine App auf dem Handy? Dann den Code mit der Handy-Kamera scannen, er führt zur Installationsseite. Das Handy braucht Android 10 oder neuer.",
    "pair.background_hint": "Schließen schließt nur dieses Fenster: Marvolin läuft im Infobereich weiter, auch während einer Sicherung. Nur der PC muss eingeschaltet bleiben.",
    "pair.help": "Verbinden klappt nicht?",

    "settings.title": "Einstellungen",
    "settings.this_pc": "Dieser PC:",
    "settings.folder": "Fotos landen in",
    "settings.move_hint": "Bereits gesicherte Dateien bleiben, wo sie sind; neue Sicherungen landen im neuen Ordner.",
    "settings.saved": "Gespeichert – der Server läuft jetzt mit den neuen Einstellungen.",
    "settings.last_run": "Zuletzt: {when} · {count} neue Dateien von „{device}“",
    "settings.last_run_one": "Zuletzt: {when} · 1 neue Datei von „{device}“",

    "layout.title": "Ordnerstruktur",
    "layout.month": "Pro Monat – <code>2026/2026-02/</code>",
    "layout.day": "Pro Aufnahmetag – <code>2026/2026-02-26/</code>",
    "layout.hint": "Nach einem Wechsel werden bereits gesicherte Dateien in die neue Struktur verschoben – nie gelöscht.",
    "layout.working": "Sortiere um …",
    "layout.apply": "Übernehmen und umsortieren",
    "layout.progress": "Sortiere um … {done} von {total} Dateien",
    "layout.result": "Fertig: {moved} verschoben, {unchanged} schon richtig, {missing} nicht mehr am alten Ort",
    "layout.elsewhere": ", {elsewhere} bleiben in einem früheren Zielordner",
    "layout.errors": ", {errors} Fehler",

    "devices.title": "Verbundene Geräte",
    "devices.none": "Noch keine Geräte verbunden.",
    "devices.meta": " → Ordner „{folder}“ · verbunden {date}",
    "devices.last_seen": " · zuletzt gesichert {date}",
    "devices.remove": "Entfernen",
    "devices.remove_confirm": "„{name}“ trennen? Bereits gesicherte Fotos bleiben auf diesem PC. Das Handy sichert wieder, sobald du es neu verbindest.",
    "devices.hint": "Entfernen trennt nur die Verbindung – gesicherte Dateien bleiben unangetastet.",
    "devices.connect": "Handy verbinden…",

    "missing.button": "Fehlende Dateien erneut sichern…",
    "missing.ok": "Erneut sichern",
    "missing.none": "Es fehlt nichts: Alle gesicherten Dateien sind noch auf diesem PC.",
    "missing.none_reachable": "Auf den erreichbaren Laufwerken fehlt nichts.",
    "missing.unreachable": "{count} Dateien liegen auf einem Laufwerk, das gerade nicht erreichbar ist; sie bleiben, wie sie sind.",
    "missing.confirm": "{count} gesicherte Dateien sind nicht mehr auf diesem PC (gelöscht oder woandershin verschoben).\n\nDas Handy schickt sie bei der nächsten Sicherung erneut, soweit es sie noch hat. Auch absichtlich gelöschte Dateien kommen dann zurück.\n\nFortfahren?",
    "missing.done": "Erledigt: Das Handy schickt {count} Dateien bei der nächsten Sicherung erneut.",

    "health.duplicate_install": "Marvolin ist zweimal auf diesem PC installiert. Beide starten mit Windows und kommen sich in die Quere: Deinstalliere eine davon.",
    "health.autostart_off": "Marvolin startet nicht mit Windows. Bis es jemand öffnet, erreicht das Handy diesen PC nicht.",
    "health.third_party_firewall": "{name} schützt diesen PC mit einer eigenen Firewall. Findet das Handy den PC nicht, erlaube Marvolin dort.",

    "status.starting": "Starte …",
    "status.ready": "Bereit",
    "status.unpaired": "Noch kein Handy verbunden",
    "status.receiving": "Sichere von {device} …",
    "status.receiving_file": "Sichere {file} …",
    "status.receiving_queue": "Sichere {index} von {total}{eta}",
    "status.error": "Fehler: {message}",

    "eta.unknown": "",
    "eta.under_minute": " · noch unter einer Minute",
    "eta.minutes": " · noch etwa {min} Min.",
    "eta.hours": " · noch etwa {h} Std. {min} Min.",

    "logs.title": "Protokolle zur Fehlersuche",

    "advanced": "Erweitert",
    "cancel": "Abbrechen",
    "close": "Schließen",
    "done": "Fertig",
    "error": "Fehler: {message}",
    "help": "Hilfe",
    "logs": "Log-Ordner",
    "next": "Weiter",
    "open_folder": "Ordner öffnen",
    "paired": "✓ „{name}“ ist jetzt verbunden. Die erste Sicherung startet auf dem Handy – am Ladekabel geht es schneller.",
    "save": "Speichern",
  },
};

let LANG = "en";

function hasText(table, key) {
  return Object.prototype.hasOwnProperty.call(table, key);
}

// The text of a key in the page language, else in English, else the key itself. Values fill
// their {name} placeholders one after another, each in the text the earlier ones left, and go
// in literally (split/join, so "$&" in a value is no replacement pattern).
function t(key, vars) {
  let text = key;
  if (hasText(STRINGS[LANG], key)) {
    text = STRINGS[LANG][key];
  } else if (hasText(STRINGS.en, key)) {
    text = STRINGS.en[key];
  }
  if (vars) {
    for (const name of Object.keys(vars)) {
      text = text.split(`{${name}}`).join(String(vars[name]));
    }
  }
  return text;
}

// Fixes the page language once and translates the marked elements: texts, the three markup
// rows, tooltips and accessible names, each pass over the whole document in order.
function applyLanguage(code) {
  LANG = typeof code === "string" && hasText(STRINGS, code) ? code : "en";
  document.documentElement.lang = LANG;
  for (const element of document.querySelectorAll("[data-i18n]")) {
    element.textContent = t(element.getAttribute("data-i18n"));
  }
  for (const element of document.querySelectorAll("[data-i18n-html]")) {
    element.innerHTML = t(element.getAttribute("data-i18n-html"));
  }
  for (const element of document.querySelectorAll("[data-i18n-title]")) {
    element.setAttribute("title", t(element.getAttribute("data-i18n-title")));
  }
  for (const element of document.querySelectorAll("[data-i18n-label]")) {
    element.setAttribute("aria-label", t(element.getAttribute("data-i18n-label")));
  }
}

// Dates follow the page language, not the system's display language.
function dateLocale() {
  return LANG === "de" ? "de-DE" : "en-US";
}

const RFC3339 = /^(\d{4}-\d{2}-\d{2})[Tt ](\d{2}:\d{2}:\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

// An RFC 3339 date-time as local date (medium) and time (short); other text comes back as is.
function formatDate(rfc3339) {
  const parts = typeof rfc3339 === "string" ? RFC3339.exec(rfc3339) : null;
  if (!parts) {
    return rfc3339;
  }
  const [, day, time, fraction = "", zone] = parts;
  const [year, month, dayOfMonth] = day.split("-").map(Number);
  // The date parser would carry a 30 February into March.
  const calendarDay = new Date(Date.UTC(year, month - 1, dayOfMonth)).getUTCDate();
  const date = new Date(`${day}T${time}${fraction.slice(0, 4)}${zone.toUpperCase()}`);
  if (calendarDay !== dayOfMonth || Number.isNaN(date.getTime())) {
    return rfc3339;
  }
  return date.toLocaleString(dateLocale(), { dateStyle: "medium", timeStyle: "short" });
}
