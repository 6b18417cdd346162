#!/usr/bin/python3
"""Fault run: cameras killed (SIGKILL) and restarted at random during recording.

    bench/faults/camera_kill.py [--cameras 8] [--victims 3] [--seconds 90] [--seed S]

One camera process per stream. Passes when the cameras never killed lose no
frame and never reconnect, every killed camera is back recording within one
reconnect pass (plus connect time) after its process returns, no frame is lost
inside any connection, and the store holds every frame it acknowledged with
every segment opening in ffprobe.
"""

import json
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from benchlib import rig  # noqa: E402

RECONNECT_MS = 1000
CONNECT_SLACK_MS = 6000  # connect, describe and the first key frame


def chaos(cams, victims, seconds, rng, events, stop):
    """Kills a random victim, restarts it after 2..6 s; until `seconds` are nearly up."""
    end = time.monotonic() + seconds - 20
    time.sleep(8)
    while time.monotonic() < end and not stop.is_set():
        i = rng.choice(victims)
        cam = cams.camera_of(i)
        cam.kill()
        events.append(("kill", i, int(time.time() * 1000)))
        time.sleep(rng.uniform(2, 6))
        cam.start(cams.clip)
        events.append(("back", i, int(time.time() * 1000)))
        time.sleep(rng.uniform(1, 8))


def main():
    args, check = benchlib.start(__doc__, "camera_kill", [
        ("--cameras", int, 8),
        ("--victims", int, 3),
        ("--seconds", int, 90),
        ("--seed", int, int(time.time())),
])
    print("seed %d" % args.seed)
    rng = random.Random(args.seed)
    victims = sorted(rng.sample(range(args.cameras), args.victims))
    store = benchlib.scratch("bench-camkill-")
    events = []
    stop = threading.Event()
    try:
        with rig.Rig(args.cameras, per_process=1) as cams:
            proc = benchlib.start_pipeline(store, cams.urls, args.seconds,
                                           reconnect_ms=RECONNECT_MS)
            killer = threading.Thread(target=chaos,
                                      args=(cams, victims, args.seconds, rng, events, stop))
            killer.start()
            out = proc.stdout.read()
            rc, _, _ = benchlib.wait_measured(proc, args.seconds + 60)
            stop.set()
            killer.join()
        check.that(rc == 0, "pipeline ended normally (%s)" % rc)
        report = json.loads(out)
        chans = {c["ch"] - 1: c for c in report["channels"]}
        print("victims %s; %d kills" % ([v + 1 for v in victims],
                                         sum(e[0] == "kill" for e in events)))
        for i, c in sorted(chans.items()):
            tag = "ch%02d" % (i + 1)
            check.that(c["lost"] == 0, "%s lost no frame inside a connection (%d)" % (tag, c["lost"]))
            if i not in victims:
                check.that(len(c["connected_at"]) == 1 and not c["lost_at"] and
                           c["missed_across"] == 0,
                           "%s (not killed) stayed connected, %d frames, none missed"
                           % (tag, c["received"]))
        for kind, i, t in events:
            if kind != "back":
                continue
            c = chans[i]
            ok = any(t <= x <= t + RECONNECT_MS + CONNECT_SLACK_MS for x in c["connected_at"])
            later = [x - t for x in c["connected_at"] if x >= t]
            check.that(ok, "ch%02d back %d ms after its camera returned"
                       % (i + 1, later[0] if later else -1))
        scan = benchlib.scan_store(store)
        for i, c in sorted(chans.items()):
            got = scan.get(i + 1, {}).get("frames", 0)
            check.that(got == c["acked"], "ch%02d store holds all %d acknowledged frames (%d)"
                       % (i + 1, c["acked"], got))
        segs = benchlib.store_segments(store)
        bad = [s for s in segs if not benchlib.ffprobe_ok(s)]
        check.that(segs and not bad, "%d segments, all open in ffprobe %s" % (len(segs), bad))
        ok, text = benchlib.verify_store(store)
        check.that(ok, "recvault-tool verify: %s" % text)
    finally:
        benchlib.remove(store)
    check.exit()


if __name__ == "__main__":
    main()
