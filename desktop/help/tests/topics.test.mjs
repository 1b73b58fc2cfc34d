// The topic tree as the two generated pages show it: every topic's id in page order, its title
// in English and German, and its answers with their labels in both languages and their targets.
// A typo in any title or label, a lost answer or a wrong target fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildPages } from '../generate.mjs';
import { fonts } from './fonts.mjs';

// [id, English title, German title, [[English label, German label, target], …]]
const TOPICS = [
  ["start", "How can we help?", "Wobei können wir helfen?", [
    ["Setting up Marvolin", "Marvolin einrichten", "setup"],
    ["The phone can't find the PC", "Das Handy findet den PC nicht", "pc-not-found"],
    ["Backups don't happen (any more)", "Es wird nicht (mehr) gesichert", "not-backing-up"],
    ["Where are my photos?", "Wo sind meine Bilder?", "where-photos"],
    ["My photos are there, but something is missing",
      "Meine Fotos sind da, aber es fehlt noch etwas", "something-missing"],
    ["Back up WhatsApp, Telegram, screenshots and more",
      "WhatsApp, Telegram, Screenshots und mehr sichern", "sources"],
    ["Marvolin on the PC shows a yellow or red sign",
      "Marvolin am PC zeigt ein gelbes oder rotes Zeichen", "pc-warning"],
    ["New phone, new PC or new router", "Neues Handy, neuer PC oder neuer Router", "changes"],
  ]],
  ["setup", "Setting up Marvolin", "Marvolin einrichten", [
    ["Nothing is installed yet", "Ich habe noch nichts installiert", "setup-fresh"],
    ["The phone app is there, nothing on the PC yet",
      "Die Handy-App ist da, am PC noch nichts", "setup-phone-first"],
    ["Both are installed, but connecting doesn't work",
      "Beides ist installiert, aber das Verbinden klappt nicht", "scan-problems"],
    ["Store or installer? / Windows warns me during installation",
      "Store oder Installer? / Windows warnt beim Installieren", "smartscreen"],
    ["Google Play says “not compatible”", "Google Play sagt „nicht kompatibel“", "not-compatible"],
    ["I don't have a Windows PC", "Ich habe keinen Windows-PC", "no-windows"],
  ]],
  ["setup-fresh", "Set up in two minutes", "Einrichten in zwei Minuten", [
    ["Something goes wrong when scanning", "Beim Scannen klappt etwas nicht", "scan-problems"],
    ["How long does the first backup take?", "Wie lange dauert die erste Sicherung?", "first-backup"],
  ]],
  ["setup-phone-first",
    "The phone app needs its partner on the PC",
    "Die Handy-App braucht ihr Gegenstück am PC", [
    ["I don't have a Windows PC", "Ich habe keinen Windows-PC", "no-windows"],
    ["Something goes wrong when scanning", "Beim Scannen klappt etwas nicht", "scan-problems"],
  ]],
  ["first-backup", "The first backup", "Die erste Sicherung", []],
  ["scan-problems", "Connecting doesn't work", "Beim Verbinden klappt etwas nicht", [
    ["The camera opens a web page", "Die Kamera öffnet eine Webseite", "scan-webpage"],
    ["“The code has expired”", "„Der Code ist abgelaufen“", "code-expired"],
    ["“… is not reachable”", "„… ist nicht erreichbar“", "pc-not-found"],
    ["“Is this the same phone?”", "„Ist das dasselbe Handy?“", "same-phone"],
    ["“That was not a Marvolin code”", "„Das war kein Marvolin-Code“", "not-a-code"],
    ["The scanner stays black", "Der Scanner bleibt schwarz", "scanner-black"],
  ]],
  ["scan-webpage", "The camera opens a web page", "Die Kamera öffnet eine Webseite", []],
  ["code-expired", "“The code has expired”", "„Der Code ist abgelaufen“", []],
  ["same-phone", "“Is this the same phone?”", "„Ist das dasselbe Handy?“", []],
  ["not-a-code", "“That was not a Marvolin code”", "„Das war kein Marvolin-Code“", []],
  ["scanner-black", "The scanner stays black", "Der Scanner bleibt schwarz", []],
  ["smartscreen", "Windows warns during installation", "Windows warnt beim Installieren", []],
  ["not-compatible",
    "“Your device isn't compatible with this version”",
    "„Dein Gerät ist mit dieser Version nicht kompatibel“",
    []],
  ["no-windows", "No Windows PC", "Kein Windows-PC", []],
  ["pc-not-found", "The phone can't find the PC", "Das Handy findet den PC nicht", [
    ["Yes, the house icon is there", "Ja, das Haus-Symbol ist da", "pcnf-network"],
    ["No, or I don't know", "Nein, oder ich weiß es nicht", "pcnf-start-app"],
    ["The PC is off or asleep", "Der PC ist aus oder schläft", "pcnf-pc-off"],
  ]],
  ["pcnf-pc-off", "The PC is off or asleep", "Der PC ist aus oder schläft", []],
  ["pcnf-start-app", "Start Marvolin on the PC", "Marvolin am PC starten", [
    ["Marvolin is running, the phone still can't find it",
      "Marvolin läuft, das Handy findet ihn trotzdem nicht", "pcnf-network"],
    ["Marvolin isn't installed on the PC at all",
      "Marvolin ist am PC gar nicht installiert", "setup-phone-first"],
  ]],
  ["pcnf-network", "Are phone and PC on the same network?", "Sind Handy und PC im selben Netz?", [
    ["Yes, both are on the same network", "Ja, beide sind im selben Netz", "pcnf-firewall"],
    ["No, or I'm not sure", "Nein, oder ich bin nicht sicher", "pcnf-same-wifi"],
  ]],
  ["pcnf-same-wifi", "Put the phone on the right Wi-Fi", "Handy ins richtige WLAN bringen", [
    ["The network is right, it still doesn't work",
      "Das Netz stimmt, es geht trotzdem nicht", "pcnf-firewall"],
  ]],
  ["pcnf-firewall", "Does the PC let the phone through?", "Lässt der PC das Handy durch?", [
    ["Yes, yellow firewall notice", "Ja, gelber Firewall-Hinweis", "firewall"],
    ["No, no notice", "Nein, kein Hinweis", "pcnf-other-blockers"],
  ]],
  ["firewall", "Windows Firewall is blocking", "Die Windows-Firewall blockiert", [
    ["That didn't help", "Das hat nicht geholfen", "pcnf-other-blockers"],
  ]],
  ["pcnf-other-blockers", "What else can be in the way", "Was sonst noch im Weg sein kann", [
    ["Still not", "Immer noch nicht", "pcnf-reconnect"],
  ]],
  ["pcnf-reconnect", "Connect again", "Neu verbinden", [
    ["It still doesn't work", "Es geht immer noch nicht", "contact"],
  ]],
  ["not-backing-up", "Backups don't happen", "Es wird nicht gesichert", [
    ["“Waiting for home Wi-Fi”", "„Warte auf Heim-WLAN“", "wait-wifi"],
    ["“PC not found”", "„PC nicht gefunden“", "pc-not-found"],
    ["“Connection lost”", "„Verbindung getrennt“", "unpaired"],
    ["“Access to photos needed”", "„Zugriff auf Fotos nötig“", "media-access"],
    ["Green tick, but new photos are missing", "Grüner Haken, aber neue Fotos fehlen", "stale-backup"],
    ["“Backup interrupted”", "„Sicherung unterbrochen“", "interrupted"],
    ["“Update needed”", "„Update nötig“", "update-needed"],
    ["“… could not be transferred three times”", "„… konnte dreimal nicht übertragen werden“", "file-failed"],
    ["“The target folder on the PC is not writable”",
      "„Der Zielordner am PC ist nicht beschreibbar“", "pc-storage"],
  ]],
  ["wait-wifi", "“Waiting for home Wi-Fi”", "„Warte auf Heim-WLAN“", []],
  ["unpaired", "“Connection lost”", "„Verbindung getrennt“", [
    ["We have two phones with the same name", "Wir haben zwei Handys mit gleichem Namen", "same-phone"],
  ]],
  ["media-access", "“Access to photos needed”", "„Zugriff auf Fotos nötig“", []],
  ["stale-backup", "Green tick, but new photos are missing", "Grüner Haken, aber neue Fotos fehlen", [
    ["Samsung, Xiaomi and others: in more detail", "Samsung, Xiaomi und Co.: genauer erklärt", "background"],
    ["Only certain photos are missing", "Es fehlen nur bestimmte Fotos", "something-missing"],
  ]],
  ["background", "Let Marvolin run in the background", "Marvolin im Hintergrund laufen lassen", []],
  ["interrupted", "“Backup interrupted”", "„Sicherung unterbrochen“", []],
  ["update-needed", "“Update needed”", "„Update nötig“", []],
  ["file-failed", "One file doesn't work", "Eine Datei klappt nicht", []],
  ["pc-warning", "Marvolin on the PC shows a sign", "Marvolin am PC zeigt ein Zeichen", [
    ["“Windows Firewall is blocking incoming connections”",
      "„Windows-Firewall blockiert eingehende Verbindungen“", "firewall"],
    ["“Low disk space at the target”", "„Speicher am Ziel wird knapp“", "disk-low"],
    ["“Error: …” about the target folder", "„Fehler: …“ mit dem Zielordner", "pc-storage"],
    ["“… files could not be backed up”", "„… Dateien nicht gesichert“", "pc-files-failed"],
    ["“No phone connected yet”", "„Noch kein Handy verbunden“", "pc-no-phone"],
    ["“This folder is in OneDrive”", "„Dieser Ordner liegt in OneDrive“", "onedrive"],
    ["“Marvolin is installed twice”", "„Marvolin ist zweimal installiert“", "duplicate-install"],
    ["“Marvolin doesn't start with Windows”", "„Marvolin startet nicht mit Windows“", "pcnf-start-app"],
    ["“… is protecting this PC with its own firewall”",
      "„… schützt diesen PC mit einer eigenen Firewall“", "pcnf-other-blockers"],
  ]],
  ["duplicate-install", "Marvolin is installed twice", "Marvolin ist zweimal installiert", []],
  ["disk-low", "“Low disk space at the target”", "„Speicher am Ziel wird knapp“", []],
  ["pc-storage", "The target folder isn't reachable", "Der Zielordner ist nicht erreichbar", []],
  ["pc-files-failed", "“… files could not be backed up”", "„… Dateien nicht gesichert“", [
    ["What the phone shows then", "Was das Handy dann zeigt", "file-failed"],
  ]],
  ["pc-no-phone", "“No phone connected yet”", "„Noch kein Handy verbunden“", [
    ["Something goes wrong when scanning", "Beim Scannen klappt etwas nicht", "scan-problems"],
  ]],
  ["where-photos", "Where are my photos?", "Wo sind meine Bilder?", [
    ["WhatsApp, screenshots and other sources", "WhatsApp, Screenshots und andere Quellen", "sources"],
    ["Find a particular photo", "Ein bestimmtes Foto finden", "find-photo"],
    ["The Windows Photos app doesn't show them", "Die Windows-Fotos-App zeigt sie nicht", "photos-app"],
    ["Something is missing", "Es fehlt noch etwas", "something-missing"],
    ["The date is wrong", "Das Datum stimmt nicht", "wrong-date"],
    ["The photos end up in OneDrive", "Die Fotos landen in OneDrive", "onedrive"],
  ]],
  ["sources", "WhatsApp, Telegram, screenshots and more", "WhatsApp, Telegram, Screenshots und mehr", [
    ["Where is my phone's folder?", "Wo liegt der Ordner meines Handys?", "where-photos"],
    ["WhatsApp pictures have the wrong date", "WhatsApp-Bilder haben ein falsches Datum", "wrong-date"],
  ]],
  ["find-photo", "Find a particular photo", "Ein bestimmtes Foto finden", []],
  ["photos-app", "The Windows Photos app doesn't show them", "Die Windows-Fotos-App zeigt sie nicht", []],
  ["missing-photos", "Some photos are missing", "Einzelne Fotos fehlen", []],
  ["something-missing",
    "My photos are there, but something is missing",
    "Meine Fotos sind da, aber es fehlt noch etwas", [
    ["Pictures from WhatsApp, Telegram or Signal", "Bilder aus WhatsApp, Telegram oder Signal", "sources"],
    ["Screenshots", "Screenshots", "sources"],
    ["The newest photos from the last few days", "Die neuesten Fotos der letzten Tage", "stale-backup"],
    ["Older photos that I can see in Google Photos",
      "Ältere Fotos, die ich in Google Fotos sehe", "missing-google"],
    ["Pictures from other apps or from downloads",
      "Bilder aus anderen Apps oder aus Downloads", "missing-other-apps"],
    ["Photos I deleted or moved on the PC",
      "Fotos, die ich am PC gelöscht oder verschoben habe", "missing-photos"],
    ["Something else", "Etwas anderes", "missing-photos"],
  ]],
  ["missing-google",
    "Photos that are only in Google Photos now",
    "Fotos, die nur noch in Google Fotos sind",
    []],
  ["missing-other-apps",
    "Pictures from other apps or from downloads",
    "Bilder aus anderen Apps oder aus Downloads", [
    ["Switch on sources", "Quellen einschalten", "sources"],
  ]],
  ["wrong-date", "The date is wrong", "Das Datum stimmt nicht", []],
  ["onedrive", "The photos end up in OneDrive", "Die Fotos landen in OneDrive", []],
  ["changes", "Something has changed", "Etwas hat sich geändert", [
    ["I have a new phone", "Ich habe ein neues Handy", "new-phone"],
    ["A second phone should back up too", "Ein zweites Handy soll mitsichern", "second-phone"],
    ["I reinstalled the app", "Ich habe die App neu installiert", "reinstall-app"],
    ["I have a new PC", "Ich habe einen neuen PC", "new-pc"],
    ["New router or moved house", "Neuer Router oder Umzug", "new-router"],
  ]],
  ["new-phone", "A new phone", "Ein neues Handy", []],
  ["second-phone", "A second phone", "Ein zweites Handy", []],
  ["reinstall-app", "App reinstalled", "App neu installiert", []],
  ["new-pc", "A new PC", "Ein neuer PC", []],
  ["new-router", "New router or moved house", "Neuer Router oder Umzug", [
    ["It still doesn't work", "Es klappt trotzdem nicht", "pc-not-found"],
  ]],
  ["contact", "We'll take a look", "Wir schauen uns das an", []],
];

const unescape = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

// Each topic of a page as [id, title, [[label, target], …]].
function shown(html) {
  return [...html.matchAll(/<section class="help-node" id="([^"]+)">\n<h2>([^<]*)<\/h2>([\s\S]*?)<\/section>/g)]
    .map(([, id, title, rest]) => {
      const options = rest.match(/<ul class="help-options">([\s\S]*?)<\/ul>/)?.[1] ?? '';
      const answers = [...options.matchAll(/<li><a href="#([^"]+)">([^<]*)<\/a><\/li>/g)]
        .map(([, target, label]) => [unescape(label), target]);
      return [id, unescape(title), answers];
    });
}

test('both pages show every topic with its title and its answers, labels and targets', () => {
  const { pages } = buildPages({ fonts, origin: 'http://bridge.localhost' });
  assert.equal(TOPICS.length, 55);
  assert.equal(TOPICS.reduce((sum, [, , , answers]) => sum + answers.length, 0), 82);
  for (const [lang, column] of [['en', 1], ['de', 2]]) {
    const want = TOPICS.map((row) => [row[0], row[column], row[3].map((answer) => [answer[column - 1], answer[2]])]);
    assert.deepEqual(shown(pages[lang]), want, lang);
  }
});
