// Events: the recorder's event index (/api/events) newest first, with a thumbnail of each
// event from its recording (/api/events/snapshot), filtered by camera, kind and time, in pages.
// A click opens Playback at the event's start less the pre-event time (system.xml PreEn and
// PreValue), as #playback?ch=N&t=<UTC ISO>.
import { getJson, loadXml, entries, firstText, h, field, messageBox } from './api.js';

const KINDS = [
  [1, 'Motion'], [8, 'Motion end'], [2, 'Sensor'], [4, 'Alarm'], [16, 'Camera lost'],
  [32, 'Camera back'], [64, 'Write failure'], [128, 'Drive warning'],
];
const KIND_NAMES = { motion: 'Motion', motion_end: 'Motion end', sensor: 'Sensor', alarm: 'Alarm',
  camera_lost: 'Camera lost', camera_back: 'Camera back', write_failed: 'Write failure', drive_warning: 'Drive warning' };
const PAGE = 25;
const THUMB_WIDTH = 160;

function pad(n) { return String(n).padStart(2, '0'); }
function stamp(ms) {
  const d = new Date(ms);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
    pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}
// The value of a datetime-local input as UTC ms; NaN when empty.
function inputMs(input) { return input.value ? new Date(input.value).getTime() : NaN; }

// The seconds Playback starts before an event: the pre-event time while it is on.
export function preEventSeconds(system) {
  if (firstText(system, 'PreEn') !== '1') return 0;
  const v = Number(firstText(system, 'PreValue'));
  return Number.isFinite(v) && v > 0 ? v : 0;
}

export function playbackHash(ch, eventMs, preSeconds) {
  return '#playback?ch=' + ch + '&t=' + new Date(eventMs - preSeconds * 1000).toISOString();
}

export async function eventsPage(root) {
  const box = messageBox();
  const [devices, system] = await Promise.all([loadXml('device.xml'), loadXml('system.xml')]);
  const pre = preEventSeconds(system);
  const names = {};
  for (const d of entries(devices, 'device')) if (d.ChNo) names[d.ChNo] = d.CamName || '';

  const camera = h('select', { 'data-testid': 'events-camera' }, h('option', { value: '0' }, 'All cameras'),
    Object.keys(names).sort((a, b) => a - b).map((n) => h('option', { value: n }, n + ' ' + names[n])));
  const kind = h('select', { 'data-testid': 'events-kind' }, h('option', { value: '0' }, 'All kinds'),
    KINDS.map(([mask, label]) => h('option', { value: String(mask) }, label)));
  const from = h('input', { type: 'datetime-local', 'data-testid': 'events-from' });
  const to = h('input', { type: 'datetime-local', 'data-testid': 'events-to' });
  const list = h('div', { class: 'event-list', 'data-testid': 'events-list' });
  const more = h('button', { class: 'secondary', 'data-testid': 'events-more', hidden: true }, 'Older events');
  let cursor = '';

  const row = (e) => {
    const thumb = h('img', { class: 'event-thumb', alt: '', loading: 'lazy', width: String(THUMB_WIDTH),
      src: '/api/events/snapshot?ch=' + e.ch + '&t=' + e.t + '&w=' + THUMB_WIDTH });
    thumb.addEventListener('error', () => { thumb.replaceWith(h('span', { class: 'event-thumb muted' }, 'No recording')); });
    const label = (KIND_NAMES[e.kind] || 'Event ' + e.type);
    return h('a', { class: 'event', href: playbackHash(e.ch, e.t, pre), 'data-testid': 'event',
      'data-kind': e.kind, 'data-ch': String(e.ch) }, thumb,
      h('span', { class: 'event-text' }, h('strong', {}, label), ' ', 'camera ' + e.ch + (names[e.ch] ? ' (' + names[e.ch] + ')' : ''),
        h('br'), h('span', { class: 'muted' }, stamp(e.t))));
  };

  const load = async (append) => {
    const q = new URLSearchParams({ ch: camera.value, types: kind.value, limit: String(PAGE) });
    const f = inputMs(from), t = inputMs(to);
    if (Number.isFinite(f)) q.set('from', String(f));
    if (Number.isFinite(t)) q.set('to', String(t));
    if (append && cursor) q.set('cursor', cursor);
    const answer = await getJson('/api/events?' + q);
    if (!append) list.replaceChildren();
    if (!answer.ok) { box.error(answer.error || 'The events could not be read.'); return; }
    box.el.className = 'message';
    box.el.textContent = '';
    list.append(...answer.events.map(row));
    if (!list.children.length) list.append(h('p', { class: 'muted' }, 'No events.'));
    cursor = answer.next || '';
    more.hidden = !cursor;
  };
  for (const input of [camera, kind, from, to]) input.addEventListener('change', () => load(false));
  more.addEventListener('click', () => load(true));

  root.append(h('section', {}, h('h2', {}, 'Events'),
    h('div', { class: 'filters' }, field('Camera', camera), field('Kind', kind), field('From', from), field('To', to)),
    pre ? h('p', { class: 'muted' }, 'Playback starts ' + pre + ' s before each event (pre-event recording).') : null,
    box.el, list, more));
  await load(false);
}
