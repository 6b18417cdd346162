// Storage: each drive of storage.xml with its mount, size, used and free space, what each
// camera keeps there and for how many days, and the drive choice ("act=Storage").
import { getJson, loadXml, entries, firstText, h, field, messageBox, run, table, bytesText } from './api.js';

const days = (d) => (d === null || d === undefined ? '' : d < 1 ? Math.round(d * 24) + ' hours'
  : d < 730 ? d.toFixed(1) + ' days' : 'over ' + Math.floor(d / 365) + ' years');
const when = (ms) => (ms ? new Date(ms).toLocaleString() : '');

// Bytes a day per camera ("1": n) over every drive, for the Status page; {} when unknown.
export async function recordingRates() {
  const answer = await getJson('/api/storage/drives');
  const rates = {};
  for (const d of answer.ok ? answer.drives : [])
    for (const c of d.channels) rates[c.ch] = (rates[c.ch] || 0) + c.bytesPerDay;
  return rates;
}

export async function storagePage(root) {
  const box = messageBox();
  const figures = messageBox();
  const drives = entries(await loadXml('storage.xml'), 'storage');
  const system = await loadXml('system.xml');
  const usage = await getJson('/api/storage/drives');
  if (!usage.ok) figures.error('No drive figures: ' + usage.error);
  const byLetter = Object.fromEntries((usage.ok ? usage.drives : []).map((d) => [d.letter, d]));
  const checks = drives.map((d) => h('input', { type: 'checkbox', checked: d.DrvEn === '1', 'data-drive': d.DrvName }));
  const recycle = h('input', { type: 'checkbox', checked: firstText(system, 'DiskRecycleEn') === '1' });
  const save = () => run(box, root, 'Saving the drives; recording restarts on the enabled drives…', '/api/storage', {
    DrvName: drives.map((d) => d.DrvName).join(''),
    DrvEn: checks.map((c) => (c.checked ? '1' : '0')).join(''),
    DiskRecyleEn: recycle.checked ? '1' : '0',
  });
  const estimate = (u) => {
    if (!u || u.daysEstimated === null) return '';
    return usage.recycle ? 'about ' + days(u.daysEstimated) + ' once full'
      : 'full in about ' + days(u.daysUntilFull) + ', then recording stops';
  };
  const rows = drives.map((d, i) => {
    const u = byLetter[d.DrvName];
    const gone = u && !u.present ? 'not present' : '';
    return [h('b', {}, d.DrvName), d.DrvDesc, gone || (u ? u.mount : ''), u ? bytesText(u.total) : d.DrvRes + ' GB free',
      u ? bytesText(u.used) : '', u ? bytesText(u.free) : '', u ? bytesText(u.recorded) : '',
      h('span', { 'data-testid': 'days-' + d.DrvName }, u && u.recorded ? days(u.daysKept) : ''), estimate(u), checks[i]];
  });
  const cameras = [];
  for (const d of usage.ok ? usage.drives : [])
    for (const c of d.channels)
      cameras.push([c.ch, d.letter, bytesText(c.bytes), when(c.from), when(c.to), days(c.daysKept), bytesText(c.bytesPerDay) + ' a day']);
  root.append(h('section', {}, h('h2', {}, 'Storage drives'), figures.el,
    drives.length ? table(['Drive', 'Label', 'Mounted at', 'Size', 'Used', 'Free', 'Recordings', 'Kept now', 'Estimate', 'Record'], rows)
      : h('p', { class: 'muted' }, 'storage.xml lists no drive.'),
    h('p', { class: 'hint' }, 'Kept now: from the oldest recording to the newest. The estimate is at the rate of the last day: '
      + 'with recycling the drive keeps about that many days once it is full, without it recording stops when it is full.'),
    field('Recycle: overwrite the oldest recordings when full', recycle),
    h('button', { onclick: save, disabled: !drives.length }, 'Save drives'), box.el),
  h('section', {}, h('h2', {}, 'Recordings per camera'),
    cameras.length ? table(['Camera', 'Drive', 'Recordings', 'Oldest', 'Newest', 'Kept', 'Rate'], cameras)
      : h('p', { class: 'muted' }, 'No recordings yet.')));
}
