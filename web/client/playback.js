// Playback: a day's 24-hour timeline per camera (recorded spans, gaps, events) from
// /api/recordings/day; a click plays from that instant (/api/recordings/play, fMP4 through
// Media Source, MJPEG as multipart JPEG); a range downloads as one MP4. The instant shown
// is kept in the address (#playback?ch=1&t=<UTC ms>; an ISO time is read too) so that it can be shared.
// With recorder=<id> (from the Fleet page) it shows another recorder's recordings as the archive
// holds them: its channels from its fleet registration, every request with that recorder's id.
import { getJson, loadXml, entries, h, isRecorderId, messageBox } from './api.js';
import { SourceQueue } from './mse.js';

const SPEEDS = [1, 2, 4, 8];
const DAY_MS = 86400000;

function pad(n) { return String(n).padStart(2, '0'); }
function localDate(ms) { const d = new Date(ms); return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()); }
function clock(ms) { const d = new Date(ms); return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds()); }

function params() {
  const q = new URLSearchParams(location.hash.split('?')[1] || '');
  // t is UTC ms as this page writes it, or an ISO time as the Events page links it.
  const raw = q.get('t') || '';
  const t = /^\d+$/.test(raw) ? Number(raw) : Date.parse(raw);
  const recorder = q.get('recorder') || '';
  return { ch: Number(q.get('ch')) || 0, t: Number.isFinite(t) ? t : 0, recorder };
}

class Player {
  // source: the query naming another recorder ('&recorder=<id>'), or ''.
  constructor(video, img, source, onTime, onEnd) {
    this.video = video;
    this.source = source;
    this.img = img;
    this.onTime = onTime;
    this.onEnd = onEnd;
    this.speed = 1;
    video.addEventListener('timeupdate', () => { if (this.startMs) onTime(this.wall()); });
  }

  wall() {
    if (this.mjpeg) return this.mjpegMs;
    return this.startMs + this.video.currentTime * 1000 * this.speed;
  }

  stop() {
    if (this.abort) this.abort.abort();
    this.abort = null;
    if (this.queue) this.queue.close();
    this.queue = null;
    this.img.removeAttribute('src');
    this.startMs = 0;
  }

  async play(ch, at, speed) {
    this.stop();
    this.speed = speed;
    this.ch = ch;
    const abort = new AbortController();
    this.abort = abort;
    let res;
    try {
      res = await fetch('/api/recordings/play?ch=' + ch + '&at=' + Math.round(at) + '&speed=' + speed + this.source,
        { signal: abort.signal, credentials: 'same-origin' });
    } catch { return 'The recorder did not answer.'; }
    if (!res.ok) { try { return (await res.json()).error; } catch { return 'Playback failed (' + res.status + ').'; } }
    this.startMs = Number(res.headers.get('X-Recording-Start'));
    const offset = Number(res.headers.get('X-Recording-Offset')) / 1000;
    const type = res.headers.get('Content-Type') || '';
    this.mjpeg = type.startsWith('multipart/');
    if (this.mjpeg) return this.readJpegs(res, abort);
    this.video.classList.remove('hidden');
    this.img.classList.add('hidden');
    let seeked = false;
    this.queue = new SourceQueue(this.video, type, (q) => {
      const v = this.video;
      if (!seeked && v.buffered.length && v.buffered.end(0) >= offset) {
        seeked = true;
        v.currentTime = offset;
        v.play().catch(() => {});
      }
      // Played video goes: memory stays bounded on a long playback.
      if (v.buffered.length && v.currentTime - v.buffered.start(0) > 30 && !q.buffer.updating)
        q.buffer.remove(v.buffered.start(0), v.currentTime - 10);
    });
    if (!this.queue.open()) { this.stop(); return 'This browser cannot play ' + type + '.'; }
    this.read(res, abort);
    return '';
  }

  async read(res, abort) {
    const reader = res.body.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        this.queue.push(value);
        // The server paces the stream; a paused player stops reading so that it waits too.
        while (this.queue && this.queue.pending() > 200) await new Promise((r) => setTimeout(r, 200));
      }
    } catch { return; }
    if (this.abort === abort) {
      const v = this.video;
      const ended = () => { if (this.abort === abort) this.onEnd(this.wall()); };
      if (v.ended || !v.buffered.length) ended(); else v.addEventListener('ended', ended, { once: true });
    }
  }

  async readJpegs(res, abort) {
    this.video.classList.add('hidden');
    this.img.classList.remove('hidden');
    this.mjpegMs = this.startMs;
    const reader = res.body.getReader();
    let buf = new Uint8Array(0);
    const text = new TextDecoder();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const joined = new Uint8Array(buf.length + value.length);
        joined.set(buf); joined.set(value, buf.length);
        buf = joined;
        for (;;) {
          const head = text.decode(buf.subarray(0, Math.min(buf.length, 400)));
          const end = head.indexOf('\r\n\r\n');
          if (end < 0) break;
          const len = Number((/Content-Length: (\d+)/.exec(head) || [])[1]);
          const time = Number((/X-Recording-Time: (\d+)/.exec(head) || [])[1]);
          if (buf.length < end + 4 + len + 2) break;
          const jpeg = buf.slice(end + 4, end + 4 + len);
          buf = buf.slice(end + 4 + len + 2);
          const old = this.img.src;
          this.img.src = URL.createObjectURL(new Blob([jpeg], { type: 'image/jpeg' }));
          if (old) URL.revokeObjectURL(old);
          this.mjpegMs = time;
          this.onTime(time);
        }
      }
    } catch { return ''; }
    if (this.abort === abort) this.onEnd(this.mjpegMs);
    return '';
  }
}

// The part of the day a timeline shows: all of it, or a window around an instant.
const ZOOMS = [[DAY_MS, '24 h'], [6 * 3600000, '6 h'], [3600000, '1 h'], [900000, '15 min']];
function viewOf(day, width, centre) {
  if (width >= day.to - day.from) return { from: day.from, to: day.to };
  const from = Math.min(day.to - width, Math.max(day.from, centre - width / 2));
  return { from, to: from + width };
}

// Positions are set through the element's style object: the page's policy refuses style
// attributes.
function placeAt(el, view, s, e, minPct) {
  const span = view.to - view.from;
  el.style.left = ((s - view.from) / span * 100) + '%';
  el.style.width = Math.max(minPct, (e - s) / span * 100) + '%';
}

function timelineBar(day, view, onPick) {
  const bar = h('div', { class: 'timeline', 'data-testid': 'timeline-' + day.ch, 'data-from': view.from,
    'data-to': view.to, title: 'Click to play from there, drag to select a clip' });
  const span = view.to - view.from;
  const place = (cls, s, e, extra) => {
    if (e <= view.from || s >= view.to) return;
    const el = h('div', { class: cls, 'data-from': s, 'data-to': e, ...(extra || {}) });
    placeAt(el, view, Math.max(s, view.from), Math.min(e, view.to), 0.15);
    bar.append(el);
  };
  for (const [s, e] of day.gaps) place('gap', s, e, { 'data-testid': 'gap-' + day.ch });
  for (const [s, e] of day.recycled) place('recycled', s, e);
  for (const [s, e] of day.spans) place('span', s, e, { 'data-testid': 'span-' + day.ch });
  // Spans only the archive holds: the same span in another shade, played and exported alike.
  for (const [s, e] of day.archived || []) place('span archived', s, e, { title: 'Kept in the archive' });
  for (const ev of day.events) place('event ' + ev.kind, ev.t, ev.t + 1, { title: ev.kind + ' ' + clock(ev.t) });
  const selection = h('div', { class: 'selection hidden' });
  const cursor = h('div', { class: 'cursor hidden' });
  bar.append(selection, cursor);
  const at = (ev) => {
    const r = bar.getBoundingClientRect();
    return view.from + Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width)) * span;
  };
  let down = null;
  bar.addEventListener('pointerdown', (ev) => { down = at(ev); bar.setPointerCapture(ev.pointerId); });
  bar.addEventListener('pointerup', (ev) => {
    if (down === null) return;
    const up = at(ev);
    const moved = Math.abs(ev.clientX - bar.getBoundingClientRect().left - (down - view.from) / span
      * bar.getBoundingClientRect().width) > 3;
    onPick(moved ? Math.min(down, up) : up, moved ? Math.max(down, up) : null);
    down = null;
  });
  return {
    el: bar,
    view,
    show(ms) {
      cursor.classList.toggle('hidden', !(ms >= view.from && ms < view.to));
      cursor.style.left = ((ms - view.from) / span * 100) + '%';
    },
    select(from, to) {
      selection.classList.toggle('hidden', !from);
      if (from) placeAt(selection, view, Math.max(from, view.from), Math.min(to, view.to), 0);
    },
  };
}

// The channels of another recorder as its fleet registration lists them, with its name; an
// error in words when it is not there.
async function fleetChannels(recorder) {
  const fleet = await getJson('/api/fleet');
  if (!fleet.ok) return { error: fleet.error || 'The fleet could not be read.' };
  const r = (fleet.recorders || []).find((x) => x.id === recorder);
  if (!r) return { error: 'This recorder is not registered in the archive\'s fleet.' };
  const channels = (r.channels || []).map((c) => ({ ch: Number(c.number), name: String(c.camera || '') }))
    .filter((c) => Number.isInteger(c.ch) && c.ch > 0 && c.ch <= 32);
  return { name: String(r.name || r.id), self: !!r.self, channels };
}

export async function playbackPage(root) {
  const box = messageBox();
  const start = params();
  let channels = [];
  let title = 'Playback';
  let source = '';
  if (start.recorder) {
    const other = isRecorderId(start.recorder) ? await fleetChannels(start.recorder) : { error: 'The address names no recorder id.' };
    if (other.error) {
      root.append(h('section', { class: 'playback' }, h('h2', {}, 'Playback'), box.el));
      box.error(other.error);
      return undefined;
    }
    channels = other.channels;
    if (!other.self) {
      source = '&recorder=' + start.recorder;
      title = 'Playback: ' + other.name;
    }
  } else {
    const devices = entries(await loadXml('device.xml'), 'device');
    channels = devices.map((d) => ({ ch: Number(d.ChNo), name: d.CamName || '' })).filter((c) => c.ch > 0);
  }
  let ch = start.ch || (channels[0] ? channels[0].ch : 1);
  let selected = start.t || 0;
  let range = null;
  const date = h('input', { type: 'date', value: localDate(selected || Date.now()), 'data-testid': 'day' });
  const speed = h('select', { 'data-testid': 'speed' }, SPEEDS.map((s) => h('option', { value: s }, s + '×')));
  const zoom = h('select', { 'data-testid': 'zoom' }, ZOOMS.map(([w, text]) => h('option', { value: w }, text)));
  const wallText = h('span', { class: 'wall', 'data-testid': 'wall' }, '--:--:--');
  const video = h('video', { muted: true, playsinline: true, 'data-testid': 'video' });
  video.muted = true;
  const img = h('img', { alt: '', class: 'hidden', 'data-testid': 'jpeg' });
  const rows = h('div', { class: 'timelines' });
  const rangeText = h('span', { class: 'muted', 'data-testid': 'range' }, 'Drag on a timeline to select a clip.');
  const progress = h('progress', { class: 'hidden', max: 1, value: 0, 'data-testid': 'progress' });
  const download = h('button', { disabled: true, 'data-testid': 'download' }, 'Download clip');
  const saveLink = h('a', { class: 'hidden', 'data-testid': 'save' }, 'Save the clip');
  let bars = new Map();
  let days = new Map();
  let playing = false;

  const setHash = (t) => history.replaceState(null, '', '#playback?' + source.slice(1) + (source ? '&' : '') + 'ch=' + ch + '&t=' + Math.round(t));
  const player = new Player(video, img, source, (t) => {
    selected = t;
    wallText.textContent = clock(t);
    wallText.dataset.ms = String(Math.round(t));
    showCursor(t);
    setHash(t);
  }, (t) => {
    // The stream ended at a gap or a change: go on with the next recording.
    const day = days.get(ch);
    const next = day && day.spans.find(([s]) => s > t + 500);
    if (next && playing) play(next[0]);
  });
  const play = async (t) => {
    selected = t;
    setHash(t);
    wallText.textContent = clock(t);
    showCursor(t);
    playing = true;
    const error = await player.play(ch, t, Number(speed.value));
    if (error) { box.error(error); playing = false; } else box.el.className = 'message';
  };
  const pause = () => {
    playing = !playing;
    if (playing) play(player.startMs ? player.wall() : selected);
    else { const t = player.wall(); player.stop(); selected = t; video.pause(); }
  };
  const jump = (ms) => play((player.startMs ? player.wall() : selected) + ms);
  const stepEvent = (dir) => {
    const day = days.get(ch);
    if (!day) return;
    const now = player.startMs ? player.wall() : selected;
    const list = day.events.map((e) => e.t);
    const t = dir > 0 ? list.find((x) => x > now + 1000) : list.reverse().find((x) => x < now - 1000);
    if (t !== undefined) play(t);
  };
  const selectRange = (from, to) => {
    range = to && to - from > 0 ? [from, to] : null;
    for (const [c, b] of bars) b.select(c === ch && range ? range[0] : 0, range ? range[1] : 0);
    rangeText.textContent = range ? 'Clip ' + clock(range[0]) + ' – ' + clock(range[1]) : 'Drag on a timeline to select a clip.';
    if (range) rangeText.dataset.ms = Math.round(range[0]) + '-' + Math.round(range[1]); else delete rangeText.dataset.ms;
    download.disabled = !range;
  };
  download.addEventListener('click', async () => {
    if (!range) return;
    download.disabled = true;
    progress.classList.remove('hidden');
    progress.value = 0;
    try {
      const res = await fetch('/api/recordings/export?ch=' + ch + '&from=' + Math.round(range[0]) + '&to=' + Math.round(range[1]) + source);
      if (!res.ok) { box.error((await res.json()).error); return; }
      const total = Number(res.headers.get('Content-Length')) || 0;
      const name = (/filename="([^"]+)"/.exec(res.headers.get('Content-Disposition') || '') || [])[1] || 'clip.mp4';
      const reader = res.body.getReader();
      const parts = [];
      let got = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parts.push(value);
        got += value.length;
        if (total) progress.value = got / total;
      }
      if (total && got !== total) { box.error('The download ended early; try again.'); return; }
      progress.value = 1;
      const gaps = res.headers.get('X-Recording-Gaps');
      if (gaps) { box.el.className = 'message ok'; box.el.textContent = 'The clip has gaps where nothing was recorded.'; }
      if (saveLink.href) URL.revokeObjectURL(saveLink.href);
      saveLink.href = URL.createObjectURL(new Blob(parts, { type: res.headers.get('Content-Type') || 'video/mp4' }));
      saveLink.download = name;
      saveLink.classList.remove('hidden');
      saveLink.click();
    } catch { box.error('The download failed.'); } finally { download.disabled = !range; }
  });

  // A zoomed timeline follows the instant shown: it moves on when the cursor leaves it.
  const showCursor = (t) => {
    const b = bars.get(ch);
    if (b && Number(zoom.value) < DAY_MS && (t < b.view.from || t >= b.view.to)) renderBars();
    for (const [c, bar] of bars) bar.show(c === ch ? t : NaN);
  };
  const renderBars = () => {
    rows.replaceChildren();
    bars = new Map();
    const list = channels.length ? channels : [{ ch, name: '' }];
    const own = days.get(ch) || days.values().next().value;
    if (!own) return;
    const first = own.spans.length ? own.spans[0][0] : (own.from + own.to) / 2;
    const view = viewOf(own, Number(zoom.value), selected >= own.from && selected < own.to ? selected : first);
    for (const c of list) {
      const day = days.get(c.ch);
      if (!day) continue;
      const bar = timelineBar(day, view, (from, to) => {
        ch = c.ch;
        for (const el of rows.querySelectorAll('.tl-row')) el.classList.toggle('current', el.dataset.ch === String(ch));
        if (to) selectRange(from, to); else play(from);
      });
      bars.set(c.ch, bar);
      rows.append(h('div', { class: 'tl-row' + (c.ch === ch ? ' current' : ''), 'data-ch': c.ch },
        h('span', { class: 'tl-name' }, c.ch + ' ' + c.name), bar.el));
    }
    const hm = (ms) => { const d = new Date(ms); return pad(d.getHours()) + ':' + pad(d.getMinutes()); };
    const marks = view.to - view.from >= DAY_MS ? [0, 6, 12, 18, 24].map((x) => pad(x) + ':00')
      : [0, 1, 2, 3, 4].map((k) => hm(view.from + (view.to - view.from) * k / 4));
    rows.append(h('div', { class: 'tl-hours' }, marks.map((x) => h('span', {}, x))));
    if (range) selectRange(range[0], range[1]);
    if (selected) for (const [c, bar] of bars) bar.show(c === ch ? selected : NaN);
  };
  // Only the newest day asked for is drawn (the date may change while one loads).
  let loads = 0;
  const loadDay = async () => {
    const load = ++loads;
    const got = new Map();
    const list = channels.length ? channels : [{ ch, name: '' }];
    for (const c of list) {
      const day = await getJson('/api/recordings/day?ch=' + c.ch + '&date=' + date.value + source);
      if (load !== loads) return;
      if (!day.ok) { box.error(day.error); continue; }
      if (day.archiveProblem) box.error(day.archiveProblem + (source ? '' : ' Only the local drives are shown.'));
      got.set(c.ch, day);
    }
    days = got;
    renderBars();
  };
  date.addEventListener('change', loadDay);
  zoom.addEventListener('change', renderBars);
  speed.addEventListener('change', () => { if (playing) play(player.wall()); });

  root.append(h('section', { class: 'playback' }, h('h2', { 'data-testid': 'playback-title' }, title), box.el,
    h('div', { class: 'row' }, h('label', {}, h('span', {}, 'Day'), date), wallText),
    h('div', { class: 'pb-view' }, video, img),
    h('div', { class: 'row pb-controls' },
      h('button', { class: 'secondary', onclick: () => stepEvent(-1), title: 'Previous event' }, '⏮ Event'),
      h('button', { class: 'secondary', onclick: () => jump(-10000) }, '−10 s'),
      h('button', { onclick: pause, 'data-testid': 'play' }, 'Play / Pause'),
      h('button', { class: 'secondary', onclick: () => jump(10000) }, '+10 s'),
      h('button', { class: 'secondary', onclick: () => stepEvent(1), title: 'Next event' }, 'Event ⏭'),
      h('label', {}, h('span', {}, 'Speed'), speed),
      h('label', {}, h('span', {}, 'Zoom'), zoom)),
    rows,
    h('div', { class: 'row' }, rangeText, download, progress, saveLink)));
  await loadDay();
  if (start.t) play(start.t);
  return () => { player.stop(); if (saveLink.href) URL.revokeObjectURL(saveLink.href); };
}
