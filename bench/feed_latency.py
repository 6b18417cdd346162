#!/usr/bin/python3
"""Where the live path's latency goes, up to the recorder's live feed.

    bench/feed_latency.py [--cameras 32] [--channels 8] [--seconds 30] [--per-process 4]

Inside a namespace of its own (benchlib.isolate): the rig serves --cameras streams and
the whole recorder (motion off) records them all. Once every channel connected, one
thread per channel (the first --channels) subscribes to the recorder's live feed
(`NVRLiveFeed.sock` in its runtime folder, docs/design/live-feed.md) and reads frames
for --seconds. Per frame, from the rig's capture-time SEI: the recorder's arrival
stamp (the frame block's receivedUs: camera -> camlink -> channel) and the time the
whole message was read here (-> live feed). Prints one JSON report, in ms, with the
recorder's arrival of key and delta frames apart and the frame sizes.
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

import benchlib
from benchlib import rig

MAGIC = 0x46564C5A
SUBSCRIBE, FRAME = 1, 18
UUID = b"ZEBNVRBENCHTIMES"


def unescape(data):
    """RBSP of an escaped NAL unit part (00 00 03 -> 00 00)."""
    return data.replace(b"\x00\x00\x03", b"\x00\x00")


def capture_us(frame):
    at = frame.find(UUID)
    if at < 0:
        return None
    body = unescape(frame[at + len(UUID):at + len(UUID) + 12])
    return struct.unpack(">Q", body[:8])[0] if len(body) >= 8 else None


def read_exact(sock, n):
    out = bytearray()
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return bytes(out)


def subscriber(path, channel, until, out):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(struct.pack("<IHHI", MAGIC, SUBSCRIBE, 0, 4) + struct.pack("<I", channel))
        s.settimeout(2)
        while time.time() < until:
            magic, kind, _, length = struct.unpack("<IHHI", read_exact(s, 12))
            payload = read_exact(s, length)
            now = time.time_ns() // 1000
            if magic != MAGIC or kind != FRAME:
                continue
            received = struct.unpack("<q", payload[20:28])[0]
            capture = capture_us(payload[60:])
            if capture is None:
                continue
            out.append((received - capture, now - capture, now - received, payload[4] == 1,
                        length - 60))


def pct(values):
    """Percentiles of µs values in ms (of byte counts in kB)."""
    s = sorted(values)
    at = lambda p: s[min(len(s) - 1, int(p * len(s)))] / 1000.0 if s else None  # noqa: E731
    return {"samples": len(s), "p50": at(0.5), "p95": at(0.95), "p99": at(0.99),
            "max": s[-1] / 1000.0 if s else None}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cameras", type=int, default=32)
    parser.add_argument("--channels", type=int, default=8)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--per-process", type=int, default=4)
    args = parser.parse_args()
    benchlib.need_build()
    benchlib.isolate()
    with rig.Rig(args.cameras, args.per_process) as cams:
        home = benchlib.scratch("bench-feed-")
        nvr = benchlib.Nvr(home, cams.urls, 0)
        try:
            nvr.start()
            if not nvr.wait_connected(len(cams.urls), 60):
                sys.exit("not every channel connected, log %s" % nvr.log_path)
            time.sleep(2)
            path = os.path.join(home, "run", "zeb-nvr", "NVRLiveFeed.sock")
            until = time.time() + args.seconds
            samples = [[] for _ in range(args.channels)]
            threads = [threading.Thread(target=subscriber, args=(path, ch, until, samples[ch]))
                       for ch in range(args.channels)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            # The first second of each subscription is the ring's picture group: old frames.
            kept = [x for per in samples for x in per[25:]]
            print(json.dumps({
                "channels": args.channels, "seconds": args.seconds,
                "camera_to_recorder_arrival_ms": pct([x[0] for x in kept]),
                "camera_to_live_feed_read_ms": pct([x[1] for x in kept]),
                "recorder_arrival_to_live_feed_read_ms": pct([x[2] for x in kept]),
                "key_frames_camera_to_recorder_arrival_ms": pct([x[0] for x in kept if x[3]]),
                "delta_frames_camera_to_recorder_arrival_ms": pct(
                    [x[0] for x in kept if not x[3]]),
                "frame_kb": pct([x[4] for x in kept])}))
            nvr.stop()
        finally:
            nvr.close()
            benchlib.remove(home)


if __name__ == "__main__":
    main()
