#!/usr/bin/python3
"""Fault run: "act=Storage" commands while the whole recorder records drive C.

    bench/faults/storage_change.py [--cameras 2] [--seconds 10]

SandpiperNVR records every channel on drive C (below the configuration root),
inside a network namespace of its own. First the web client's Save with the
drives as they stand: no countdown starts and no channel loses a frame. Then a
change of drives: C off and, a second later, on again, so C records before and
after, as an unchanged drive does when another one changes (a test machine has one
filesystem; the restart is the same whichever entry changed). The record store
restarts after the countdown ("Set reboot time: 15sec" .. "01sec"), every channel
connects again, and each channel's loss on C is measured twice: the frames
missing in the cameras' counters (which run only while a client receives, so they
count the time from the command to the disconnect at "05sec" and little more),
and the recorded time missing between two
segments of the index (command to the first frame stored again). Passes when the
counters lose no more than the restart explains and the recorded time missing is
no more than the time to the reconnect and a key frame.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from benchlib import rig  # noqa: E402

FPS = 25
GOP_S = 1.0  # recording starts on a key frame
SLACK_S = 1.0
NVR_COMMAND = os.path.join(benchlib.BUILD, "bin", "nvr-command")
UNCHANGED = "act=Storage&DrvName=C&DrvEn=1&DiskRecyleEn=1"
CHANGES = ("act=Storage&DrvName=C&DrvEn=0", "act=Storage&DrvName=C&DrvEn=1")
COUNTDOWN = "Set reboot time: "


def send(nvr, text):
    r = subprocess.run([NVR_COMMAND, text], env=nvr.env, capture_output=True, text=True,
                       timeout=120)
    return r.stdout.strip()


def countdowns(nvr, since):
    return [t for t, line in nvr.lines if t >= since and COUNTDOWN in line]


def main():
    args, check = benchlib.start(__doc__, "storage_change", [
        ("--cameras", int, 2),
        ("--seconds", float, 10),
    ])
    benchlib.isolate()
    home = benchlib.scratch("bench-storage-nvr-")
    try:
        with rig.Rig(args.cameras, per_process=args.cameras) as cams:
            nvr = benchlib.Nvr(home, cams.urls, 0)
            try:
                nvr.start()
                check.that(nvr.wait_connected(args.cameras, 60),
                           "all %d channels connected" % args.cameras)
                time.sleep(args.seconds)

                sent = time.time()
                check.that(send(nvr, UNCHANGED) == "201", "unchanged drives: answer 201")
                time.sleep(args.seconds)
                check.that(not countdowns(nvr, sent), "unchanged drives: no countdown")

                sent = time.time()
                check.that(send(nvr, CHANGES[0]) == "201", "C off: answer 201")
                time.sleep(1)
                check.that(send(nvr, CHANGES[1]) == "201", "C on again: answer 201")
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and not any(
                        "01sec" in line for t, line in nvr.lines if t >= sent):
                    time.sleep(0.2)
                ticks = countdowns(nvr, sent)
                check.that(len(ticks) == 15, "drives changed: %d countdown lines" % len(ticks))
                restart = ticks[-1] if ticks else sent
                back = {}  # channel: seconds from the command to its connect
                while time.monotonic() < deadline and len(back) < args.cameras:
                    for t, ch in nvr.events(benchlib.CONNECTED):
                        if t > restart:
                            back.setdefault(ch, t - sent)
                    time.sleep(0.2)
                check.that(len(back) == args.cameras, "every channel connected again: %s" % ", ".join(
                    "ch%02d %.1f s after the command" % (ch, s) for ch, s in sorted(back.items())))
                time.sleep(args.seconds)
                rc, _, _ = nvr.stop()
                check.that(rc == 0, "stopped cleanly (%s)" % rc)
            finally:
                nvr.close()
        benchlib.check_store(check, nvr.store, "drive C: ")
        scan = benchlib.scan_store(nvr.store)
        segments = {}
        for name, start, end in benchlib.indexed_segments(nvr.store):
            segments.setdefault(int(name[2:]), []).append(
                (benchlib.iso_seconds(start), benchlib.iso_seconds(end)))
        for ch in range(1, args.cameras + 1):
            got = scan.get(ch, {})
            lost = sum(b - a - 1 for a, b in got.get("gaps", [])) / FPS
            check.that(got.get("restarts", -1) == 0 and lost <= back.get(ch, 0) + GOP_S,
                       "ch%02d: %s frames, %.1f s missing in the counters (%s)"
                       % (ch, got.get("frames"), lost, ", ".join(
                           "%d frames" % (b - a - 1) for a, b in got.get("gaps", []))))
            spans = sorted(segments.get(ch, []))
            holes = [b[0] - a[1] for a, b in zip(spans, spans[1:]) if b[0] - a[1] > GOP_S]
            check.that(bool(holes) and sum(holes) <= back.get(ch, 0) + GOP_S + SLACK_S,
                       "ch%02d: recorded time missing on C: %.1f s (%s); segments from the "
                       "command: %s" % (ch, sum(holes), ", ".join("%.1f s" % h for h in holes),
                                        ", ".join("%.1f..%.1f" % (a - sent, b - sent)
                                                  for a, b in spans if b > sent - 1)))
    finally:
        benchlib.remove(home)
    check.exit()


if __name__ == "__main__":
    main()
