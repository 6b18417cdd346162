// The weekly schedule: per channel 7 days × 24 hours, each hour continuous (1),
// event (2) or off (0), and the pre- and post-event times ("act=Schedule").
import { loadXml, entries, firstText, h, field, messageBox, run } from './api.js';

const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const LETTER = { 1: 'C', 2: 'E', 0: 'N' };

function normalise(text) {
  const s = (text || '').padEnd(24, '0').slice(0, 24);
  return [...s].map((c) => (c === '1' || c === '2' ? c : '0'));
}

export async function schedulePage(root) {
  const box = messageBox();
  const schedules = entries(await loadXml('schedule.xml'), 'schedule');
  const system = await loadXml('system.xml');
  if (!schedules.length) {
    root.append(h('section', {}, h('h2', {}, 'Schedule'), h('p', { class: 'muted' }, 'No camera is configured yet.')));
    return;
  }
  let paint = '1';
  let painting = false;
  let plan = [];
  const grid = h('table', { class: 'grid', 'data-testid': 'schedule-grid' });
  const channel = h('select', { name: 'channel' }, schedules.map((s) => h('option', { value: s.ChNo }, s.ChNo + ' ' + (s.CamName || ''))));
  const setCell = (td, d, hr) => { td.className = 'cell m' + plan[d][hr]; td.textContent = LETTER[plan[d][hr]]; };
  const draw = () => {
    const s = schedules.find((x) => x.ChNo === channel.value);
    plan = DAYS.map((d) => normalise(s[d]));
    grid.replaceChildren(h('tr', {}, h('th', {}, ''), Array.from({ length: 24 }, (_, i) => h('th', {}, String(i)))),
      ...DAYS.map((day, d) => h('tr', {}, h('th', {}, day), plan[d].map((_, hr) => {
        const td = h('td', { 'data-day': d, 'data-hour': hr });
        const apply = () => { plan[d][hr] = paint; setCell(td, d, hr); };
        td.addEventListener('mousedown', (ev) => { ev.preventDefault(); painting = true; apply(); });
        td.addEventListener('mouseenter', () => { if (painting) apply(); });
        setCell(td, d, hr);
        return td;
      }))));
  };
  document.addEventListener('mouseup', () => { painting = false; });
  channel.addEventListener('change', draw);
  const modes = h('span', { class: 'legend' }, [['1', 'Continuous'], ['2', 'Event'], ['0', 'Off']].map(([m, label]) =>
    h('label', {}, h('input', { type: 'radio', name: 'paint', value: m, checked: m === '1', onchange: () => { paint = m; } }),
      h('span', { class: 'cell m' + m }, LETTER[m] + ' ' + label))));
  const copyDay = h('select', {}, DAYS.map((d, i) => h('option', { value: i }, d)));
  const copyToDays = () => { const src = plan[Number(copyDay.value)]; plan = plan.map(() => [...src]); redrawCells(); };
  const redrawCells = () => grid.querySelectorAll('td.cell').forEach((td) => setCell(td, Number(td.dataset.day), Number(td.dataset.hour)));
  const others = h('div', { class: 'row' }, schedules.map((s) => h('label', {},
    h('input', { type: 'checkbox', value: s.ChNo, 'data-copy': '1' }), ' ' + s.ChNo)));
  const num = (name, value) => h('input', { type: 'number', name, value: value || '0', min: 0, max: 3600 });
  const check = (name, value) => h('input', { type: 'checkbox', name, checked: value === '1' });
  const preEn = check('PreEn', firstText(system, 'PreEn'));
  const preValue = num('PreValue', firstText(system, 'PreValue'));
  const postEn = check('PostEn', firstText(system, 'PostEn'));
  const postValue = num('PostValue', firstText(system, 'PostValue'));
  const fieldsFor = (chNo) => {
    const f = { ChNo: chNo, PreEn: preEn.checked ? '1' : '0', PreValue: preValue.value, PostEn: postEn.checked ? '1' : '0',
      PostValue: postValue.value };
    plan.forEach((day, d) => { f['W' + (d + 1)] = day.join(''); });
    return f;
  };
  const save = async () => {
    const targets = [channel.value, ...[...others.querySelectorAll('input:checked')].map((i) => i.value)
      .filter((v) => v !== channel.value)];
    for (const ch of targets) {
      const answer = await run(box, root, 'Saving the schedule of channel ' + ch + '…', '/api/schedule', fieldsFor(ch));
      if (!answer.ok) return;
      const s = schedules.find((x) => x.ChNo === ch);
      plan.forEach((day, d) => { s[DAYS[d]] = day.join(''); });
    }
  };
  root.append(h('section', {}, h('h2', {}, 'Schedule'), field('Channel', channel),
    h('p', {}, 'Paint: ', modes), grid,
    h('p', { class: 'row' }, h('span', {}, 'Copy ', copyDay, ' to every day ', h('button', { class: 'secondary', onclick: copyToDays }, 'Copy'))),
    h('div', {}, h('p', { class: 'muted' }, 'Also save this plan for channels:'), others),
    h('h2', {}, 'Event recording'),
    field('Pre-event recording', preEn), field('Pre-event time (s)', preValue),
    field('Post-event recording', postEn), field('Post-event time (s)', postValue),
    h('button', { onclick: save, 'data-testid': 'save-schedule' }, 'Save schedule'), box.el));
  draw();
}
