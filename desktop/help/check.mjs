// The rules the topic source must keep before any page is written. Every broken rule is
// reported, so one build run shows everything that needs fixing.

export const TOPIC_ID = /^[a-z0-9-]{1,40}$/;

// The shape of the tree as the program relies on it.
export const EXPECTED = { topics: 55, withChoices: 25, choices: 82, leaves: 30 };
export const ACTION_TOPIC = 'where-photos';
export const TEXT_LINKS = [
  'setup-fresh -> smartscreen',
  'missing-photos -> sources',
  'missing-photos -> missing-google',
  'missing-photos -> file-failed',
  'reinstall-app -> sources',
];

const ALLOWED_TAGS = new Set(['p', 'ol', 'ul', 'li', 'strong', 'em', 'code', 'span', 'a']);
const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)((?:\s+[^\s=>]+(?:="[^"]*")?)*)\s*(\/?)>/g;
const ATTR = /([^\s=>]+)(?:="([^"]*)")?/g;

function parseAttributes(text) {
  const attrs = new Map();
  for (const m of text.matchAll(ATTR)) attrs.set(m[1], m[2] ?? '');
  return attrs;
}

function sameKeys(attrs, keys) {
  return attrs.size === keys.length && keys.every((k) => attrs.has(k));
}

// Checks one topic body: only the few tags a text uses, links in the one form allowed for each
// kind, nothing loaded from outside, no style attribute. Returns the "#" link targets in order.
export function checkBody(where, body, ids, errors) {
  const targets = [];
  const open = [];
  if (/<!--|<!\[|&(?![a-z]+;|#[0-9]+;)/i.test(body)) {
    errors.push(`${where}: comments, CDATA and bare "&" are not allowed in a text`);
  }
  const stripped = body.replace(TAG, '');
  if (/[<>]/.test(stripped)) errors.push(`${where}: a "<" or ">" that is not a tag`);
  for (const m of body.matchAll(TAG)) {
    const [, closing, rawName, attrText, selfClosing] = m;
    const name = rawName.toLowerCase();
    if (!ALLOWED_TAGS.has(name) || selfClosing) {
      errors.push(`${where}: element <${rawName}> is not allowed in a text`);
      continue;
    }
    if (closing) {
      if (open.pop() !== name) errors.push(`${where}: </${name}> does not close the open element`);
      continue;
    }
    open.push(name);
    const attrs = parseAttributes(attrText);
    if (attrs.has('style')) errors.push(`${where}: style attributes are not allowed`);
    if (name === 'span') {
      if (!sameKeys(attrs, ['class']) || attrs.get('class') !== 'nb') {
        errors.push(`${where}: a span may only be <span class="nb">`);
      }
    } else if (name === 'a') {
      const href = attrs.get('href') ?? '';
      if (href.startsWith('#')) {
        const id = href.slice(1);
        if (!sameKeys(attrs, ['href'])) errors.push(`${where}: link ${href} has further attributes`);
        if (!ids.has(id)) errors.push(`${where}: link ${href} names no topic`);
        targets.push(id);
      } else if (href.startsWith('https://')) {
        if (!sameKeys(attrs, ['href', 'rel', 'target']) || attrs.get('rel') !== 'noopener' ||
            attrs.get('target') !== '_blank') {
          errors.push(`${where}: outside link ${href} needs exactly rel="noopener" target="_blank"`);
        }
      } else if (href.startsWith('mailto:')) {
        if (!sameKeys(attrs, ['href'])) errors.push(`${where}: mail link ${href} has further attributes`);
      } else {
        errors.push(`${where}: link "${href}" is neither a topic, an https address nor a mailto address`);
      }
    } else if (attrs.size > 0) {
      errors.push(`${where}: <${name}> takes no attributes in a text`);
    }
  }
  if (open.length > 0) errors.push(`${where}: <${open.join('>, <')}> is not closed`);
  return targets;
}

function checkStructure(topics, actions, errors) {
  const ids = new Set();
  for (const t of topics) {
    if (!TOPIC_ID.test(t.id ?? '')) errors.push(`topic id "${t.id}" is not 1 to 40 of a-z, 0-9, "-"`);
    if (ids.has(t.id)) errors.push(`topic id "${t.id}" appears twice`);
    ids.add(t.id);
  }
  const withChoices = topics.filter((t) => (t.choices ?? []).length > 0);
  const choices = withChoices.reduce((n, t) => n + t.choices.length, 0);
  const counts = {
    topics: topics.length,
    withChoices: withChoices.length,
    choices,
    leaves: topics.length - withChoices.length,
  };
  for (const [key, want] of Object.entries(EXPECTED)) {
    if (counts[key] !== want) errors.push(`the tree needs ${want} ${key}, it has ${counts[key]}`);
  }
  for (const t of withChoices) {
    for (const target of t.choices) {
      if (!ids.has(target)) errors.push(`${t.id}: choice target "${target}" is no topic`);
      if (target === 'start') errors.push(`${t.id}: "start" may not be a choice's target`);
    }
  }
  if (!ids.has('start')) errors.push('there is no topic "start"');
  const byId = new Map(topics.map((t) => [t.id, t]));
  const reached = new Set(['start']);
  const queue = ['start'];
  while (queue.length > 0) {
    for (const target of byId.get(queue.shift())?.choices ?? []) {
      if (!reached.has(target) && byId.has(target)) {
        reached.add(target);
        queue.push(target);
      }
    }
  }
  const unreached = topics.map((t) => t.id).filter((id) => !reached.has(id));
  if (unreached.length > 0) errors.push(`not reachable from "start": ${unreached.join(', ')}`);

  const withAction = topics.filter((t) => t.action !== undefined);
  if (withAction.length !== 1 || withAction[0].id !== ACTION_TOPIC) {
    errors.push(`exactly one action, in "${ACTION_TOPIC}", is allowed; found in: ` +
      (withAction.map((t) => t.id).join(', ') || 'none'));
  }
  for (const t of withAction) {
    if (!Object.hasOwn(actions, t.action)) errors.push(`${t.id}: action "${t.action}" is unknown`);
  }
  return ids;
}

function checkLanguage(lang, topics, ids, source, errors) {
  const { page, texts } = source;
  const links = new Map();
  if (page.lang !== lang) errors.push(`${lang}: the page says lang "${page.lang}"`);
  for (const key of ['title', 'tagline', 'back', 'home']) {
    if (!page[key]) errors.push(`${lang}: the page label "${key}" is missing`);
  }
  for (const id of Object.keys(texts)) {
    if (!ids.has(id)) errors.push(`${lang}: text for unknown topic "${id}"`);
  }
  for (const t of topics) {
    const text = texts[t.id];
    if (!text) {
      errors.push(`${lang}: topic "${t.id}" has no text`);
      continue;
    }
    if (!text.title) errors.push(`${lang}/${t.id}: no title`);
    if (!text.body) errors.push(`${lang}/${t.id}: no body`);
    const labels = text.choices ?? [];
    const want = (t.choices ?? []).length;
    if (labels.length !== want || labels.some((l) => !l)) {
      errors.push(`${lang}/${t.id}: ${want} choice labels needed, ${labels.length} given`);
    }
    if (t.action !== undefined && !page.actions?.[t.action]) {
      errors.push(`${lang}: no label for action "${t.action}"`);
    }
    links.set(t.id, checkBody(`${lang}/${t.id}`, text.body ?? '', ids, errors));
  }
  return links;
}

// Returns the list of broken rules; empty when the source may become pages.
export function checkSource({ topics, actions, languages }) {
  const errors = [];
  const ids = checkStructure(topics, actions, errors);
  const links = Object.entries(languages).map(
    ([lang, source]) => [lang, checkLanguage(lang, topics, ids, source, errors)]);
  const [firstLang, firstLinks] = links[0];
  for (const [lang, other] of links.slice(1)) {
    for (const t of topics) {
      const a = (firstLinks.get(t.id) ?? []).join(' ');
      const b = (other.get(t.id) ?? []).join(' ');
      if (a !== b) errors.push(`${t.id}: "#" links differ between ${firstLang} [${a}] and ${lang} [${b}]`);
    }
  }
  const found = [];
  for (const [id, targets] of firstLinks) for (const target of targets) found.push(`${id} -> ${target}`);
  if (found.join('\n') !== TEXT_LINKS.join('\n')) {
    errors.push(`the texts must link exactly ${TEXT_LINKS.join('; ')}; they link ${found.join('; ') || 'nothing'}`);
  }
  return errors;
}
