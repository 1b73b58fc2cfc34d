// German texts of the help (du, Handy, WLAN, Haus-Symbol): the page's own labels, then each
// topic's title, body (markup) and choice labels, keyed by topic id.
import { helpers } from './markup.mjs';

const { go, site, takeout, mail, nb, b, code } = helpers('de');
const haus = nb('Haus-Symbol');
const house = `Rechtsklick auf das ${haus}`;
const qr = nb('QR-Code');
const app = nb('Handy-App');
const wlan = nb('WLAN');

export const page = {
  lang: 'de',
  title: 'Hilfe',
  tagline: 'Schritt für Schritt zur Lösung',
  back: '← Zurück',
  home: 'Zum Anfang',
  actions: { open_folder: 'Ordner öffnen' },
};

export const texts = {
  start: {
    title: 'Wobei können wir helfen?',
    body: `<p>Wähle aus, was am besten passt. Zurück geht es jederzeit.</p>`,
    choices: [
      'Marvolin einrichten',
      'Das Handy findet den PC nicht',
      'Es wird nicht (mehr) gesichert',
      'Wo sind meine Bilder?',
      'Meine Fotos sind da, aber es fehlt noch etwas',
      'WhatsApp, Telegram, Screenshots und mehr sichern',
      'Marvolin am PC zeigt ein gelbes oder rotes Zeichen',
      'Neues Handy, neuer PC oder neuer Router',
    ],
  },

  setup: {
    title: 'Marvolin einrichten',
    body: `<p>Marvolin hat zwei Teile: eine App auf deinem ${nb('Windows-PC')} und eine App auf deinem ${nb('Android-Handy')}. Wo stehst du gerade?</p>`,
    choices: [
      'Ich habe noch nichts installiert',
      'Die Handy-App ist da, am PC noch nichts',
      'Beides ist installiert, aber das Verbinden klappt nicht',
      'Store oder Installer? / Windows warnt beim Installieren',
      'Google Play sagt „nicht kompatibel“',
      'Ich habe keinen Windows-PC',
    ],
  },

  'setup-fresh': {
    title: 'Einrichten in zwei Minuten',
    body: `<p>Fang am PC an, auf dem deine Fotos landen sollen.</p>
<ol>
<li>Installiere Marvolin aus dem Microsoft Store – der Link steht auf ${site(`der ${nb('Marvolin-Website')}`)}. Auf derselben Seite gibt es auch den Installer (.exe); beim ersten Start warnt Windows einmal, ${go('smartscreen', 'hier steht, warum')}.</li>
<li>Der Assistent ${b('Marvolin einrichten')} startet. Wähle den Ordner für deine Fotos oder behalte den Vorschlag.</li>
<li>Klicke beim Schritt ${b('Firewall')} auf ${b('Erlauben')} und bestätige die Abfrage von Windows. Ohne das kommt das Handy nicht zum PC durch.</li>
<li>Am Ende zeigt der PC einen ${qr}. Scanne ihn mit der ${nb('Handy-Kamera')}: Er führt zur ${nb('Marvolin-App')} bei Google Play.</li>
<li>Installiere die App, öffne sie, tippe auf ${b('PC verbinden')} und scanne den Code am PC noch einmal.</li>
</ol>
<p>Die erste Sicherung startet dann von selbst. Am Ladegerät geht sie schneller.</p>`,
    choices: ['Beim Scannen klappt etwas nicht', 'Wie lange dauert die erste Sicherung?'],
  },

  'setup-phone-first': {
    title: 'Die Handy-App braucht ihr Gegenstück am PC',
    body: `<p>Du hast die ${nb('Marvolin-App')} schon auf dem Handy. Deine Fotos landen am PC, deshalb braucht Marvolin dort auch eine kleine App.</p>
<ol>
<li>Öffne am PC im Browser ${b('marvolin.app/de')}.</li>
<li>Installiere Marvolin aus dem Microsoft Store oder mit dem Installer von derselben Seite und folge dem Assistenten. Klicke beim Schritt ${b('Firewall')} auf ${b('Erlauben')}.</li>
<li>Tippe in der ${app} auf ${b('PC verbinden')} und scanne den ${qr}, den der PC am Ende zeigt.</li>
</ol>`,
    choices: ['Ich habe keinen Windows-PC', 'Beim Scannen klappt etwas nicht'],
  },

  'first-backup': {
    title: 'Die erste Sicherung',
    body: `<p>Beim ersten Mal geht deine ganze Sammlung auf den PC. Bei ein paar tausend Fotos und Videos dauert das eine Stunde oder länger; die ${app} zeigt, wie viel noch fehlt.</p>
<ul>
<li>Am schnellsten geht es, wenn das Handy am Ladegerät hängt.</li>
<li>Marvolin hält den PC während der Sicherung von selbst wach. Den Deckel eines Laptops musst du aber offen lassen.</li>
<li>Wird die Sicherung unterbrochen, geht sie beim nächsten Mal an derselben Stelle weiter. Nichts wird doppelt übertragen.</li>
</ul>`,
  },

  'scan-problems': {
    title: 'Beim Verbinden klappt etwas nicht',
    body: `<p>Was passiert, wenn du den ${qr} am PC scannst?</p>`,
    choices: [
      'Die Kamera öffnet eine Webseite',
      '„Der Code ist abgelaufen“',
      '„… ist nicht erreichbar“',
      '„Ist das dasselbe Handy?“',
      '„Das war kein Marvolin-Code“',
      'Der Scanner bleibt schwarz',
    ],
  },

  'scan-webpage': {
    title: 'Die Kamera öffnet eine Webseite',
    body: `<p>Das passiert, solange die ${nb('Marvolin-App')} noch nicht auf dem Handy ist: Die Seite führt dich zur Installation.</p>
<p>Ist die App installiert, öffne sie, tippe auf ${b('PC verbinden')} und scanne den Code dort. Das klappt immer – auch wenn ein Messenger den Link statt der App geöffnet hat.</p>`,
  },

  'code-expired': {
    title: '„Der Code ist abgelaufen“',
    body: `<p>Ein ${qr} gilt zehn Minuten lang und nur für ein Handy. Das Fenster am PC zeigt regelmäßig einen neuen.</p>
<p>Scanne den Code, den der PC gerade zeigt – kein Foto und keinen Screenshot davon. Ist das Fenster zu: ${house} → ${b('Neues Gerät verbinden…')}</p>`,
  },

  'same-phone': {
    title: '„Ist das dasselbe Handy?“',
    body: `<p>Ein Handy mit genau diesem Namen ist schon mit dem PC verbunden – zum Beispiel, wenn eine Familie zwei gleiche Handys hat.</p>
<ul>
<li>${b('Ja, dasselbe Handy')} passt, wenn du die App auf diesem Handy neu installiert hast. Sein Ordner und alles bisher Gesicherte bleiben.</li>
<li>${b('Nein, ein anderes')} passt zu einem zweiten Handy. Es bekommt einen eigenen Namen und einen eigenen Ordner am PC.</li>
</ul>`,
  },

  'not-a-code': {
    title: '„Das war kein Marvolin-Code“',
    body: `<p>Die ${app} kennt nur die ${nb('QR-Codes')} des ${nb('Marvolin-Fensters')} am PC.</p>
<p>Sagt sie das auch beim richtigen Code, ist deine ${app} wahrscheinlich älter als die App am PC. Aktualisiere sie bei Google Play und scanne noch einmal.</p>`,
  },

  'scanner-black': {
    title: 'Der Scanner bleibt schwarz',
    body: `<p>Wahrscheinlich darf die App die Kamera nicht benutzen. Erlaube ${b('Kamera')} in den Berechtigungen der App am Handy: ${b('Einstellungen')} → ${b('Apps')} → ${b('Marvolin')} → ${b('Berechtigungen')}.</p>
<p>Du kannst den Code auch mit der normalen ${nb('Kamera-App')} des Handys scannen – das verbindet genauso.</p>`,
  },

  smartscreen: {
    title: 'Windows warnt beim Installieren',
    body: `<p>Marvolin gibt es auf zwei Wegen, die gleich funktionieren:</p>
<ul>
<li>${b('Microsoft Store')}: von Microsoft geprüft, keine Warnung, Updates kommen über den Store.</li>
<li>${b('Installer (.exe)')} von ${site(`der ${nb('Marvolin-Website')}`)}, für PCs ohne Store.</li>
</ul>
<p>Der Installer ist noch nicht digital signiert. Deshalb zeigt Windows beim ersten Start „Der Computer wurde durch Windows geschützt“: Klicke auf ${b('Weitere Informationen')} → ${b('Trotzdem ausführen')}. Diese Installation aktualisiert sich danach selbst, und beim Schritt ${b('Firewall')} fragt Windows einmal nach ${nb('Administrator-Rechten')}.</p>`,
  },

  'not-compatible': {
    title: '„Dein Gerät ist mit dieser Version nicht kompatibel“',
    body: `<p>Die ${app} braucht ${nb('Android 10')} oder neuer. Dein Handy zeigt die Version unter ${b('Einstellungen')} → ${b('Über das Telefon')} → ${b(nb('Android-Version'))}.</p>
<p>Ein älteres Handy kann die App nicht installieren. Der Teil am PC funktioniert trotzdem mit einem neueren Handy.</p>`,
  },

  'no-windows': {
    title: 'Kein Windows-PC',
    body: `<p>Die ${nb('PC-App')} gibt es nur für ${nb('Windows 10')} und 11 – noch nicht für Mac oder Linux.</p>
<p>Du hättest gern eine ${nb('Mac-Version')}? Schreib uns an ${mail()}. Jede Nachricht zählt für diese Entscheidung.</p>`,
  },

  'pc-not-found': {
    title: 'Das Handy findet den PC nicht',
    body: `<p>Meistens ist der PC aus, oder Marvolin läuft nicht darauf.</p>
<p>Schau unten rechts neben der Uhr nach dem ${haus}. Windows versteckt es manchmal hinter dem Pfeil ${b('^')}. Ist es da?</p>`,
    choices: ['Ja, das Haus-Symbol ist da', 'Nein, oder ich weiß es nicht', 'Der PC ist aus oder schläft'],
  },

  'pcnf-pc-off': {
    title: 'Der PC ist aus oder schläft',
    body: `<p>Das ist in Ordnung. Die ${app} sucht etwa alle ${nb('15 Minuten')} nach dem PC, und die Sicherung holt alles von selbst nach, sobald der PC an ist und du angemeldet bist.</p>
<p>Läuft eine Sicherung, hält Marvolin den PC wach, bis sie fertig ist. Einen zugeklappten Laptop oder einen PC, der schon schläft, weckt Marvolin nicht.</p>`,
  },

  'pcnf-start-app': {
    title: 'Marvolin am PC starten',
    body: `<ol>
<li>Starte Marvolin über das Startmenü. Das ${haus} erscheint.</li>
<li>Tippe am Handy auf ${b('Erneut suchen')}.</li>
</ol>
<p>Windows versteckt neue Symbole hinter dem Pfeil ${b('^')}. So bleibt das ${haus} sichtbar: ${b('Einstellungen')} → ${b('Personalisierung')} → ${b('Taskleiste')} → ${b('Andere Taskleistensymbole')} → ${b('Marvolin')}.</p>
<p>Beim Start von Windows läuft Marvolin still im Hintergrund, ohne Fenster – vorausgesetzt, es ist unter ${b('Einstellungen')} → ${b('Apps')} → ${b('Autostart')} eingeschaltet.</p>`,
    choices: [
      'Marvolin läuft, das Handy findet ihn trotzdem nicht',
      'Marvolin ist am PC gar nicht installiert',
    ],
  },

  'pcnf-network': {
    title: 'Sind Handy und PC im selben Netz?',
    body: `<p>Das Handy muss im selben ${wlan} sein, mit dem der PC verbunden ist. Ein PC, der per Kabel am Router hängt, ist in Ordnung.</p>
<p>Ein ${nb('Gast-WLAN')}, ein Repeater mit eigenem ${nb('WLAN-Namen')} und mobile Daten sind andere Netze.</p>`,
    choices: ['Ja, beide sind im selben Netz', 'Nein, oder ich bin nicht sicher'],
  },

  'pcnf-same-wifi': {
    title: 'Handy ins richtige WLAN bringen',
    body: `<ol>
<li>Verbinde das Handy mit deinem normalen ${nb('Heim-WLAN')}, nicht mit dem ${nb('Gast-WLAN')}.</li>
<li>Gibt es zu Hause mehrere ${nb('WLAN-Namen')} (ein Repeater), nimm den, den der PC benutzt. Der PC zeigt ihn an seinem ${nb('WLAN-Symbol')}.</li>
<li>Tippe am Handy auf ${b('Erneut suchen')}.</li>
</ol>
<p>Manche Router halten ${nb('WLAN-Geräte')} voneinander getrennt. Dann muss dort die Einstellung eingeschaltet sein, mit der ${nb('WLAN-Geräte')} miteinander sprechen dürfen.</p>`,
    choices: ['Das Netz stimmt, es geht trotzdem nicht'],
  },

  'pcnf-firewall': {
    title: 'Lässt der PC das Handy durch?',
    body: `<p>Öffne am PC die Einstellungen: ${house} → ${b('Einstellungen…')}</p>
<p>Steht oben ein gelber Hinweis „Die ${nb('Windows-Firewall')} blockiert eingehende Verbindungen“?</p>`,
    choices: ['Ja, gelber Firewall-Hinweis', 'Nein, kein Hinweis'],
  },

  firewall: {
    title: 'Die Windows-Firewall blockiert',
    body: `<ol>
<li>Klicke im gelben Hinweis auf ${b('Erlauben')}.</li>
<li>Windows fragt nach ${nb('Administrator-Rechten')}: Bestätige mit ${b('Ja')}.</li>
<li>Der Hinweis verschwindet. Tippe am Handy auf ${b('Erneut suchen')}.</li>
</ol>
<p>Die Regel gilt nur für Marvolin, und jede Verbindung wird weiterhin am Schlüssel deines Handys geprüft.</p>
<p>Keine ${nb('Administrator-Rechte')} (zum Beispiel an einem ${nb('Arbeits-PC')})? Dann hilft die Version aus dem Microsoft Store: Sie bringt ihre eigene ${nb('Firewall-Regel')} mit.</p>`,
    choices: ['Das hat nicht geholfen'],
  },

  'pcnf-other-blockers': {
    title: 'Was sonst noch im Weg sein kann',
    body: `<ul>
<li>${b('Ein Virenschutz mit eigener Firewall')}: Stell dein Heimnetz dort auf „privat“ oder „vertrauenswürdig“, oder erlaube Marvolin.</li>
<li>${b('Ein VPN')} am Handy oder am PC: Schalte es zu Hause kurz aus, oder erlaube darin den Zugriff aufs lokale Netz.</li>
<li>${b(`Ein neuer Router oder eine neue ${nb('IP-Adresse')}`)}: Beende Marvolin (${house} → ${b('Beenden')}) und starte es neu.</li>
</ul>`,
    choices: ['Immer noch nicht'],
  },

  'pcnf-reconnect': {
    title: 'Neu verbinden',
    body: `<p>Wenn sonst nichts hilft, verbinde Handy und PC noch einmal. Am PC geht nichts verloren, und schon gesicherte Fotos werden nicht noch einmal übertragen.</p>
<ol>
<li>Am Handy: ${b('⋮')} → ${b('Vom PC trennen')}.</li>
<li>Am PC: ${house} → ${b('Neues Gerät verbinden…')}</li>
<li>Am Handy: Tippe auf ${b('PC verbinden')} und scanne den Code. Beantworte „Ist das dasselbe Handy?“ mit ${b('Ja')}.</li>
</ol>`,
    choices: ['Es geht immer noch nicht'],
  },

  'not-backing-up': {
    title: 'Es wird nicht gesichert',
    body: `<p>Was zeigt die ${app}?</p>`,
    choices: [
      '„Warte auf Heim-WLAN“',
      '„PC nicht gefunden“',
      '„Verbindung getrennt“',
      '„Zugriff auf Fotos nötig“',
      'Grüner Haken, aber neue Fotos fehlen',
      '„Sicherung unterbrochen“',
      '„Update nötig“',
      '„… konnte dreimal nicht übertragen werden“',
      '„Der Zielordner am PC ist nicht beschreibbar“',
    ],
  },

  'wait-wifi': {
    title: '„Warte auf Heim-WLAN“',
    body: `<p>Marvolin sichert nur über ${wlan}, nie über mobile Daten – und das Handy ist gerade in keinem ${wlan}.</p>
<p>Sobald es mit deinem ${nb('Heim-WLAN')} verbunden ist, startet die Sicherung von selbst. Ein Hotspot, den das Handy selbst teilt, zählt nicht als ${wlan}.</p>`,
  },

  unpaired: {
    title: '„Verbindung getrennt“',
    body: `<p>Der PC kennt dieses Handy nicht mehr. Meistens wurde es dort in den Einstellungen unter ${b('Verbundene Geräte')} entfernt, oder ein zweites Handy mit demselben Namen hat seinen Platz eingenommen.</p>
<p>Tippe auf ${b('Neu verbinden')} und scanne den ${qr} am PC. Am PC geht nichts verloren, und der Ordner bleibt derselbe.</p>`,
    choices: ['Wir haben zwei Handys mit gleichem Namen'],
  },

  'media-access': {
    title: '„Zugriff auf Fotos nötig“',
    body: `<p>Ohne Zugriff auf alle Fotos und Videos kann Marvolin nichts sichern. Tippe auf ${b('Zugriff erlauben')} → ${b('Alle erlauben')}; „Ausgewählte Fotos“ reicht nicht.</p>
<p>Fragt Android nicht mehr nach, stell die Berechtigung der App für Fotos und Videos auf „Immer alle erlauben“.</p>
<p>Kam der Hinweis nach Monaten, ohne dass du etwas getan hast? Android entzieht Apps, die lange nicht geöffnet wurden, ihre Berechtigungen. Damit das nicht passiert, schalte die Einstellung der App aus, die ihre Aktivität pausiert, wenn sie nicht verwendet wird (bei Samsung: die ihre Berechtigungen entfernt, wenn sie nicht verwendet wird).</p>
<p>Fotos am PC ohne ihren Aufnahmeort? Schalte in der ${app} die Option ein, die Fotostandorte mitzusichern. Sie gilt nur für neue Sicherungen.</p>
<p>Marvolin löscht nie etwas – weder am Handy noch am PC.</p>`,
  },

  'stale-backup': {
    title: 'Grüner Haken, aber neue Fotos fehlen',
    body: `<p>Das Datum „Zuletzt geprüft“ unter dem Haken zeigt, wann die App zuletzt gelaufen ist. Liegt es Tage zurück, läuft sie nicht im Hintergrund. (Nach ${nb('7 Tagen')} ohne Sicherung zeigt die App statt des Hakens eine Warnung.)</p>
<ul>
<li>${b('Jetzt sichern')} schickt die neuen Fotos sofort.</li>
<li>Erlaube der App den Hintergrund (${b('⋮')} → ${b('Im Hintergrund erlauben')}), dann arbeitet sie von selbst.</li>
</ul>`,
    choices: ['Samsung, Xiaomi und Co.: genauer erklärt', 'Es fehlen nur bestimmte Fotos'],
  },

  background: {
    title: 'Marvolin im Hintergrund laufen lassen',
    body: `<p>Viele Handys stoppen Apps im Hintergrund, um Akku zu sparen. Die App sichert dann nur, wenn du sie öffnest. Erlaube ihr, im Hintergrund zu laufen:</p>
<ul>
<li>${b('Alle Handys')}: in der App ${b('⋮')} → ${b('Im Hintergrund erlauben')}.</li>
<li>${b('Samsung')}: ${b('Einstellungen')} → ${b('Apps')} → ${b('Marvolin')} → ${b('Akku')} → ${b('Nicht eingeschränkt')}; nimm Marvolin außerdem aus den „Inaktiven Apps“.</li>
<li>${b('Xiaomi, Redmi und POCO')}: ${b('Einstellungen')} → ${b('Apps')} → ${b('Apps verwalten')} → ${b('Marvolin')} → ${b('Energiesparmodus')} → ${b('Keine Einschränkungen')}, und schalte ${b('Autostart')} ein.</li>
<li>${b('Huawei und Honor')}: ${b('Einstellungen')} → ${b('Akku')} → ${b(nb('App-Start'))} → ${b('Marvolin')}: Schalte ${b('Automatisch verwalten')} aus und erlaube alles.</li>
<li>${b('OnePlus, Oppo und Realme')}: ${b('Einstellungen')} → ${b('Apps')} → ${b('Marvolin')} → ${b('Akkunutzung')} → ${b('Hintergrundaktivität')} erlauben.</li>
</ul>
<p>Bei manchen Marken stoppt es die App ganz, wenn du sie aus den zuletzt verwendeten Apps wegwischst.</p>`,
  },

  interrupted: {
    title: '„Sicherung unterbrochen“',
    body: `<p>Die Sicherung wurde angehalten – zum Beispiel, weil das ${wlan} kurz weg war, du auf ${b('Abbrechen')} getippt hast oder Android Akku gespart hat.</p>
<p>Nichts geht verloren. ${b('Sicherung fortsetzen')} macht genau dort weiter, wo sie aufgehört hat.</p>`,
  },

  'update-needed': {
    title: '„Update nötig“',
    body: `<p>Handy und PC passen nicht mehr zusammen, weil eine Seite zu alt ist. Die Meldung sagt, welche.</p>
<ul>
<li>${b(app)}: Aktualisiere sie bei Google Play.</li>
<li>${b('PC aus dem Microsoft Store')}: über die Updates des Stores.</li>
<li>${b('PC, installiert von der Website')}: ${house} → ${b('Nach Updates suchen')}.</li>
</ul>
<p>Deine Verbindung und der bisherige Fortschritt bleiben.</p>`,
  },

  'file-failed': {
    title: 'Eine Datei klappt nicht',
    body: `<p>Eine einzelne Datei ließ sich dreimal nicht übertragen. Meistens wurde sie gerade bearbeitet, oder das Handy kann sie selbst nicht mehr lesen (zum Beispiel auf einer beschädigten Speicherkarte). Alle anderen Fotos werden normal gesichert.</p>
<p>${b('Datei überspringen')} lässt diese eine Datei aus. Kann das Handy die Datei auch nicht anzeigen, ist sie sehr wahrscheinlich beschädigt.</p>`,
  },

  'pc-warning': {
    title: 'Marvolin am PC zeigt ein Zeichen',
    body: `<p>Was steht im Tooltip des ${nb('Haus-Symbols')}, wenn du mit der Maus darauf zeigst, oder was zeigen die Einstellungen?</p>`,
    choices: [
      '„Windows-Firewall blockiert eingehende Verbindungen“',
      '„Speicher am Ziel wird knapp“',
      '„Fehler: …“ mit dem Zielordner',
      '„… Dateien nicht gesichert“',
      '„Noch kein Handy verbunden“',
      '„Dieser Ordner liegt in OneDrive“',
      '„Marvolin ist zweimal installiert“',
      '„Marvolin startet nicht mit Windows“',
      '„… schützt diesen PC mit einer eigenen Firewall“',
    ],
  },

  'duplicate-install': {
    title: 'Marvolin ist zweimal installiert',
    body: `<p>Marvolin ist zweimal auf diesem PC – meistens einmal aus dem Microsoft Store und einmal von der Website. Beide starten mit Windows, und nur eine kann Fotos annehmen.</p>
<ol>
<li>Such beide unter ${b('Einstellungen')} → ${b('Apps')} → ${b('Installierte Apps')}.</li>
<li>Deinstalliere eine davon. Behalte am besten die aus dem Store: Sie wird über den Store aktualisiert.</li>
<li>Starte die verbliebene neu.</li>
</ol>
<p>Deine Fotos bleiben im Zielordner. Findet das Handy den PC danach nicht, verbinde es noch einmal.</p>`,
  },

  'disk-low': {
    title: '„Speicher am Ziel wird knapp“',
    body: `<p>Auf dem Laufwerk mit dem Zielordner sind weniger als ${nb('5 GB')} frei. Ein ganz volles Laufwerk stoppt die Sicherung.</p>
<ul>
<li>Schaffe Platz: ${b('Einstellungen')} → ${b('System')} → ${b('Speicher')} → ${b('Bereinigungsempfehlungen')}.</li>
<li>Oder wähle in den Einstellungen (${house} → ${b('Einstellungen…')}) einen Zielordner auf einem größeren Laufwerk. Neue Fotos landen dann dort; die bisherigen bleiben, wo sie sind.</li>
</ul>`,
  },

  'pc-storage': {
    title: 'Der Zielordner ist nicht erreichbar',
    body: `<p>Marvolin kann gerade nicht in den Zielordner schreiben. Meistens liegt er auf einem ${nb('USB-Laufwerk')}, das nicht eingesteckt ist, oder auf einem NAS, das schläft oder aus ist.</p>
<ol>
<li>Steck das Laufwerk ein oder schalte das NAS ein.</li>
<li>Tippe am Handy auf ${b('Jetzt sichern')}.</li>
</ol>
<p>Ein Netzlaufwerk mit Buchstaben ist nach dem Anmelden manchmal noch nicht verbunden. Öffne es einmal im ${nb('Datei-Explorer')}, dann klappt es.</p>`,
  },

  'pc-files-failed': {
    title: '„… Dateien nicht gesichert“',
    body: `<p>Du musst nichts tun: Diese Dateien werden bei der nächsten Sicherung erneut versucht. Eine Datei, die dreimal scheitert, meldet das Handy mit einer Erklärung.</p>`,
    choices: ['Was das Handy dann zeigt'],
  },

  'pc-no-phone': {
    title: '„Noch kein Handy verbunden“',
    body: `<p>Marvolin läuft am PC, aber es ist noch kein Handy verbunden.</p>
<ol>
<li>Am PC: ${house} → ${b('Neues Gerät verbinden…')} Der PC zeigt einen ${qr}.</li>
<li>Tippe in der ${app} auf ${b('PC verbinden')} und scanne den ${qr}.</li>
</ol>`,
    choices: ['Beim Scannen klappt etwas nicht'],
  },

  'where-photos': {
    title: 'Wo sind meine Bilder?',
    body: `<p>Deine Fotos sind am PC, im Zielordner, den du beim Einrichten gewählt hast. Am schnellsten kommst du so hin: ${house} → ${b('Ordner öffnen')}. Die ${app} zeigt den Pfad auch an.</p>
<p>Darin gibt es für jedes Handy einen Ordner, darunter Jahre und Monate, zum Beispiel ${code('Marvolin\\Pixel 8a\\2026\\2026-09\\')}.</p>
<p>Bilder aus WhatsApp, Telegram, Signal und Screenshots liegen in eigenen Unterordnern, zum Beispiel ${code('Pixel 8a\\WhatsApp\\2026\\2026-09\\')}. Am Handy ändert sich nichts.</p>`,
    choices: [
      'WhatsApp, Screenshots und andere Quellen',
      'Ein bestimmtes Foto finden',
      'Die Windows-Fotos-App zeigt sie nicht',
      'Es fehlt noch etwas',
      'Das Datum stimmt nicht',
      'Die Fotos landen in OneDrive',
    ],
  },

  sources: {
    title: 'WhatsApp, Telegram, Screenshots und mehr',
    body: `<p>Von sich aus sichert Marvolin die Kamera: alle Fotos und Videos, die du mit dem Handy aufnimmst. Diese Quellen kannst du dazunehmen:</p>
<ul>
<li>WhatsApp: Bilder und Videos</li>
<li>Telegram: Bilder und Videos</li>
<li>Signal (nur Medien, die du in Signal ausdrücklich gespeichert hast)</li>
<li>Screenshots</li>
<li>Weitere Bilderordner (Importe von einer Digitalkamera, in ${nb('Foto-Apps')} bearbeitete Bilder)</li>
</ul>
<p>Nach der ersten Sicherung fragt die App einmal, ob sie die gefundenen Quellen mitnehmen soll. Später: ${b('⋮')} → ${b('Quellen')}, ankreuzen, was du willst, und auf ${b('OK')} tippen. Die Sicherung startet sofort und holt alles nach, was schon auf dem Handy ist.</p>
<p>Am PC bekommt jede Quelle einen eigenen Unterordner im Ordner des Handys, wieder mit Jahren und Monaten: ${code('Pixel 8a\\WhatsApp\\2026\\2026-09\\')}, genauso ${code('Telegram')}, ${code('Signal')} und ${code('Screenshots')}. Weitere Bilderordner behalten ihren Namen vom Handy. Kamerafotos liegen direkt unter den Jahresordnern des Handys.</p>
<p>Nimmst du das Häkchen bei einer Quelle weg, kommen keine neuen Bilder mehr daraus; was schon am PC ist, bleibt.</p>`,
    choices: ['Wo liegt der Ordner meines Handys?', 'WhatsApp-Bilder haben ein falsches Datum'],
  },

  'find-photo': {
    title: 'Ein bestimmtes Foto finden',
    body: `<ul>
<li>${b('Nach Datum')}: Öffne den Ordner von Jahr und Monat, zum Beispiel ${code('2025\\2025-07')} für Juli 2025.</li>
<li>${b('Nach Name')}: Tippe ins Suchfeld des ${nb('Datei-Explorers')}. Die Dateinamen sind die vom Handy, mit dem Datum darin, etwa ${code('PXL_20250714')} oder ${code('IMG-20250714-WA0003')}.</li>
<li>${b('Vom Handy aus')}: Die Galerie zeigt Dateiname und Aufnahmedatum eines Fotos – unter diesem Namen liegt es auch am PC.</li>
</ul>`,
  },

  'photos-app': {
    title: 'Die Windows-Fotos-App zeigt sie nicht',
    body: `<p>Die ${nb('Fotos-App')} zeigt nur Ordner, die sie kennt. Liegt dein Zielordner außerhalb von „Bilder“ (auf D: oder einem externen Laufwerk), füge ihn einmal hinzu:</p>
<p>${b('Fotos')} → ${b('Ordner')} → ${b('Ordner hinzufügen')} → den Zielordner von Marvolin wählen.</p>`,
  },

  'missing-photos': {
    title: 'Einzelne Fotos fehlen',
    body: `<p>Die üblichen Gründe, jeweils mit Abhilfe:</p>
<ul>
<li>${b('WhatsApp, Telegram, Signal und Screenshots')} werden nur gesichert, wenn sie eingeschaltet sind: ${go('sources', 'Quellen einschalten')}.</li>
<li>${b('„Speicherplatz freigeben“ in Google Fotos')} lässt die Fotos selbst nur noch bei Google: ${go('missing-google', 'Fotos, die nur noch in Google Fotos sind')}.</li>
<li>${b('Ein sicherer Ordner, ein privater Bereich oder ein Arbeitsprofil')} ist für Marvolin nicht erreichbar.</li>
<li>${b('Am PC gelöscht oder verschoben')}: Marvolin merkt sich so eine Datei als gesichert und schickt sie nicht von selbst noch einmal. Hol sie aus dem Papierkorb zurück, oder wähle in den Einstellungen am PC ${b('Fehlende Dateien erneut sichern…')} Das Handy schickt dann mit der nächsten Sicherung alles erneut, was am PC fehlt – sofern es noch auf dem Handy ist.</li>
<li>${b('Eine übersprungene Datei')}: ${go('file-failed', 'Eine Datei klappt nicht')}.</li>
</ul>`,
  },

  'something-missing': {
    title: 'Meine Fotos sind da, aber es fehlt noch etwas',
    body: `<p>Die Sicherung funktioniert grundsätzlich. Von sich aus sichert Marvolin nur, was die Kamera des Handys aufnimmt. Was fehlt dir?</p>`,
    choices: [
      'Bilder aus WhatsApp, Telegram oder Signal',
      'Screenshots',
      'Die neuesten Fotos der letzten Tage',
      'Ältere Fotos, die ich in Google Fotos sehe',
      'Bilder aus anderen Apps oder aus Downloads',
      'Fotos, die ich am PC gelöscht oder verschoben habe',
      'Etwas anderes',
    ],
  },

  'missing-google': {
    title: 'Fotos, die nur noch in Google Fotos sind',
    body: `<p>Google Fotos zeigt auch Bilder, die gar nicht mehr auf dem Handy sind. „Speicherplatz freigeben“ hat die Fotos selbst vom Handy gelöscht und nur in der Cloud behalten – und Marvolin kann nur sichern, was auf dem Handy ist.</p>
<p>In den Details eines Fotos in Google Fotos siehst du, ob es noch einen Ordner auf dem Gerät hat.</p>
<p>Solche Fotos kannst du mit ${takeout('Google Takeout')} herunterladen und von Hand in den ${nb('Marvolin-Ordner')} kopieren.</p>`,
  },

  'missing-other-apps': {
    title: 'Bilder aus anderen Apps oder aus Downloads',
    body: `<p>Apps, die in den Ordner „Pictures“ speichern (Instagram, ${nb('Foto-Apps')} zum Bearbeiten, Importe von einer Digitalkamera), deckt die Quelle ${b('Weitere Bilderordner')} ab. Jede App bekommt am PC einen Unterordner mit ihrem Namen.</p>
<p>Heruntergeladene Bilder (der Ordner „Download“) werden nicht gesichert: Meist sind es Kopien von etwas, das es anderswo schon gibt. Ein Bild, das du behalten willst, speicherst du in der Galerie oder kopierst es von Hand auf den PC.</p>`,
    choices: ['Quellen einschalten'],
  },

  'wrong-date': {
    title: 'Das Datum stimmt nicht',
    body: `<p>Marvolin sortiert nach dem Aufnahmedatum: Ein Foto vom Juli 2023 kommt nach ${code('2023\\2023-07')}, egal wann es gesichert wurde.</p>
<p>Seit ${nb('Version 1.0.3')} trägt jede Datei ihre Aufnahmezeit auch als Änderungsdatum im ${nb('Datei-Explorer')}. Ältere Sicherungen zeigen dort den Tag der Sicherung; sortieren nach Aufnahmedatum oder die ${nb('Fotos-App')} helfen.</p>
<p>${nb('WhatsApp-Bilder')} haben kein Aufnahmedatum. Ihr Datum kommt aus dem Dateinamen: ${code('IMG-20230714-WA0003')} ist der ${nb('14. Juli 2023')}.</p>`,
  },

  onedrive: {
    title: 'Die Fotos landen in OneDrive',
    body: `<p>Auf vielen PCs liegt der Ordner „Bilder“ in OneDrive. Die Fotos würden dann zusätzlich in die Cloud hochgeladen, und der kostenlose ${nb('OneDrive-Speicher')} (${nb('5 GB')}) ist schnell voll. Deshalb warnt Marvolin mit einem gelben Hinweis.</p>
<ol>
<li>${house} → ${b('Einstellungen…')}</li>
<li>Klicke bei ${b('Zielordner')} auf ${b('Ordner wählen…')} und wähle einen Ordner außerhalb von OneDrive – in deinem Benutzerordner oder auf einem externen Laufwerk.</li>
<li>Klicke auf ${b('Speichern')}.</li>
</ol>
<p>Neue Fotos landen dann im neuen Ordner. Die bisherigen kannst du im ${nb('Datei-Explorer')} dorthin verschieben.</p>`,
  },

  changes: {
    title: 'Etwas hat sich geändert',
    body: `<p>Was ist neu?</p>`,
    choices: [
      'Ich habe ein neues Handy',
      'Ein zweites Handy soll mitsichern',
      'Ich habe die App neu installiert',
      'Ich habe einen neuen PC',
      'Neuer Router oder Umzug',
    ],
  },

  'new-phone': {
    title: 'Ein neues Handy',
    body: `<p>Installiere die App auf dem neuen Handy und verbinde es mit dem PC: ${b('PC verbinden')}, dann den ${qr} scannen.</p>
<p>Ein neues Handy mit einem anderen Namen als das alte bekommt am PC einen eigenen Ordner, und die vom alten Handy übernommenen Fotos werden noch einmal gesichert.</p>
<p>Soll es im bisherigen Ordner weitergehen, gib dem neuen Handy zuerst den Namen des alten (${b('Einstellungen')} → ${b('Über das Telefon')} → ${b('Gerätename')}) und beantworte beim Verbinden „Ist das dasselbe Handy?“ mit ${b('Ja')}. Dann kommen nur neue Fotos dazu.</p>`,
  },

  'second-phone': {
    title: 'Ein zweites Handy',
    body: `<p>Ein PC sichert mehrere Handys, jedes in einen eigenen Ordner.</p>
<ol>
<li>Am PC: ${house} → ${b('Neues Gerät verbinden…')}</li>
<li>Am zweiten Handy: Installiere die App, tippe auf ${b('PC verbinden')} und scanne den ${qr}.</li>
</ol>
<p>Bei zwei Handys mit gleichem Namen (zwei gleiche Modelle) fragt die App „Ist das dasselbe Handy?“. Antworte mit ${b('Nein, ein anderes')}: Das zweite Handy bekommt einen eigenen Namen.</p>`,
  },

  'reinstall-app': {
    title: 'App neu installiert',
    body: `<p>Verbinde das Handy noch einmal: ${b('PC verbinden')}, dann den Code am PC scannen. Beantworte „Ist das dasselbe Handy?“ mit ${b('Ja')}.</p>
<p>Der Ordner am PC und alles schon Gesicherte bleiben, und nichts wird doppelt übertragen.</p>
<p>Danach ${go('sources', 'schaltest du die gewünschten Quellen wieder ein')}.</p>`,
  },

  'new-pc': {
    title: 'Ein neuer PC',
    body: `<p>Installiere Marvolin auf dem neuen PC und verbinde das Handy neu: am Handy ${b('⋮')} → ${b('Vom PC trennen')}, dann ${b('PC verbinden')} und den neuen ${qr} scannen.</p>
<p>Der neue PC kennt deine bisherigen Fotos nicht, deshalb kommt die ganze Sammlung noch einmal. Willst du die alten Fotos behalten, kopiere den bisherigen ${nb('Marvolin-Ordner')} vom alten PC herüber, zum Beispiel mit einem externen Laufwerk.</p>`,
  },

  'new-router': {
    title: 'Neuer Router oder Umzug',
    body: `<p>Marvolin merkt sich keinen ${nb('WLAN-Namen')}, ein neues ${wlan} ist also kein Problem – solange Handy und PC im selben sind.</p>
<p>Bekommt der PC eine neue Adresse, meldet Marvolin sie innerhalb einer halben Minute von selbst. Findet das Handy den PC trotzdem nicht, beende Marvolin (${house} → ${b('Beenden')}) und starte es neu, oder starte den PC neu.</p>`,
    choices: ['Es klappt trotzdem nicht'],
  },

  contact: {
    title: 'Wir schauen uns das an',
    body: `<p>Schreib uns an ${mail()}. Am meisten hilft es, wenn du die Logs anhängst:</p>
<ul>
<li>${b(`Aus der ${app}`)}: ${b('⋮')} → ${b('Diagnose')} → ${b('Log teilen')}, und per ${nb('E-Mail')} schicken.</li>
<li>${b('Vom PC')}: ${house} → ${b('Einstellungen…')} → ${b(nb('Log-Ordner'))}, die neueste Datei.</li>
</ul>
<p>Die Logs enthalten Dateinamen und technische Angaben, aber keine Fotos.</p>`,
  },
};
