#!/usr/bin/python3
"""Fault run: the recording process SIGKILLed mid-write, again and again.

    bench/faults/store_kill.py [--cameras 4] [--cycles 4] [--min 8] [--max 20] [--seed S]
                               [--recorder pipeline|nvr]

Each cycle records into the same store and is killed at a random moment. After
each kill the store is reopened (the index is reconciled with the files), then:
every segment opens in ffprobe, recvault-tool verify finds every file indexed
and every indexed file readable, and the store holds at least every frame the
process had acknowledged one second before the kill.

With --recorder nvr the whole recorder (SandpiperNVR, 60 s segments) is killed and
started again on the same home, inside a network namespace of its own; its
companions are left running, as after a crash. It shows no acknowledgements, so
the store is checked against the cameras' frame counters (they stand still while
nobody watches a stream): after each restart every segment written before it opens
in ffprobe and is indexed; at the end (one clean stop) every segment opens, verify
is clean, and on every channel each gap in the counters is at most one second plus
the time from the kill to that channel's reconnect, with no more gaps than kills.
"""

import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from benchlib import rig  # noqa: E402


FPS = 25
GOP_S = 1.0  # recording starts on a key frame
SLACK_S = 0.3


def check_closed_segments(check, cycle, store, before):
    """The segments there were before the restart open and are indexed."""
    indexed = benchlib.indexed_files(store)
    bad = [s for s in before if not benchlib.ffprobe_ok(s)]
    missing = [s for s in before if benchlib.segment_name(s) not in indexed]
    check.that(before and not bad and not missing,
               "cycle %d: the %d segments from before the restart open in ffprobe %s and are "
               "indexed %s" % (cycle, len(before), bad, missing))


def segment_starts(store):
    """Per channel: {first frame counter: start time (unix s)} of every indexed segment."""
    out = {}
    for line in subprocess.run([benchlib.RECVAULT_TOOL, "list",
                                os.path.join(store, benchlib.RECORD_FOLDER)],
                               capture_output=True, text=True).stdout.splitlines():
        parts = line.split(None, 5)
        if len(parts) < 6:
            continue
        path = parts[5].strip()
        if not os.path.isabs(path):
            path = os.path.join(store, benchlib.RECORD_FOLDER, path)
        first = benchlib.scan_files([path])["first"]
        out.setdefault(int(parts[0][2:]), {})[first] = benchlib.iso_seconds(parts[1])
    return out


def check_gaps(check, ch, got, starts, kills):
    """Each counter gap begins a segment written after a kill. The rig runs at 25
    frames/s while the recorder is down, so the counter at the kill is the
    segment's first counter less 25 per second from the kill to the segment's start:
    what is missing before that went in the last second before the kill, the rest
    is the reconnect (to the channel's connect line) and the wait for a key frame."""
    check.that(got.get("restarts", -1) == 0, "ch%02d: %s frames, one counter sequence"
               % (ch, got.get("frames")))
    for a, b in got.get("gaps", []):
        start = starts.get(b)
        kill = max([k for k in kills if start is not None and k[0] < start] or [None],
                   key=lambda k: k[0] if k else 0)
        if start is None or kill is None or start - kill[0] > 30:
            check.that(False, "ch%02d: %d frames missing after counter %d, at no kill"
                       % (ch, b - a - 1, a))
            continue
        at_kill = b - FPS * (start - kill[0])
        before = max(0.0, at_kill - a - 1) / FPS
        after = start - kill[0]
        back = kill[1].get(ch, 60.0)
        check.that(before <= 1.0 + SLACK_S and after <= back + GOP_S + SLACK_S,
                   "ch%02d: %d frames missing at a kill: %.2f s before it, %.2f s after it "
                   "(reconnected after %.2f s)" % (ch, b - a - 1, before, after, back))


def nvr_kills(args, check, rng):
    home = benchlib.scratch("bench-storekill-nvr-")
    kills = []  # (kill time, {channel: seconds from the kill to its reconnect})
    try:
        with rig.Rig(args.cameras, per_process=args.cameras) as cams:
            nvr = benchlib.Nvr(home, cams.urls, 0)
            try:
                for cycle in range(1, args.cycles + 2):
                    before = benchlib.store_segments(nvr.store)
                    nvr.start()
                    ok = nvr.wait_connected(args.cameras, 60)
                    check.that(ok, "cycle %d: all %d channels connected (%s)"
                               % (cycle, args.cameras, sorted(nvr.connected())))
                    if kills:
                        back = {}
                        for t, ch in nvr.events(benchlib.CONNECTED):
                            if t >= nvr.started:
                                back.setdefault(ch, t - kills[-1][0])
                        kills[-1][1].update(back)
                        check_closed_segments(check, cycle, nvr.store, before)
                    if cycle > args.cycles:
                        time.sleep(5)
                        rc, _, _ = nvr.stop()
                        check.that(rc == 0, "last run stopped cleanly (%s)" % rc)
                        break
                    time.sleep(rng.uniform(args.min, args.max))
                    nvr.kill()
                    kills.append((time.time(), {}))
                    print("cycle %d: killed" % cycle, flush=True)
            finally:
                nvr.close()
        benchlib.check_store(check, nvr.store)
        scan = benchlib.scan_store(nvr.store)
        starts = segment_starts(nvr.store)
        for ch in range(1, args.cameras + 1):
            check_gaps(check, ch, scan.get(ch, {}), starts.get(ch, {}), kills)
    finally:
        benchlib.remove(home)


def main():
    args, check = benchlib.start(__doc__, "store_kill", [
        ("--cameras", int, 4),
        ("--cycles", int, 4),
        ("--min", float, 8),
        ("--max", float, 20),
        ("--seed", int, int(time.time())),
        ("--recorder", str, "pipeline"),
])
    if args.recorder == "nvr":
        benchlib.isolate()
    print("seed %d" % args.seed)
    rng = random.Random(args.seed)
    if args.recorder == "nvr":
        nvr_kills(args, check, rng)
        check.exit()
    store = benchlib.scratch("bench-storekill-")
    # Frames acknowledged up to one second before each kill, summed over the cycles.
    owed = [0] * args.cameras
    env = dict(os.environ, BENCH_SEGMENT_SECONDS=os.environ.get("BENCH_SEGMENT_SECONDS", "10"))
    try:
        with rig.Rig(args.cameras, per_process=args.cameras) as cams:
            for cycle in range(1, args.cycles + 1):
                proc = benchlib.start_pipeline(store, cams.urls, 3600, progress_ms=100, env=env)
                lines = []
                reader = threading.Thread(target=benchlib.read_reports, args=(proc, lines, []))
                reader.start()
                time.sleep(rng.uniform(args.min, args.max))
                proc.send_signal(signal.SIGKILL)
                killed_at = int(time.time() * 1000)
                proc.wait()
                reader.join()
                before = [p for p in lines if p["t"] <= killed_at - 1000]
                if before:
                    owed = [o + a for o, a in zip(owed, before[-1]["acked"])]
                acked = lines[-1]["acked"] if lines else []
                print("cycle %d: killed after %d progress lines, acked %s"
                      % (cycle, len(lines), acked), flush=True)
                ok, text = benchlib.reopen_store(store)
                check.that(ok, "cycle %d: store reopens%s" % (cycle, "" if ok else " " + text))
                benchlib.check_store(check, store, "cycle %d: " % cycle)
                scan = benchlib.scan_store(store)
                for ch in range(args.cameras):
                    got = scan.get(ch + 1, {}).get("frames", 0)
                    check.that(got >= owed[ch], "cycle %d ch%02d: %d frames in store, "
                               "%d acknowledged a second before the kills"
                               % (cycle, ch + 1, got, owed[ch]))
    finally:
        benchlib.remove(store)
    check.exit()


if __name__ == "__main__":
    main()
