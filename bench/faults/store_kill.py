#!/usr/bin/python3
"""Fault run: the recording process SIGKILLed mid-write, again and again.

    bench/faults/store_kill.py [--cameras 4] [--cycles 4] [--min 8] [--max 20] [--seed S]

Each cycle records into the same store and is killed at a random moment. After
each kill the store is reopened (the index is reconciled with the files), then:
every segment opens in ffprobe, recvault-tool verify finds every file indexed
and every indexed file readable, and the store holds at least every frame the
process had acknowledged one second before the kill.
"""

import os
import random
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from benchlib import rig  # noqa: E402


def main():
    args, check = benchlib.start(__doc__, "store_kill", [
        ("--cameras", int, 4),
        ("--cycles", int, 4),
        ("--min", float, 8),
        ("--max", float, 20),
        ("--seed", int, int(time.time())),
])
    print("seed %d" % args.seed)
    rng = random.Random(args.seed)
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
                segs = benchlib.store_segments(store)
                bad = [s for s in segs if not benchlib.ffprobe_ok(s)]
                check.that(segs and not bad,
                           "cycle %d: %d segments, all open in ffprobe %s" % (cycle, len(segs), bad))
                ok, text = benchlib.verify_store(store)
                check.that(ok, "cycle %d: every segment indexed and readable (%s)"
                           % (cycle, text.splitlines()[0] if text else ""))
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
