// The help generator: the rules that fail the build, and the two pages it writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPages, defaultSource, metaPolicy } from '../generate.mjs';
import { checkSource } from '../check.mjs';
import { fonts } from './fonts.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const origin = 'http://bridge.localhost';

// A deep copy of the real source that a case may break.
function copy() {
  return {
    topics: structuredClone(defaultSource.topics),
    actions: { ...defaultSource.actions },
    languages: Object.fromEntries(Object.entries(defaultSource.languages).map(
      ([lang, m]) => [lang, { page: structuredClone(m.page), texts: structuredClone(m.texts) }])),
  };
}
const topic = (s, id) => s.topics.find((t) => t.id === id);

test('the real source keeps every rule', () => {
  assert.deepEqual(checkSource(defaultSource), []);
});

test('each broken rule fails with a message that names it', async (t) => {
  const cases = [
    ['upper-case id', (s) => { topic(s, 'contact').id = 'Contact'; }, /"Contact" is not 1 to 40/],
    ['41-character id', (s) => { topic(s, 'contact').id = 'c'.repeat(41); }, /is not 1 to 40/],
    ['id twice', (s) => { topic(s, 'contact').id = 'new-pc'; }, /"new-pc" appears twice/],
    ['a choice too few', (s) => { topic(s, 'start').choices.pop(); }, /needs 82 choices, it has 81/],
    ['a leaf too many', (s) => { s.topics.push({ id: 'extra' }); }, /needs 55 topics.*|needs 30 leaves/],
    ['target no topic', (s) => { topic(s, 'start').choices[0] = 'nowhere'; }, /choice target "nowhere" is no topic/],
    ['start as target', (s) => { topic(s, 'new-router').choices[0] = 'start'; }, /"start" may not be a choice's target/],
    ['unreachable topic', (s) => { topic(s, 'pcnf-reconnect').choices[0] = 'firewall'; }, /not reachable from "start": contact/],
    ['second action', (s) => { topic(s, 'sources').action = 'open_folder'; }, /exactly one action.*where-photos, sources/],
    ['unknown action', (s) => { topic(s, 'where-photos').action = 'format_disk'; }, /action "format_disk" is unknown/],
    ['German text missing', (s) => { delete s.languages.de.texts.contact; }, /de: topic "contact" has no text/],
    ['German label missing', (s) => { s.languages.de.texts.changes.choices.pop(); }, /de\/changes: 5 choice labels needed, 4 given/],
    ['"#" link to no topic', (s) => { s.languages.en.texts.contact.body += '<p><a href="#nope">x</a></p>'; }, /en\/contact: link #nope names no topic/],
    ['"#" links differ', (s) => { s.languages.de.texts['reinstall-app'].body = '<p>Quellen</p>'; }, /reinstall-app: "#" links differ/],
    ['a sixth text link', (s) => {
      for (const lang of ['en', 'de']) s.languages[lang].texts.contact.body += '<p><a href="#start">x</a></p>';
    }, /the texts must link exactly/],
    ['style attribute', (s) => { s.languages.en.texts.contact.body = '<p style="color:red">x</p>'; }, /style attributes are not allowed/],
    ['image', (s) => { s.languages.en.texts.contact.body = '<p><img src="https://x/y.png"></p>'; }, /<img> is not allowed/],
    ['script', (s) => { s.languages.en.texts.contact.body = '<script>alert(1)</script>'; }, /<script> is not allowed/],
    ['http link', (s) => { s.languages.en.texts.contact.body = '<p><a href="http://x.example/" rel="noopener" target="_blank">x</a></p>'; }, /neither a topic, an https address nor a mailto/],
    ['outside link without target', (s) => { s.languages.en.texts.contact.body = '<p><a href="https://x.example/">x</a></p>'; }, /needs exactly rel="noopener" target="_blank"/],
    ['mail link with target', (s) => { s.languages.en.texts.contact.body = '<p><a href="mailto:a@b.example" target="_blank">x</a></p>'; }, /mail link .* has further attributes/],
    ['span without nb', (s) => { s.languages.en.texts.contact.body = '<p><span class="big">x</span></p>'; }, /span may only be <span class="nb">/],
    ['unclosed element', (s) => { s.languages.en.texts.contact.body = '<p><strong>x</p>'; }, /does not close the open element/],
  ];
  for (const [name, breakIt, message] of cases) {
    await t.test(name, () => {
      const s = copy();
      breakIt(s);
      const { pages, errors } = buildPages({ source: s, fonts, origin });
      assert.equal(pages, null);
      assert.match(errors.join('\n'), message);
    });
  }
});

test('the command line fails the build with the broken rule and writes nothing', () => {
  const dir = mkdtempSync(join(tmpdir(), 'help-gen-'));
  const notAFont = join(dir, 'font.woff2');
  writeFileSync(notAFont, 'not a font');
  const run = spawnSync(process.execPath, [join(here, '../generate.mjs'), '--out', join(dir, 'out'),
    '--font-schibsted', notAFont, '--font-source-sans', fonts.sourceSans, '--origin', origin],
  { encoding: 'utf8' });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /help pages: .*\n.*the heading font .* is no WOFF2 file/);
  assert.equal(existsSync(join(dir, 'out')), false);
});

// The parts of a page that must be the same in both languages.
function skeleton(html) {
  const script = html.match(/<script>([\s\S]*?)<\/script>/g);
  const style = html.match(/<style nonce="HOST_STYLE_NONCE_PLACEHOLDER">[\s\S]*?<\/style>/g);
  const sections = [...html.matchAll(/<section class="help-node" id="([^"]+)">([\s\S]*?)<\/section>/g)]
    .map(([, id, inner]) => ({
      id,
      options: [...(inner.match(/<ul class="help-options">[\s\S]*?<\/ul>/)?.[0] ?? '')
        .matchAll(/href="#([^"]+)"/g)].map((m) => m[1]),
      textLinks: [...inner.replace(/<ul class="help-options">[\s\S]*?<\/ul>/, '')
        .matchAll(/href="#([^"]+)"/g)].map((m) => m[1]),
      action: inner.match(/data-help-action="([^"]+)"/)?.[1] ?? null,
    }));
  const meta = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]+)">/)[1];
  return { script, style, sections, meta };
}

test('both pages share ids, choices, links, action, policy, style and script', () => {
  const { pages } = buildPages({ fonts, origin });
  const en = skeleton(pages.en);
  const de = skeleton(pages.de);
  assert.deepEqual(de, en);
  assert.equal(en.script.length, 1);
  assert.equal(en.style.length, 1);
  assert.equal(en.meta, metaPolicy(origin));
  assert.equal(en.meta, "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; " +
    "img-src data:; font-src data:; connect-src ipc: http://bridge.localhost");
  assert.equal(en.sections.length, 55);
  assert.deepEqual(en.sections.map((s) => s.id), defaultSource.topics.map((t) => t.id));
  assert.deepEqual(en.sections.filter((s) => s.action).map((s) => [s.id, s.action]),
    [['where-photos', 'open_folder']]);
  for (const html of [pages.en, pages.de]) {
    assert.doesNotMatch(html, /\sstyle="|<link|<img|src="|<iframe/);
  }
});

test('the style opens with both fonts, byte for byte the files the main page loads', () => {
  const { pages } = buildPages({ fonts, origin });
  const style = pages.en.match(/<style[^>]*>([\s\S]*?)<\/style>/)[1];
  const faces = [...style.matchAll(/@font-face\{font-family:"([^"]+)";[^}]*font-weight:([^;]+);[^}]*url\(data:font\/woff2;base64,([A-Za-z0-9+/=]+)\) format\("woff2"\)\}/g)];
  assert.ok(style.trimStart().startsWith('@font-face'));
  assert.deepEqual(faces.map((f) => [f[1], f[2]]), [['Schibsted Grotesk', '500 700'], ['Source Sans 3', '400 600']]);
  assert.deepEqual(Buffer.from(faces[0][3], 'base64'), readFileSync(fonts.schibsted));
  assert.deepEqual(Buffer.from(faces[1][3], 'base64'), readFileSync(fonts.sourceSans));
});

test('the page labels and the firewall banner quote are in the page language', () => {
  const { pages } = buildPages({ fonts, origin });
  const cases = [
    ['en', '<title>Help</title>', '>← Back</button>', '>Start over</button>', '>Open folder</button>',
      '“Windows Firewall is blocking incoming connections”', 'href="https://marvolin.app/"'],
    ['de', '<title>Hilfe</title>', '>← Zurück</button>', '>Zum Anfang</button>', '>Ordner öffnen</button>',
      'Die <span class="nb">Windows-Firewall</span> blockiert eingehende Verbindungen', 'href="https://marvolin.app/de/"'],
  ];
  for (const [lang, ...parts] of cases) {
    for (const part of parts) assert.ok(pages[lang].includes(part), `${lang}: ${part}`);
  }
});

test('words that must not break stand in no-break spans: 33 on the English page, 99 on the German', () => {
  const { pages } = buildPages({ fonts, origin });
  const spans = (html) => [...html.matchAll(/<span class="nb">([^<]*)<\/span>/g)].map((m) => m[1]);
  const outside = (html) => html.replace(/<span class="nb">[^<]*<\/span>/g, '');
  assert.equal(spans(pages.en).length, 33);
  assert.equal(spans(pages.de).length, 99);
  const count = (html, text) => html.split(text).length - 1;
  const rows = [
    ['en', '<span class="nb">right-click</span> the house icon', 12],
    ['en', 'needs <span class="nb">Android 10</span> or newer', 1],
    ['en', 'is <span class="nb">14 July 2023</span>.', 1],
    ['en', 'storage (<span class="nb">5 GB</span>)', 1],
    ['de', 'Rechtsklick auf das <span class="nb">Haus-Symbol</span>', 12],
    ['de', 'ist der <span class="nb">14. Juli 2023</span>.', 1],
    ['de', '<span class="nb">Datei-Explorers</span>', 1],
    ['de', '<strong><span class="nb">Log-Ordner</span></strong>', 1],
  ];
  for (const [lang, text, times] of rows) assert.equal(count(pages[lang], text), times, `${lang}: ${text}`);
  // In a topic's text a hyphenated word never breaks at its hyphen.
  assert.equal(count(outside(pages.en), 'right-click'), 0);
});
