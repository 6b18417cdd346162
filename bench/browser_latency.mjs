// Camera to displayed frame in Chromium: the web client's Live page against a running
// web server whose cameras are the bench rig (bench/browser_latency.py starts the world).
//
//   node bench/browser_latency.mjs --base http://127.0.0.1:PORT --code-file FILE
//        [--tiles 4,16] [--settle 5] [--seconds 30] [--live-edge S] [--node-dir DIR]
//        [--chromium PATH]
//
// Logs in through the first-use setup (the setup code from --code-file), opens Live and
// for each tile count picks that layout, waits --settle s and measures for --seconds.
// An init script wraps SourceBuffer.appendBuffer: each fMP4 fragment's samples are read
// (moof/mdat, length-prefixed NAL units) for the rig's capture-time SEI (user data
// unregistered, UUID "ZEBNVRBENCHTIMES"), and once the append is done each sample's
// presentation time on the media timeline (its decode time + composition offset, over
// the track's timescale, + the buffer's timestampOffset, which sequence mode sets) is
// mapped to its capture time. requestVideoFrameCallback on every tile's video takes
// metadata.mediaTime to that capture time: latency = expectedDisplayTime (made wall
// clock with performance.timeOrigin) - capture. The append time - capture is kept too
// (what the network and the server add). Prints one JSON report per tile count.
//
// --live-edge S is not the client's behaviour but a trial of a change to it: whenever a
// tile's shown frame is more than S s behind the end of its buffer, the video is moved
// to 50 ms before that end (the client itself jumps only past 1.5 s).
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => {
  if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
  return acc;
}, []));
const nodeDir = args['node-dir'] || path.join(here, '..', 'build', 'bench', 'browser-node');
const { chromium } = createRequire(path.join(nodeDir, 'package.json'))('playwright-core');
const tileCounts = (args.tiles || '4,16').split(',').map(Number);
const settleMs = Number(args.settle || 5) * 1000;
const measureMs = Number(args.seconds || 30) * 1000;
const password = 'bench latency';
const liveEdge = args['live-edge'] === undefined ? 0 : Number(args['live-edge']);

// Runs in the page before its own scripts.
function instrument(liveEdge) {
  const UUID = [...'ZEBNVRBENCHTIMES'].map((c) => c.charCodeAt(0));
  const state = { samples: [], fragments: 0, timed: 0, unmatched: 0, skipped: 0, recording: false };
  window.__zebLatency = state;
  const sources = new Map();  // object URL -> MediaSource

  const u32 = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
  const u64 = (b, i) => u32(b, i) * 4294967296 + u32(b, i + 4);
  // Top-level boxes of [from, to): [{type, start, body, end}].
  const boxes = (b, from, to) => {
    const out = [];
    for (let at = from; at + 8 <= to;) {
      let size = u32(b, at);
      let body = at + 8;
      if (size === 1) { size = u64(b, at + 8); body = at + 16; } else if (size === 0) size = to - at;
      if (size < 8 || at + size > to) break;
      out.push({ type: String.fromCharCode(b[at + 4], b[at + 5], b[at + 6], b[at + 7]), start: at, body, end: at + size });
      at += size;
    }
    return out;
  };
  const child = (b, box, type) => boxes(b, box.body, box.end).find((x) => x.type === type);

  // The timescale of the init segment's (only) track.
  const timescaleOf = (b) => {
    const moov = boxes(b, 0, b.length).find((x) => x.type === 'moov');
    const trak = moov && child(b, moov, 'trak');
    const mdia = trak && child(b, trak, 'mdia');
    const mdhd = mdia && child(b, mdia, 'mdhd');
    if (!mdhd) return 0;
    return u32(b, mdhd.body + (b[mdhd.body] === 1 ? 20 : 12));
  };

  // The capture time (µs) of an SEI NAL unit (escaped RBSP), or null.
  const captureOf = (b, from, to) => {
    const rbsp = [];
    for (let i = from + 1, zeros = 0; i < to; i++) {
      if (zeros >= 2 && b[i] === 3) { zeros = 0; continue; }
      zeros = b[i] === 0 ? zeros + 1 : 0;
      rbsp.push(b[i]);
    }
    for (let i = 0; i + 2 < rbsp.length && rbsp[i] !== 0x80;) {
      let type = 0, size = 0;
      while (rbsp[i] === 0xff) { type += 255; i++; }
      type += rbsp[i++];
      while (rbsp[i] === 0xff) { size += 255; i++; }
      size += rbsp[i++];
      if (type === 5 && size >= 24 && UUID.every((c, k) => rbsp[i + k] === c)) {
        let v = 0;
        for (let k = 16; k < 24; k++) v = v * 256 + rbsp[i + k];
        return v;
      }
      i += size;
    }
    return null;
  };

  // Samples of a fragment: [{ticks (presentation, track timescale), capture µs or null}].
  const samplesOf = (b) => {
    const out = [];
    let moof = null;
    for (const box of boxes(b, 0, b.length)) {
      if (box.type === 'moof') { moof = box; continue; }
      if (box.type !== 'mdat' || !moof) continue;
      const traf = child(b, moof, 'traf');
      const tfhd = traf && child(b, traf, 'tfhd');
      const tfdt = traf && child(b, traf, 'tfdt');
      const trun = traf && child(b, traf, 'trun');
      if (!tfhd || !tfdt || !trun) continue;
      const hf = u32(b, tfhd.body) & 0xffffff;
      let hi = tfhd.body + 8;
      let base = moof.start;
      if (hf & 0x1) { base = u64(b, hi); hi += 8; }
      if (hf & 0x2) hi += 4;
      const defDuration = hf & 0x8 ? u32(b, hi) : 0;
      if (hf & 0x8) hi += 4;
      const defSize = hf & 0x10 ? u32(b, hi) : 0;
      let dts = b[tfdt.body] === 1 ? u64(b, tfdt.body + 4) : u32(b, tfdt.body + 4);
      const tf = u32(b, trun.body) & 0xffffff;
      const count = u32(b, trun.body + 4);
      let ti = trun.body + 8;
      let data = box.body;
      if (tf & 0x1) { data = base + (u32(b, ti) | 0); ti += 4; }
      if (tf & 0x4) ti += 4;
      for (let s = 0; s < count; s++) {
        const duration = tf & 0x100 ? u32(b, (ti += 4) - 4) : defDuration;
        const size = tf & 0x200 ? u32(b, (ti += 4) - 4) : defSize;
        if (tf & 0x400) ti += 4;
        const cts = tf & 0x800 ? (u32(b, (ti += 4) - 4) | 0) : 0;
        let capture = null;
        for (let at = data; at + 4 <= data + size && capture === null;) {
          const len = u32(b, at);
          if ((b[at + 4] & 0x1f) === 6) capture = captureOf(b, at + 4, Math.min(at + 4 + len, data + size));
          at += 4 + len;
        }
        out.push({ ticks: dts + cts, capture });
        dts += duration;
        data += size;
      }
      moof = null;
    }
    return out;
  };

  const createObjectURL = URL.createObjectURL;
  URL.createObjectURL = function (object) {
    const url = createObjectURL.call(URL, object);
    if (object instanceof MediaSource) sources.set(url, object);
    return url;
  };
  const addSourceBuffer = MediaSource.prototype.addSourceBuffer;
  MediaSource.prototype.addSourceBuffer = function (mime) {
    const sb = addSourceBuffer.call(this, mime);
    const info = { timescale: 0, pending: [], frames: new Map() };
    this.__zeb = info;
    // One entry per operation, in order: 'update' ends an append or a remove.
    const done = (ok) => {
      const op = info.pending.shift();
      if (!ok || !op) return;
      for (const s of op) {
        if (s.capture === null || !info.timescale) continue;
        const t = s.ticks / info.timescale + sb.timestampOffset;
        info.frames.set(Math.round(t * 1000), { capture: s.capture, appendedUs: s.appendedUs });
      }
      if (info.frames.size > 4000) info.frames.delete(info.frames.keys().next().value);
    };
    sb.addEventListener('update', () => done(true));
    sb.addEventListener('error', () => done(false));
    const append = sb.appendBuffer;
    sb.appendBuffer = function (data) {
      const b = data instanceof Uint8Array ? data : new Uint8Array(data.buffer || data, data.byteOffset || 0, data.byteLength);
      const appendedUs = (performance.timeOrigin + performance.now()) * 1000;
      let op = [];
      try {
        if (b.length >= 8 && String.fromCharCode(b[4], b[5], b[6], b[7]) === 'ftyp') info.timescale = timescaleOf(b);
        else {
          op = samplesOf(b).map((s) => ({ ...s, appendedUs }));
          state.fragments++;
          if (op.some((s) => s.capture !== null)) state.timed++;
        }
      } catch { op = []; }
      append.call(this, data);
      info.pending.push(op);
    };
    const remove = sb.remove;
    sb.remove = function (start, end) {
      remove.call(this, start, end);
      info.pending.push([]);
    };
    return sb;
  };

  const hooked = new WeakSet();
  const hook = (video) => {
    hooked.add(video);
    const tile = video.closest('[data-testid^="tile-"]');
    const ch = tile ? Number(tile.dataset.testid.slice(5)) : 0;
    let last = -1;
    const onFrame = (now, md) => {
      const ms = sources.get(video.src);
      const info = ms && ms.__zeb;
      if (info && state.recording) {
        const key = Math.round(md.mediaTime * 1000);
        const f = info.frames.get(key) || info.frames.get(key - 1) || info.frames.get(key + 1);
        if (!f) state.unmatched++;
        else {
          const shownUs = (performance.timeOrigin + md.expectedDisplayTime) * 1000;
          state.samples.push([ch, shownUs - f.capture, f.appendedUs - f.capture]);
        }
        if (last >= 0 && md.presentedFrames > last + 1) state.skipped += md.presentedFrames - last - 1;
      }
      last = md.presentedFrames;
      const b = video.buffered;
      if (liveEdge > 0 && b.length && b.end(b.length - 1) - md.mediaTime > liveEdge) {
        video.currentTime = b.end(b.length - 1) - 0.05;
        state.jumps = (state.jumps || 0) + 1;
      }
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  };
  setInterval(() => {
    for (const v of document.querySelectorAll('video')) if (!hooked.has(v)) hook(v);
  }, 200);
}

function percentiles(values) {
  const s = [...values].sort((a, b) => a - b);
  const at = (p) => (s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] / 1000 : null);
  return { samples: s.length, p50: at(0.5), p95: at(0.95), p99: at(0.99), max: s.length ? s[s.length - 1] / 1000 : null };
}

const browser = await chromium.launch({ executablePath: args.chromium || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] });
let rc = 0;
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(instrument, liveEdge);
  await page.goto(args.base + '/');
  await page.waitForURL(/login\.html/);
  await page.waitForSelector('#codeRow:not(.hidden)');
  await page.fill('#code', fs.readFileSync(args['code-file'], 'utf8').trim());
  await page.fill('#password', password);
  await page.fill('#repeat', password);
  await page.click('#submit');
  await page.waitForURL(/index\.html/);
  await page.waitForSelector('[data-testid=live-grid]');
  for (const tiles of tileCounts) {
    await page.click(`button[data-layout="${tiles}"]`);
    await page.waitForFunction((n) => {
      const videos = [...document.querySelectorAll('[data-testid=live-grid] video')];
      return videos.length === n && videos.every((v) => !v.error && v.currentTime > 0.5);
    }, tiles, { timeout: 60000 });
    await page.waitForTimeout(settleMs);
    await page.evaluate(() => Object.assign(window.__zebLatency,
      { samples: [], fragments: 0, timed: 0, unmatched: 0, skipped: 0, jumps: 0, recording: true }));
    const cpuBefore = process.cpuUsage();
    await page.waitForTimeout(measureMs);
    const st = await page.evaluate(() => {
      const s = window.__zebLatency;
      s.recording = false;
      const videos = [...document.querySelectorAll('[data-testid=live-grid] video')];
      const q = videos.map((v) => v.getVideoPlaybackQuality());
      return { samples: s.samples, fragments: s.fragments, timed: s.timed, unmatched: s.unmatched, skipped: s.skipped,
        jumps: s.jumps || 0,
        live: [...document.querySelectorAll('[data-testid^=state-]')].filter((e) => e.textContent === 'live').length,
        decoded: q.reduce((a, x) => a + x.totalVideoFrames, 0), dropped: q.reduce((a, x) => a + x.droppedVideoFrames, 0) };
    });
    const perTile = {};
    for (const [ch, shown] of st.samples) (perTile[ch] = perTile[ch] || []).push(shown);
    const report = {
      tiles, seconds: measureMs / 1000, live_edge_s: liveEdge, live_edge_jumps: st.jumps, live_tiles: st.live, fragments_appended: st.fragments,
      fragments_with_capture_time: st.timed, frames_shown_timed: st.samples.length, frames_shown_unmatched: st.unmatched,
      frames_skipped_by_compositor: st.skipped, decoded_total: st.decoded, dropped_total: st.dropped,
      shown_latency_ms: percentiles(st.samples.map((x) => x[1])),
      appended_latency_ms: percentiles(st.samples.map((x) => x[2])),
      per_tile_p95_ms: Object.fromEntries(Object.entries(perTile).map(([ch, v]) => [ch, percentiles(v).p95])),
      node_cpu_s: (process.cpuUsage(cpuBefore).user + process.cpuUsage(cpuBefore).system) / 1e6,
      page_errors: errors,
    };
    console.log(JSON.stringify(report));
    if (!st.samples.length) rc = 1;
  }
} catch (e) {
  console.error(e);
  rc = 1;
} finally {
  await browser.close();
}
process.exit(rc);
