// Small helpers for writing topic texts: the links every text may hold, in the one form the
// page allows for each kind.
import { outside } from './topics.mjs';

export function escapeText(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function helpers(lang) {
  const web = (href, label) => `<a href="${href}" rel="noopener" target="_blank">${label}</a>`;
  return {
    // a link to another topic of the same page
    go: (id, label) => `<a href="#${id}">${label}</a>`,
    site: (label) => web(outside.website[lang], label),
    takeout: (label) => web(outside.takeout, label),
    mail: () => `<a href="mailto:${outside.support}">${outside.support}</a>`,
    nb: (text) => `<span class="nb">${text}</span>`,
    b: (text) => `<strong>${text}</strong>`,
    code: (text) => `<code>${escapeText(text)}</code>`,
  };
}
