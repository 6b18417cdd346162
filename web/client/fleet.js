// Fleet: every recorder archiving into the same bucket (/api/fleet), its cameras' states, a
// link to its web client and live page, its cameras' archived recordings on this recorder's
// Playback page and its relay's RTSP addresses. All of it comes from other recorders: texts go
// in as text only, links only as http(s) URLs, and a recorder id only as one.
import { getJson, h, isRecorderId, messageBox, table } from './api.js';

// An http(s) address as a URL object, or null.
function webUrl(text) {
  try {
    const u = new URL(String(text || ''));
    return u.protocol === 'http:' || u.protocol === 'https:' ? u : null;
  } catch { return null; }
}

function clientUrl(base, fragment) {
  const root = base.href.endsWith('/') ? base.href : base.href + '/';
  return new URL('client/index.html' + fragment, root).href;
}

function stateText(c) {
  return (c.connected ? 'connected' : 'not connected') + (c.recording ? ', recording' : '');
}

function recorderSection(r) {
  const base = webUrl(r.url);
  const relay = typeof r.relay === 'string' && r.relay.startsWith('rtsp://') ? r.relay : '';
  const t = Number(r.lastSeenUtc);
  const seen = Number.isFinite(t) && t >= 0 && t < 1e11
    ? new Date(t * 1000).toISOString().replace('T', ' ').slice(0, 19) + ' UTC' : 'at an unknown time';
  const head = h('h3', {}, String(r.name || r.id), r.self ? ' (this recorder)' : '',
    r.stale ? h('span', { class: 'state-err', 'data-testid': 'fleet-stale' }, ' not seen for over 3 minutes') : '');
  const rows = (r.channels || []).map((c) => {
    const ch = Number(c.number);
    // Archived recordings play here, from the archive; live video comes from the recorder itself.
    const play = r.self ? h('a', { href: '#playback?ch=' + ch, 'data-testid': 'fleet-playback' }, 'Playback')
      : isRecorderId(r.id) ? h('a', { href: '#playback?recorder=' + r.id + '&ch=' + ch, 'data-testid': 'fleet-playback' }, 'Playback') : '';
    const page = r.self ? h('a', { href: '#live', 'data-testid': 'fleet-live' }, 'Live')
      : base ? h('a', { href: clientUrl(base, '#live'), target: '_blank', rel: 'noopener noreferrer', 'data-testid': 'fleet-live' }, 'Live') : '';
    const live = [page, page && relay ? ' ' : '', relay ? h('code', { 'data-testid': 'fleet-relay' }, relay + '/ch' + ch) : ''];
    return [String(ch), String(c.camera || ''), stateText(c), play, live];
  });
  return h('section', { class: 'fleet-recorder', 'data-testid': 'fleet-recorder' }, head,
    h('p', { class: 'muted' }, 'Last seen ' + seen + '. ',
      base ? h('a', { href: clientUrl(base, ''), target: '_blank', rel: 'noopener noreferrer', 'data-testid': 'fleet-link' },
        'Open its web client') : 'No web address is known for it.'),
    rows.length ? table(['Channel', 'Camera', 'State', 'Recordings', 'Live (its page; RTSP relay, to copy)'], rows)
      : h('p', { class: 'muted' }, 'No cameras.'));
}

export async function fleetPage(root) {
  const box = messageBox();
  root.append(h('section', {}, h('h2', {}, 'Fleet'),
    h('p', { class: 'muted' }, 'Recorders that archive into the same bucket register there every minute.'), box.el));
  const answer = await getJson('/api/fleet');
  if (!answer.ok) { box.error(answer.error || 'The fleet could not be read.'); return; }
  if (!answer.enabled) { box.error('Archiving is off: recorders find each other through the archive\'s bucket.'); return; }
  if (answer.refused) box.error(answer.refused + ' object(s) in the bucket\'s fleet/ folder were not valid registrations and are not shown.');
  root.append(...(answer.recorders || []).map(recorderSection));
}
