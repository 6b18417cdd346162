#!/usr/bin/python3
"""Fault run: cameras killed (SIGKILL) and restarted at random during recording.

    bench/faults/camera_kill.py [--cameras 8] [--victims 3] [--seconds 90] [--seed S]
                                [--recorder pipeline|nvr]

One camera process per stream. Passes when the cameras never killed lose no
frame and never reconnect, every killed camera is back recording within one
reconnect pass (plus connect time) after its process returns, no frame is lost
inside any connection, and the store holds every frame it acknowledged with
every segment opening in ffprobe.

With --recorder nvr the whole recorder (SandpiperNVR) records, inside a network
namespace of its own, and the times come from its log: the cameras never killed
connect once and never disconnect, and their stored counters have no gap; every
killed camera is connected again within one reconnect pass (15 s) plus connect
time after its process returns (checked where it was not killed again before);
no stored counter sequence has a gap; every segment opens; verify is clean. A
victim is killed again only once it has had a reconnect pass to come back.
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


NVR_PASS_MS = 15000  # the recorder's reconnect timer
NVR_SLACK_MS = 6000


def chaos(cams, victims, seconds, rng, events, stop, rest=(1, 8)):
    """Kills a random victim, restarts it after 2..6 s and rests `rest` s; until
    `seconds` are nearly up."""
    end = time.monotonic() + seconds - 20 - rest[0]
    time.sleep(8)
    while time.monotonic() < end and not stop.is_set():
        i = rng.choice(victims)
        cam = cams.camera_of(i)
        cam.kill()
        events.append(("kill", i, int(time.time() * 1000)))
        time.sleep(rng.uniform(2, 6))
        cam.start(cams.clip)
        events.append(("back", i, int(time.time() * 1000)))
        stop.wait(rng.uniform(*rest))


def nvr_chaos(args, check, rng, victims):
    home = benchlib.scratch("bench-camkill-nvr-")
    events = []
    stop = threading.Event()
    rest = ((NVR_PASS_MS + NVR_SLACK_MS) / 1000.0, (NVR_PASS_MS + NVR_SLACK_MS) / 1000.0 + 4)
    try:
        with rig.Rig(args.cameras, per_process=1) as cams:
            nvr = benchlib.Nvr(home, cams.urls, 0)
            killer = threading.Thread(target=chaos, args=(cams, victims, args.seconds, rng,
                                                          events, stop, rest))
            try:
                nvr.start()
                check.that(nvr.wait_connected(args.cameras, 60), "all %d channels connected"
                           % args.cameras)
                killer.start()
                stop.wait(args.seconds)
                stop.set()
                killer.join()
                rc, _, _ = nvr.stop()
            finally:
                stop.set()
                if killer.is_alive():
                    killer.join()
                nvr.close()
        check.that(rc == 0, "SandpiperNVR ended normally (%s)" % rc)
        print("victims %s; %d kills" % ([v + 1 for v in victims],
                                         sum(e[0] == "kill" for e in events)))
        ups = nvr.events(benchlib.CONNECTED)
        downs = nvr.events(benchlib.DISCONNECTED)
        scan = benchlib.scan_store(nvr.store)
        for i in range(args.cameras):
            ch = i + 1
            got = scan.get(ch, {})
            check.that(got.get("lost", -1) == 0, "ch%02d: no counter gap in store (%s frames, %s "
                       "sequences)" % (ch, got.get("frames"), got.get("restarts", -1) + 1))
            if i not in victims:
                n_up = sum(c == ch for _, c in ups)
                n_down = sum(c == ch for _, c in downs)
                check.that(n_up == 1 and n_down == 0 and got.get("restarts", -1) == 0,
                           "ch%02d (not killed) connected once (%d), never lost (%d)"
                           % (ch, n_up, n_down))
        for n, (kind, i, t) in enumerate(events):
            if kind != "back":
                continue
            window = t + NVR_PASS_MS + NVR_SLACK_MS
            again = [e for e in events[n + 1:] if e[0] == "kill" and e[1] == i]
            later = [int(x * 1000) - t for x, c in ups if c == i + 1 and x * 1000 >= t]
            if again and again[0][2] < window:
                print("ch%02d killed again before its pass; not checked" % (i + 1))
                continue
            check.that(bool(later) and later[0] <= NVR_PASS_MS + NVR_SLACK_MS,
                       "ch%02d back %d ms after its camera returned"
                       % (i + 1, later[0] if later else -1))
        benchlib.check_store(check, nvr.store)
    finally:
        benchlib.remove(home)


def main():
    args, check = benchlib.start(__doc__, "camera_kill", [
        ("--cameras", int, 8),
        ("--victims", int, 3),
        ("--seconds", int, 0),
        ("--seed", int, int(time.time())),
        ("--recorder", str, "pipeline"),
])
    if args.recorder == "nvr":
        benchlib.isolate()
    print("seed %d" % args.seed)
    rng = random.Random(args.seed)
    victims = sorted(rng.sample(range(args.cameras), args.victims))
    if args.recorder == "nvr":
        args.seconds = args.seconds or 150
        nvr_chaos(args, check, rng, victims)
        check.exit()
    args.seconds = args.seconds or 90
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
        benchlib.check_store(check, store)
    finally:
        benchlib.remove(store)
    check.exit()


if __name__ == "__main__":
    main()
