// Live view: every camera of the grid in one streamed response of records
// [channel, kind, length, payload] (see docs/design/live-view.md). fMP4 tiles play
// through Media Source, MJPEG tiles show each JPEG, and a codec the browser cannot play
// (H.265 in most) shows a snapshot a second.
import { getJson, loadXml, entries, h } from './api.js';
import { playable } from './mse.js';

const KIND = { INIT: 1, FRAGMENT: 2, JPEG: 3, STATE: 4, KEEPALIVE: 5 };
const LAYOUTS = [1, 4, 9, 16];
const SILENCE_MS = 6000;      // no byte for this long (keep-alives come every 2 s): reconnect
const KEEP_SECONDS = 4;       // buffered video kept behind the playing position
const BEHIND_SECONDS = 1.5;   // further behind the live edge than this: jump to it
const START_BEHIND = 0.3;     // after the first burst (from the latest key frame) go to the edge
const NOTES = { H265: 'H.265 cannot be played in this browser: a snapshot each second.',
  MPEG4: 'MPEG-4 cannot be played in this browser: a snapshot each second.' };

class Tile {
  constructor(ch, name, onClick) {
    this.ch = ch;
    this.video = h('video', { muted: true, autoplay: true, playsinline: true, class: 'hidden' });
    this.video.muted = true;
    this.img = h('img', { alt: '', class: 'hidden' });
    this.state = h('span', { class: 'state', 'data-testid': 'state-' + ch }, 'connecting…');
    this.note = h('span', { class: 'note hidden', 'data-testid': 'note-' + ch });
    this.el = h('div', { class: 'tile', 'data-testid': 'tile-' + ch, onclick: () => onClick(this) },
      this.video, this.img, h('div', { class: 'caption' }, h('b', {}, ch + ' ' + (name || '')), this.state), this.note);
    this.reason = '';
    this.statusReason = '';
    this.live = false;
  }

  setState(s) {
    this.live = s.state === 'live';
    this.reason = s.reason || '';
    if (s.codec && NOTES[s.codec] && !playable().includes(s.codec === 'H265' ? 'hvc1' : 'mp4v')) this.snapshots(s.codec);
    this.showState(s.state);
  }

  showState(state) {
    const why = this.reason || this.statusReason;
    this.state.textContent = state === 'live' ? 'live' : state === 'lost' ? 'lost' + (why ? ': ' + why : '') : 'connecting…';
    this.state.className = 'state ' + state;
    this.lastState = state;
  }

  setStatusReason(reason) {
    this.statusReason = reason || '';
    if (this.lastState && this.lastState !== 'live') this.showState(this.lastState);
  }

  init(mime, segment) {
    this.closeMedia();
    if (!window.MediaSource || !MediaSource.isTypeSupported(mime)) {
      this.snapshots(mime.includes('hvc1') ? 'H265' : 'MPEG4');
      return;
    }
    this.stopSnapshots();
    this.queue = [segment];
    this.caughtUp = false;
    this.source = new MediaSource();
    this.url = URL.createObjectURL(this.source);
    this.video.src = this.url;
    this.video.classList.remove('hidden');
    this.img.classList.add('hidden');
    this.source.addEventListener('sourceopen', () => {
      try {
        this.buffer = this.source.addSourceBuffer(mime);
        this.buffer.mode = 'sequence';
        this.buffer.addEventListener('updateend', () => this.pump());
        this.pump();
      } catch { this.closeMedia(); }
    }, { once: true });
  }

  fragment(bytes) {
    if (!this.queue) return;
    this.queue.push(bytes);
    if (this.queue.length > 120) this.queue.splice(1, this.queue.length - 60);  // the browser cannot keep up
    this.pump();
  }

  pump() {
    const b = this.buffer;
    if (!b || b.updating || this.source.readyState !== 'open') return;
    const v = this.video;
    if (v.buffered.length) {
      const end = v.buffered.end(v.buffered.length - 1);
      const start = v.buffered.start(0);
      // A stream starts at the latest key frame, up to a GOP old: once that burst is in,
      // play from the live edge rather than a GOP behind it.
      if (!this.caughtUp && this.queue.length === 0 && end - v.currentTime > START_BEHIND) {
        this.caughtUp = true;
        v.currentTime = end - 0.1;
      } else if (end - v.currentTime > BEHIND_SECONDS) {
        v.currentTime = end - 0.2;
      }
      if (v.currentTime - start > KEEP_SECONDS * 2) { b.remove(start, v.currentTime - KEEP_SECONDS); return; }
    }
    const next = this.queue.shift();
    if (!next) return;
    try { b.appendBuffer(next); } catch { this.closeMedia(); return; }
    if (v.paused) v.play().catch(() => {});
  }

  jpeg(bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
    const old = this.jpegUrl;
    this.jpegUrl = url;
    this.img.onload = () => { if (old) URL.revokeObjectURL(old); };
    this.img.src = url;
    this.img.classList.remove('hidden');
    this.video.classList.add('hidden');
  }

  snapshots(codec) {
    this.note.textContent = NOTES[codec] || '';
    this.note.classList.remove('hidden');
    if (this.timer) return;
    this.closeMedia();
    const load = () => {
      if (document.hidden) return;
      const width = Math.max(160, Math.min(1920, Math.round(this.el.clientWidth * (window.devicePixelRatio || 1))));
      this.img.src = '/api/live/' + this.ch + '.jpg?width=' + width + '&t=' + Date.now();
    };
    this.img.classList.remove('hidden');
    this.video.classList.add('hidden');
    load();
    this.timer = setInterval(load, 1000);
  }

  stopSnapshots() {
    clearInterval(this.timer);
    this.timer = null;
    this.note.classList.add('hidden');
  }

  closeMedia() {
    this.buffer = null;
    this.queue = null;
    if (this.url) { this.video.removeAttribute('src'); this.video.load(); URL.revokeObjectURL(this.url); this.url = null; }
  }

  destroy() {
    this.stopSnapshots();
    this.closeMedia();
    if (this.jpegUrl) URL.revokeObjectURL(this.jpegUrl);
  }
}

// The stream of one grid: reads records and hands them to the tiles; reconnects with a
// growing pause after the web server, the recorder or the network went away. subs: the
// channels shown from their sub stream.
class Stream {
  constructor(tiles, onLost, subs) {
    this.tiles = new Map(tiles.map((t) => [t.ch, t]));
    this.subs = subs || [];
    this.onLost = onLost;
    this.backoff = 1000;
    this.closed = false;
    this.open();
  }

  async open() {
    if (this.closed || !this.tiles.size) return;
    this.abort = new AbortController();
    const query = 'ch=' + [...this.tiles.keys()].join(',') + '&mse=' + playable().join(',')
      + (this.subs.length ? '&sub=' + this.subs.join(',') : '');
    let pending = new Uint8Array(0);
    let watchdog = null;
    const poke = () => { clearTimeout(watchdog); watchdog = setTimeout(() => this.abort.abort(), SILENCE_MS); };
    try {
      poke();
      const res = await fetch('/api/live/stream?' + query, { credentials: 'same-origin', signal: this.abort.signal, cache: 'no-store' });
      if (res.status === 401) { location.replace('/client/login.html'); return; }
      if (!res.ok) {
        let text = 'answer ' + res.status;
        try { text = (await res.json()).error || text; } catch { /* not JSON */ }
        throw new Error(text);
      }
      const reader = res.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        poke();
        this.backoff = 1000;
        const joined = new Uint8Array(pending.length + value.length);
        joined.set(pending);
        joined.set(value, pending.length);
        pending = this.dispatch(joined);
      }
      throw new Error('The stream ended.');
    } catch (e) {
      clearTimeout(watchdog);
      if (this.closed) return;
      const reason = e && e.name === 'AbortError' ? 'The web server stopped sending.' :
        e instanceof TypeError ? 'The web server cannot be reached.' : String(e.message || e);
      this.onLost(reason);
      setTimeout(() => this.open(), this.backoff);
      this.backoff = Math.min(this.backoff * 2, 15000);
    }
  }

  // Hands every whole record to its tile; returns the bytes of an unfinished one.
  dispatch(data) {
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    let at = 0;
    while (data.length - at >= 6) {
      const size = view.getUint32(at + 2);
      if (data.length - at - 6 < size) break;
      const ch = data[at];
      const kind = data[at + 1];
      const payload = data.subarray(at + 6, at + 6 + size);
      at += 6 + size;
      const tile = this.tiles.get(ch);
      if (!tile) continue;
      if (kind === KIND.STATE) tile.setState(JSON.parse(new TextDecoder().decode(payload)));
      else if (kind === KIND.INIT) {
        const len = (payload[0] << 8) | payload[1];
        tile.init(new TextDecoder().decode(payload.subarray(2, 2 + len)), payload.slice(2 + len));
      } else if (kind === KIND.FRAGMENT) tile.fragment(payload.slice());
      else if (kind === KIND.JPEG) tile.jpeg(payload.slice());
    }
    return data.slice(at);
  }

  close() {
    this.closed = true;
    if (this.abort) this.abort.abort();
  }
}

// The configured cameras: from the recorder's live feed, else from device.xml.
async function cameras() {
  const list = await getJson('/api/live/channels');
  if (list.ok) return list.channels.map((c) => ({ ch: c.ch, name: c.name, sub: !!c.sub }));
  return entries(await loadXml('device.xml'), 'device').map((d) => ({ ch: Number(d.ChNo), name: d.CamName }))
    .filter((d) => d.ch >= 1 && d.ch <= 32);
}

export async function livePage(root) {
  const cams = await cameras();
  let layout = Number(localStorage.getItem('zeb-live-layout')) || (cams.length <= 1 ? 1 : cams.length <= 4 ? 4 : cams.length <= 9 ? 9 : 16);
  let first = 0;
  let tiles = [];
  let stream = null;
  let enlarged = null;
  const grid = h('div', { class: 'live-grid', 'data-testid': 'live-grid' });
  const pager = h('span', { class: 'muted' });
  const layoutButtons = LAYOUTS.map((n) => h('button', { class: 'secondary', 'data-layout': n, onclick: () => { layout = n; first = 0; localStorage.setItem('zeb-live-layout', n); build(); } }, String(n)));
  const page = (step) => { first = Math.max(0, Math.min(first + step * layout, Math.max(0, cams.length - 1))); build(); };
  const full = h('button', { class: 'secondary', 'data-testid': 'fullscreen',
    onclick: () => (document.fullscreenElement ? document.exitFullscreen() : grid.requestFullscreen()).catch(() => {}) }, 'Full screen');
  // A grid's tiles show a camera's sub stream (its smaller second stream) when it has one;
  // one camera alone, or enlarged, shows its main stream.
  const hasSub = new Set(cams.filter((c) => c.sub).map((c) => c.ch));
  const lost = (reason) => tiles.forEach((t) => { t.reason = reason; t.showState('lost'); });
  const restream = () => {
    if (stream) stream.close();
    const subs = layout === 1 ? [] : tiles.filter((t) => t !== enlarged && hasSub.has(t.ch)).map((t) => t.ch);
    stream = new Stream(tiles, lost, subs);
  };
  const toggle = (tile) => {
    enlarged = enlarged === tile ? null : tile;
    grid.classList.toggle('enlarged', !!enlarged);
    for (const t of tiles) t.el.classList.toggle('big', t === enlarged);
    if (layout > 1 && hasSub.has(tile.ch)) restream();
  };
  const build = () => {
    if (stream) stream.close();
    tiles.forEach((t) => t.destroy());
    enlarged = null;
    grid.classList.remove('enlarged');
    const shown = cams.slice(first, first + layout);
    tiles = shown.map((c) => new Tile(c.ch, c.name, toggle));
    grid.style.setProperty('--cols', String(Math.sqrt(layout)));
    grid.classList.toggle('one', layout === 1);
    grid.replaceChildren(...tiles.map((t) => t.el));
    for (const b of layoutButtons) b.classList.toggle('active', Number(b.dataset.layout) === layout);
    pager.textContent = cams.length > layout ? `cameras ${first + 1}–${Math.min(first + layout, cams.length)} of ${cams.length}` : '';
    restream();
  };
  const keys = (ev) => { if (ev.key === 'Escape' && enlarged) toggle(enlarged); };
  document.addEventListener('keydown', keys);
  // The recorder's reason for a camera that is not live (the Status page's Reason).
  const reasons = async () => {
    const answer = await getJson('/api/status');
    const status = answer.ok && answer.code === 701 ? await loadXml('status.xml') : null;
    const byCh = new Map(entries(status, 'channel').map((c) => [Number(c.ChNo), c.Reason]));
    tiles.forEach((t) => t.setStatusReason(byCh.get(t.ch)));
  };
  const reasonTimer = setInterval(() => { if (!document.hidden) reasons(); }, 5000);

  root.append(h('section', { class: 'live' }, h('div', { class: 'row live-bar' }, h('h2', {}, 'Live'),
    h('span', {}, 'Tiles: ', layoutButtons), h('button', { class: 'secondary', onclick: () => page(-1) }, '‹'),
    h('button', { class: 'secondary', onclick: () => page(1) }, '›'), pager, full),
  cams.length ? grid : h('p', { class: 'muted' }, 'No camera is configured yet.')));
  if (cams.length) { build(); reasons(); }
  return () => {
    clearInterval(reasonTimer);
    document.removeEventListener('keydown', keys);
    if (stream) stream.close();
    tiles.forEach((t) => t.destroy());
  };
}
