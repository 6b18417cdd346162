// Media Source helpers shared by the Live and Playback pages: which fMP4 codecs this
// browser plays, and a queue of byte chunks appended to one SourceBuffer in order.
export const PROBES = { avc1: 'video/mp4; codecs="avc1.42E01E"', hvc1: 'video/mp4; codecs="hvc1.1.6.L93.B0"',
  mp4v: 'video/mp4; codecs="mp4v.20.9"' };

export function playable() {
  const ms = window.MediaSource;
  return ms ? Object.keys(PROBES).filter((k) => ms.isTypeSupported(PROBES[k])) : [];
}

// Appends chunks to a video through a MediaSource of the given type; onAppended runs after
// each append (to trim or seek). false from open() when the browser cannot play the type.
export class SourceQueue {
  constructor(video, mime, onAppended) {
    this.video = video;
    this.mime = mime;
    this.onAppended = onAppended || (() => {});
    this.queue = [];
  }

  open() {
    if (!window.MediaSource || !MediaSource.isTypeSupported(this.mime)) return false;
    this.source = new MediaSource();
    this.url = URL.createObjectURL(this.source);
    this.video.src = this.url;
    this.source.addEventListener('sourceopen', () => {
      try {
        this.buffer = this.source.addSourceBuffer(this.mime);
        this.buffer.addEventListener('updateend', () => { this.onAppended(this); this.pump(); });
        this.pump();
      } catch { this.close(); }
    }, { once: true });
    return true;
  }

  push(bytes) { this.queue.push(bytes); this.pump(); }
  pending() { return this.queue.length + (this.buffer && this.buffer.updating ? 1 : 0); }

  pump() {
    const b = this.buffer;
    if (!b || b.updating || this.source.readyState !== 'open') return;
    const next = this.queue.shift();
    if (!next) return;
    try { b.appendBuffer(next); } catch { this.close(); }
  }

  close() {
    this.queue = [];
    this.buffer = null;
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = null;
    this.source = null;
  }
}
