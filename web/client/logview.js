// The Log page: the recorder's daily logs, newest first, by level, time and text, in pages.
import { getJson, h, field, messageBox } from './api.js';

const PAGE = 100;
const LEVELS = [['info', 'Information and warnings'], ['warning', 'Warnings only'], ['all', 'Everything, with internal traces']];

// A full address followed by the unused web port ("rtsp://cam/live:80") reads as the address.
export function readable(text) {
  return text.replace(/\b([a-z][a-z0-9+.-]*:\/\/[^\s/]+\/[^\s:]*):\d{1,5}\b/gi, '$1');
}

export async function logPage(root) {
  const box = messageBox();
  const list = h('div', { class: 'log', 'data-testid': 'log' });
  const level = h('select', { name: 'level' }, LEVELS.map(([v, t]) => h('option', { value: v }, t)));
  const text = h('input', { type: 'search', name: 'q', maxlength: 200, placeholder: 'Text in the line', 'data-testid': 'log-text' });
  const from = h('input', { type: 'datetime-local', name: 'from' });
  const to = h('input', { type: 'datetime-local', name: 'to' });
  const newer = h('button', { type: 'button', class: 'secondary', onclick: () => load(page - 1) }, 'Newer');
  const older = h('button', { type: 'button', class: 'secondary', onclick: () => load(page + 1) }, 'Older');
  const where = h('span', { class: 'muted' });
  let page = 0;
  const load = async (n) => {
    const q = new URLSearchParams({ page: String(n), limit: String(PAGE), level: level.value });
    for (const [k, el] of [['q', text], ['from', from], ['to', to]]) if (el.value) q.set(k, el.value);
    box.wait('Reading the log…');
    const answer = await getJson('/api/log?' + q);
    if (!answer.ok) { box.show(answer, '/api/log'); return; }
    box.el.className = 'message';
    page = n;
    list.replaceChildren(...(answer.lines.length ? answer.lines.map((l) => h('div', { class: 'log-line ' + l.level },
      h('time', {}, l.t), ' ', h('span', {}, readable(l.text) || '(blank)')))
      : [h('p', { class: 'muted' }, answer.days.length ? 'No line matches.' : 'There is no log yet.')]));
    newer.disabled = page === 0;
    older.disabled = !answer.more;
    where.textContent = answer.lines.length ? 'Page ' + (page + 1) + ' · newest first' : '';
  };
  const form = h('form', { class: 'row', 'data-no-guard': true, 'data-testid': 'log-filter' },
    field('Show', level), field('Text', text), field('From', from), field('To', to),
    h('button', { type: 'submit' }, 'Show'));
  form.addEventListener('submit', (ev) => { ev.preventDefault(); load(0); });
  level.addEventListener('change', () => load(0));
  root.append(h('section', {}, h('h2', {}, 'Log'),
    h('p', { class: 'hint' }, 'Warnings are lines that say something failed, was refused, lost or disconnected, '
      + 'or carry an error or a negative result code.'),
    form, box.el, h('p', { class: 'row' }, newer, older, where), list));
  await load(0);
}
