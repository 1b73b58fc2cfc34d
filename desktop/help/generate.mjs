// Writes the two help pages, help-en.html and help-de.html, from the one topic source.
// Usage: node generate.mjs --out DIR --font-schibsted FILE --font-source-sans FILE --origin URL
// Fails (exit code 1, one line per broken rule on stderr) when the source breaks a rule of
// check.mjs, so a broken tree never reaches the program.
import { readFileSync, writeFileSync, renameSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkSource } from './check.mjs';
import { escapeText } from './markup.mjs';
import { topics, actions } from './topics.mjs';
import * as en from './text-en.mjs';
import * as de from './text-de.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export const NONCE_PLACEHOLDER = 'HOST_STYLE_NONCE_PLACEHOLDER';
export const defaultSource = { topics, actions, languages: { en, de } };

export function metaPolicy(origin) {
  return "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; " +
    `img-src data:; font-src data:; connect-src ipc: ${origin}`;
}

function fontFace(family, weights, bytes) {
  return `@font-face{font-family:"${family}";font-style:normal;font-weight:${weights};` +
    `font-display:swap;src:url(data:font/woff2;base64,${bytes.toString('base64')}) format("woff2")}`;
}

function section(topic, text, page) {
  const parts = [`<section class="help-node" id="${topic.id}">`, `<h2>${escapeText(text.title)}</h2>`,
    text.body.trim()];
  if (topic.action !== undefined) {
    parts.push(`<p class="help-action"><button type="button" data-help-action="${topic.action}">` +
      `${escapeText(page.actions[topic.action])}</button>` +
      '<span class="help-action-error" hidden></span></p>');
  }
  const choices = topic.choices ?? [];
  if (choices.length > 0) {
    parts.push('<ul class="help-options">');
    choices.forEach((target, i) => {
      parts.push(`<li><a href="#${target}">${escapeText(text.choices[i])}</a></li>`);
    });
    parts.push('</ul>');
  }
  parts.push('</section>');
  return parts.join('\n');
}

export function renderPage({ source, lang, style, script, origin }) {
  const { page, texts } = source.languages[lang];
  return [
    '<!DOCTYPE html>',
    `<html lang="${lang}">`,
    '<head>',
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    `<meta http-equiv="Content-Security-Policy" content="${metaPolicy(origin)}">`,
    `<title>${escapeText(page.title)}</title>`,
    `<style nonce="${NONCE_PLACEHOLDER}">\n${style}</style>`,
    '</head>',
    '<body class="help-embed">',
    '<header class="help-brand"><span class="help-brand-mark" aria-hidden="true"></span>' +
      `<div><h1>${escapeText(page.title)}</h1><p>${escapeText(page.tagline)}</p></div></header>`,
    `<div class="help help-light" lang="${lang}">`,
    '<nav class="help-nav">' +
      `<button type="button" data-help-back hidden>${escapeText(page.back)}</button>` +
      `<button type="button" data-help-home hidden>${escapeText(page.home)}</button></nav>`,
    ...source.topics.map((t) => section(t, texts[t.id], page)),
    '</div>',
    `<script>\n${script}</script>`,
    '</body>',
    '</html>',
    '',
  ].join('\n');
}

function readFont(path, what, errors) {
  try {
    const bytes = readFileSync(path);
    if (bytes.subarray(0, 4).toString('latin1') !== 'wOF2') errors.push(`${what} (${path}) is no WOFF2 file`);
    return bytes;
  } catch (err) {
    errors.push(`${what} cannot be read: ${err.message}`);
    return Buffer.alloc(0);
  }
}

// Returns { pages: { en, de }, errors }; pages is null when any rule is broken.
export function buildPages({ source = defaultSource, fonts, origin }) {
  const errors = checkSource(source);
  if (!/^https?:\/\/[a-z0-9.-]+(:[0-9]+)?$/.test(origin ?? '')) {
    errors.push(`the bridge origin "${origin}" is no plain http(s) origin`);
  }
  const schibsted = readFont(fonts.schibsted, 'the heading font', errors);
  const sourceSans = readFont(fonts.sourceSans, 'the text font', errors);
  const script = readFileSync(join(here, 'help.js'), 'utf8');
  if (/<\/script|<!--/i.test(script)) errors.push('help.js may not contain "</script" or "<!--"');
  if (errors.length > 0) return { pages: null, errors };

  const style = [
    fontFace('Schibsted Grotesk', '500 700', schibsted),
    fontFace('Source Sans 3', '400 600', sourceSans),
    readFileSync(join(here, 'help.css'), 'utf8'),
  ].join('\n');
  const pages = {};
  for (const lang of Object.keys(source.languages)) {
    pages[lang] = renderPage({ source, lang, style, script, origin });
  }
  return { pages, errors };
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) throw new Error(`bad argument ${argv[i]}`);
    args[argv[i].slice(2)] = argv[i + 1];
  }
  for (const key of ['out', 'font-schibsted', 'font-source-sans', 'origin']) {
    if (!args[key]) throw new Error(`--${key} is required`);
  }
  return args;
}

function main(argv) {
  let args;
  try {
    args = parseArgs(argv);
  } catch (err) {
    process.stderr.write(`help pages: ${err.message}\n`);
    return 2;
  }
  const { pages, errors } = buildPages({
    fonts: { schibsted: args['font-schibsted'], sourceSans: args['font-source-sans'] },
    origin: args.origin,
  });
  if (!pages) {
    process.stderr.write(`help pages: the topic source breaks ${errors.length} rule(s):\n`);
    for (const e of errors) process.stderr.write(`  - ${e}\n`);
    return 1;
  }
  mkdirSync(args.out, { recursive: true });
  for (const [lang, html] of Object.entries(pages)) {
    // Written beside and renamed, so a failed run never leaves half a page behind.
    const target = join(args.out, `help-${lang}.html`);
    writeFileSync(`${target}.tmp`, html);
    renameSync(`${target}.tmp`, target);
  }
  return 0;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  process.exitCode = main(process.argv.slice(2));
}
