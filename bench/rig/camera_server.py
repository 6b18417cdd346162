#!/usr/bin/python3
"""One bench camera process: serves a pre-encoded H.264 clip on several RTSP mounts.

The clip (Annex B, an access unit delimiter before every frame) is read once and
pushed at --fps frames/s into one shared media per mount, without re-encoding. A
clip with B-frames has its presentation offsets beside it (CLIP.pts, one line per
access unit in decode order, pts - dts in frame intervals): its buffers then carry
a decode time one frame interval after the last and that presentation time, so the
payloader's RTP time stamps are presentation times. Each
frame gets an SEI (user data unregistered) carrying a 64-bit frame counter that
runs per mount for the life of the process, so a receiver can count lost frames,
and a second one with the wall-clock capture time (CLOCK_REALTIME, microseconds)
taken right before the frame is pushed, so a receiver on this machine can compute
its latency.

With --sub-clip every mount NAME has a second one, NAMEsub, serving that clip (a
camera's smaller second stream; no presentation offsets).

Prints "READY port=<port>" once the server listens; SIGTERM ends it.
"""

import argparse
import signal
import struct
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

# Identifies the counter SEI; bench/frames looks for the same bytes.
COUNTER_UUID = bytes.fromhex("5a45424e565242454e4348434f554e54")  # "ZEBNVRBENCHCOUNT"
# Identifies the capture-time SEI.
CAPTURE_UUID = bytes.fromhex("5a45424e565242454e434854494d4553")  # "ZEBNVRBENCHTIMES"
START = b"\x00\x00\x00\x01"
AUD = START + b"\x09"


def split_access_units(data):
    """The clip cut at its access unit delimiters."""
    units = []
    pos = data.find(AUD)
    while pos >= 0:
        nxt = data.find(AUD, pos + 4)
        units.append(data[pos:nxt if nxt >= 0 else len(data)])
        pos = nxt
    return units


def escape_rbsp(payload):
    """Emulation prevention: no 00 00 0x (x <= 3) inside a NAL unit."""
    out = bytearray()
    zeros = 0
    for b in payload:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def mark_sei(uuid, value):
    body = uuid + struct.pack(">Q", value)
    sei = bytes([5, len(body)]) + body + b"\x80"  # payload type 5, size, stop bit
    return START + b"\x06" + escape_rbsp(sei)


def counter_sei(counter):
    return mark_sei(COUNTER_UUID, counter)


def capture_sei():
    return mark_sei(CAPTURE_UUID, time.clock_gettime_ns(time.CLOCK_REALTIME) // 1000)


def read_offsets(clip, count):
    """The clip's presentation offsets (frame intervals per access unit), or None."""
    try:
        with open(clip + ".pts") as f:
            offsets = [int(x) for x in f.read().split()]
    except FileNotFoundError:
        return None
    if len(offsets) != count:
        sys.exit("%s.pts: %d offsets for %d access units" % (clip, len(offsets), count))
    return offsets


def running_time(src):
    """The element's running time now (ns), 0 before it has a clock."""
    clock = src.get_clock()
    return clock.get_time() - src.get_base_time() if clock is not None else 0


class Mount:
    def __init__(self, units, keys, offsets):
        self.units = units
        self.keys = keys
        self.offsets = offsets
        self.lock = threading.Lock()
        self.src = None
        self.index = 0
        self.counter = 0
        self.dts = None  # decode time of the last buffer (B-frame clips), ns


def is_key(au):
    return b"\x00\x00\x01\x05" in au


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clip", required=True)
    parser.add_argument("--mounts", required=True, help="comma-separated mount names")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--sub-clip", help="the clip of a second mount NAMEsub per mount")
    args = parser.parse_args()

    def load(clip):
        with open(clip, "rb") as f:
            units = split_access_units(f.read())
        if not units:
            sys.exit("no access units in %s" % clip)
        return units, [is_key(au) for au in units], read_offsets(clip, len(units))

    main_clip = load(args.clip)
    sub_clip = load(args.sub_clip) if args.sub_clip else None

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    server.set_backlog(64)
    mounts = {}
    launch = ("( appsrc name=src is-live=true do-timestamp=true format=time "
              "caps=video/x-h264,stream-format=byte-stream,alignment=au,framerate=%d/1 ! "
              "h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 )" % args.fps)
    names = [(n, main_clip) for n in args.mounts.split(",")]
    if sub_clip:
        names += [(n + "sub", sub_clip) for n in args.mounts.split(",")]
    for name, clip in names:
        mount = Mount(*clip)
        mounts[name] = mount
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch)
        factory.set_shared(True)

        def configure(_factory, media, mount=mount):
            src = media.get_element().get_by_name("src")
            with mount.lock:
                mount.src = src
                mount.index = 0  # every new media starts on the clip's key frame
                mount.dts = None

            def gone(_media, mount=mount, src=src):
                with mount.lock:
                    if mount.src is src:
                        mount.src = None

            media.connect("unprepared", gone)

        factory.connect("media-configure", configure)
        server.get_mount_points().add_factory("/" + name, factory)
    if server.attach(None) == 0:
        sys.exit("RTSP server did not bind")

    loop = GLib.MainLoop()
    stop = threading.Event()

    step = Gst.SECOND // args.fps

    def stamp(buf, mount, src, index):
        """Decode time one step after the last (the running time at the first frame
        and at a key frame after a stall), presentation time after it by the offset."""
        now = running_time(src)
        dts = now if mount.dts is None else mount.dts + step
        if mount.keys[index] and abs(dts - now) > Gst.SECOND:
            dts = max(now, mount.dts + step)
        mount.dts = dts
        buf.dts = dts
        buf.pts = dts + mount.offsets[index] * step

    def pusher():
        interval = 1.0 / args.fps
        due = time.monotonic()
        while not stop.is_set():
            for mount in mounts.values():
                with mount.lock:
                    src = mount.src
                    if src is None:
                        continue
                    index = mount.index
                    au = mount.units[index]
                    head = au[:6] + counter_sei(mount.counter)  # after the AUD
                    mount.index = (mount.index + 1) % len(mount.units)
                    mount.counter += 1
                buf = Gst.Buffer.new_wrapped(head + capture_sei() + au[6:])
                if mount.offsets is not None:
                    with mount.lock:
                        stamp(buf, mount, src, index)
                if src.emit("push-buffer", buf) != Gst.FlowReturn.OK:
                    with mount.lock:
                        if mount.src is src:
                            mount.src = None
            due += interval
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            elif delay < -1.0:
                due = time.monotonic()  # fell far behind (stopped): no burst

    thread = threading.Thread(target=pusher, daemon=True)
    thread.start()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    print("READY port=%d" % server.get_bound_port(), flush=True)
    loop.run()
    stop.set()
    thread.join(2)


if __name__ == "__main__":
    main()
