#!/usr/bin/python3
"""Soak run: many cameras recorded for a long time.

    bench/faults/soak.py [--cameras 32] [--minutes 60] [--segment-seconds 60]

Passes when no frame is lost or refused, the store holds every acknowledged
frame, every segment opens in ffprobe and is indexed, the recorded time of every
channel covers the run minus at most one segment-start wait (connect and first key
frame, 5 s), and memory is flat: the mean RSS of the last quarter of the run is at
most 10% (+10 MB) above that of the second quarter.
"""

import calendar
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from benchlib import rig  # noqa: E402

START_WAIT_S = 5.0


def iso_seconds(text):
    """Seconds since 1970 of "2026-12-24T02:25:49.480Z"."""
    whole, _, frac = text.rstrip("Z").partition(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) + float("0." + (frac or "0"))


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def mean(values):
    return sum(values) / len(values) if values else 0.0


def main():
    args, check = benchlib.start(__doc__, "soak", [
        ("--cameras", int, 32),
        ("--minutes", float, 60),
        ("--segment-seconds", int, 60),
])
    seconds = int(args.minutes * 60)
    store = benchlib.scratch("bench-soak-")
    env = dict(os.environ, BENCH_SEGMENT_SECONDS=str(args.segment_seconds))
    samples = []
    try:
        with rig.Rig(args.cameras) as cams:
            proc = benchlib.start_pipeline(store, cams.urls, seconds, env=env)
            started = time.time()
            while time.time() - started < seconds:
                kb = rss_kb(proc.pid)  # None once it has ended (a zombie has no VmRSS)
                if kb is None:
                    break
                samples.append(kb)
                time.sleep(5)
            out = proc.stdout.read()
            rc, cpu, peak = benchlib.wait_measured(proc, 60)
        check.that(rc == 0, "pipeline ended normally (%s)" % rc)
        report = json.loads(out)
        print("%d cameras, %d s: CPU %.2f s per camera-minute, peak RSS %.1f MB"
              % (args.cameras, seconds, cpu / (args.cameras * seconds / 60.0), peak / 1024.0))
        check.that(report["lost"] == 0 and report["missed_across"] == 0,
                   "no frame lost (%d)" % report["lost"])
        check.that(report["refused"] == 0, "no frame refused (%d)" % report["refused"])
        q = len(samples) // 4
        second, last = samples[q:2 * q], samples[3 * q:]
        check.that(q > 0 and mean(last) <= mean(second) * 1.1 + 10240,
                   "memory flat: %.1f MB in the second quarter, %.1f MB in the last"
                   % (mean(second) / 1024.0, mean(last) / 1024.0))
        scan = benchlib.scan_store(store)
        for c in report["channels"]:
            got = scan.get(c["ch"], {}).get("frames", 0)
            check.that(got == c["acked"], "ch%02d store holds all %d acknowledged frames (%d)"
                       % (c["ch"], c["acked"], got))
        covered = {}
        for ch, start, end in benchlib.indexed_segments(store):
            covered[ch] = covered.get(ch, 0.0) + iso_seconds(end) - iso_seconds(start)
        for i in range(args.cameras):
            ch = "ch%02d" % (i + 1)
            check.that(covered.get(ch, 0.0) >= seconds - START_WAIT_S,
                       "%s recorded %.1f s of %d" % (ch, covered.get(ch, 0.0), seconds))
        segs = benchlib.store_segments(store)
        bad = [s for s in segs if not benchlib.ffprobe_ok(s)]
        check.that(segs and not bad, "%d segments, all open in ffprobe %s" % (len(segs), bad))
        ok, text = benchlib.verify_store(store)
        check.that(ok, "recvault-tool verify: %s" % (text.splitlines() or [""])[0])
    finally:
        benchlib.remove(store)
    check.exit()


if __name__ == "__main__":
    main()
