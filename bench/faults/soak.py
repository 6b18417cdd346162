#!/usr/bin/python3
"""Soak run: many cameras recorded for a long time.

    bench/faults/soak.py [--cameras 32] [--minutes 60] [--segment-seconds 60]
                         [--recorder pipeline|nvr]

Passes when no frame is lost or refused, the store holds every acknowledged
frame, every segment opens in ffprobe and is indexed, the recorded time of every
channel covers the run minus at most one segment-start wait (connect and first key
frame, 5 s), and memory is flat: the mean RSS of the last quarter of the run is at
most 10% (+10 MB) above that of the second quarter.

With --recorder nvr the whole recorder (SandpiperNVR, 60 s segments, motion off)
records instead, inside a network namespace of its own. It reports no frame counts,
so the store is checked against the cameras' frame counters: no counter missing in
any channel and the frames stored cover the run from the channel's connect; the
recorded time counts from the channel's first connect, which must come within 30 s
of the start.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from benchlib import rig  # noqa: E402

START_WAIT_S = 5.0
BYTES_PER_CAMERA_SECOND = 0.5e6  # 4 Mbit/s
SPARE_BYTES = 15e9  # left free for everyone else on the machine


def room_for(cameras, seconds):
    """True when the scratch drive holds the run's recordings with room to spare."""
    st = os.statvfs(os.environ.get("BENCH_TMP") or "/tmp")
    need = cameras * seconds * BYTES_PER_CAMERA_SECOND
    free = st.f_bavail * st.f_frsize
    print("needs %.1f GB of %.1f GB free" % (need / 1e9, free / 1e9), flush=True)
    return free >= need + SPARE_BYTES


def rss_kb(pid):
    return benchlib.status_kb(pid, "VmRSS")


def mean(values):
    return sum(values) / len(values) if values else 0.0


def sample_rss(proc, seconds, samples):
    started = time.time()
    while time.time() - started < seconds:
        kb = rss_kb(proc.pid)  # None once it has ended (a zombie has no VmRSS)
        if kb is None:
            break
        samples.append(kb)
        time.sleep(5)


def check_memory(check, samples):
    q = len(samples) // 4
    second, last = samples[q:2 * q], samples[3 * q:]
    check.that(q > 0 and mean(last) <= mean(second) * 1.1 + 10240,
               "memory flat: %.1f MB in the second quarter, %.1f MB in the last"
               % (mean(second) / 1024.0, mean(last) / 1024.0))


def coverage(store):
    covered = {}
    for ch, start, end in benchlib.indexed_segments(store):
        covered[ch] = covered.get(ch, 0.0) + benchlib.iso_seconds(end) - benchlib.iso_seconds(start)
    return covered


def nvr_soak(args, check, seconds):
    home = benchlib.scratch("bench-soak-nvr-")
    samples = []
    try:
        with rig.Rig(args.cameras) as cams:
            nvr = benchlib.Nvr(home, cams.urls, 0)
            try:
                nvr.start()
                sample_rss(nvr.proc, seconds, samples)
                stopped = time.time()
                rc, cpu, peak = nvr.stop()
            finally:
                nvr.close()
        check.that(rc == 0, "SandpiperNVR ended normally (%s)" % rc)
        ccpu, crss = nvr.companion_usage()
        print("%d cameras, %d s: CPU %.2f s per camera-minute (companions %.1f s), peak RSS "
              "%.1f MB (companions %.1f MB)"
              % (args.cameras, seconds, (cpu + ccpu) / (args.cameras * seconds / 60.0), ccpu,
                 peak / 1024.0, crss / 1024.0))
        check_memory(check, samples)
        first = {}
        for t, ch in nvr.events(benchlib.CONNECTED):
            first.setdefault(ch, t)
        scan = benchlib.scan_store(nvr.store)
        covered = coverage(nvr.store)
        for i in range(args.cameras):
            ch = i + 1
            got = scan.get(ch, {})
            check.that(got.get("lost", -1) == 0 and got.get("restarts", -1) == 0,
                       "ch%02d no frame missing in store (%s frames, %s missing)"
                       % (ch, got.get("frames"), got.get("lost")))
            since = first.get(ch)
            check.that(since is not None and since - nvr.started <= 30,
                       "ch%02d connected %.1f s after the start"
                       % (ch, (since or 0) - nvr.started))
            want = stopped - (since or nvr.started)
            have = covered.get("ch%02d" % ch, 0.0)
            check.that(have >= want - START_WAIT_S,
                       "ch%02d recorded %.1f s of the %.1f s since its connect" % (ch, have, want))
        benchlib.check_store(check, nvr.store)
    finally:
        benchlib.remove(home)


def main():
    args, check = benchlib.start(__doc__, "soak", [
        ("--cameras", int, 32),
        ("--minutes", float, 60),
        ("--segment-seconds", int, 60),
        ("--recorder", str, "pipeline"),
])
    seconds = int(args.minutes * 60)
    if not room_for(args.cameras, seconds):
        sys.exit("not enough free space for the recordings (set BENCH_TMP to a larger drive)")
    if args.recorder == "nvr":
        benchlib.isolate()
        nvr_soak(args, check, seconds)
        check.exit()
    store = benchlib.scratch("bench-soak-")
    env = dict(os.environ, BENCH_SEGMENT_SECONDS=str(args.segment_seconds))
    samples = []
    try:
        with rig.Rig(args.cameras) as cams:
            proc = benchlib.start_pipeline(store, cams.urls, seconds, env=env)
            sample_rss(proc, seconds, samples)
            out = proc.stdout.read()
            rc, cpu, peak = benchlib.wait_measured(proc, 60)
        check.that(rc == 0, "pipeline ended normally (%s)" % rc)
        report = json.loads(out)
        print("%d cameras, %d s: CPU %.2f s per camera-minute, peak RSS %.1f MB"
              % (args.cameras, seconds, cpu / (args.cameras * seconds / 60.0), peak / 1024.0))
        check.that(report["lost"] == 0 and report["missed_across"] == 0,
                   "no frame lost (%d)" % report["lost"])
        check.that(report["refused"] == 0, "no frame refused (%d)" % report["refused"])
        check_memory(check, samples)
        scan = benchlib.scan_store(store)
        for c in report["channels"]:
            got = scan.get(c["ch"], {}).get("frames", 0)
            check.that(got == c["acked"], "ch%02d store holds all %d acknowledged frames (%d)"
                       % (c["ch"], c["acked"], got))
        covered = coverage(store)
        for i in range(args.cameras):
            ch = "ch%02d" % (i + 1)
            check.that(covered.get(ch, 0.0) >= seconds - START_WAIT_S,
                       "%s recorded %.1f s of %d" % (ch, covered.get(ch, 0.0), seconds))
        benchlib.check_store(check, store)
    finally:
        benchlib.remove(store)
    check.exit()


if __name__ == "__main__":
    main()
