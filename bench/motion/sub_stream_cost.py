#!/usr/bin/env python3
"""What motion detection costs on a camera's main stream against on its sub stream.

On the load rig with a sub stream per camera (1920x1080 H.264 at 4 Mbit/s and the same
picture at 640x360, 512 kbit/s, each 25 frames/s with a key frame a second), runs
bench_pipeline on N cameras, recording every main stream, three times for the same time:
  off   motion detection off
  main  detection on the main streams (camlink's detector on each recorded session)
  sub   detection on the sub streams: a second session per camera whose frames are
        dropped and whose motion counts for the camera, the main sessions' detection
        paused, as the recorder does for a camera with a SubStream
The CPU detection adds is the run's CPU (wait4) less the off run's, per camera-minute.
Then, on the test camera (tests/support/rtsp_camera.py), the sub stream way must catch
the small ball (/motionball, 640x360, 0.5 % of the picture) with the main stream a still
1280x720 picture, and stay quiet on snow over still bars (/motionnoise).

  bench/motion/sub_stream_cost.py [--cameras 8] [--seconds 60] [--catch-seconds 30]
Prints a JSON line per run and the Markdown table for docs/design/motion.md.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from compare_motion import start_camera  # noqa: E402

GOAL = 0.2  # CPU s per camera-minute


def run(urls, seconds, motion, detect=()):
    store = benchlib.scratch("substream-")
    try:
        report = benchlib.run_pipeline(store, urls, seconds, motion, detect=detect)
    finally:
        benchlib.remove(store)
    return report


def per_camera_minute(cpu, cameras, seconds):
    return cpu * 60.0 / seconds / cameras


def main():
    args, check = benchlib.start(__doc__, "sub_stream_cost", (
        ("--cameras", int, 8),
        ("--seconds", int, 60),
        ("--catch-seconds", int, 30),
    ))
    n, seconds = args.cameras, args.seconds
    rows = {}
    with benchlib.rig.Rig(n, 4, sub=True) as cams:
        for name, motion, detect in (("off", 0, ()), ("main", 1, ()),
                                     ("sub", 1, cams.sub_urls)):
            report = run(cams.urls, seconds, motion, detect)
            rows[name] = {
                "cpu_s": report["wait4_cpu_s"],
                "received": report["received"],
                "lost": report["lost"],
                "motion": sum(c["motion"] for c in report["channels"]),
            }
            print(json.dumps(dict(run=name, cameras=n, seconds=seconds, **rows[name])),
                  flush=True)
    off = rows["off"]["cpu_s"]
    added = {k: per_camera_minute(rows[k]["cpu_s"] - off, n, seconds) for k in ("main", "sub")}

    camdir = benchlib.scratch("substream-cam-")
    camera, port = start_camera(camdir)
    url = "rtsp://127.0.0.1:%d/" % port
    catch = {}
    try:
        for clip in ("motionball", "motionnoise"):
            report = run([url + "main720still"], args.catch_seconds, 1, [url + clip])
            catch[clip] = report["channels"][0]["motion"]
            print(json.dumps(dict(run="catch", sub=clip, motion=catch[clip],
                                  received=report["received"])), flush=True)
    finally:
        camera.terminate()
        camera.wait(10)
        benchlib.remove(camdir)

    for k in rows:
        check.that(rows[k]["received"] > 0, "%s run received frames" % k)
    check.that(added["sub"] <= GOAL, "detection on the sub stream adds %.3f CPU s per "
               "camera-minute (goal %.1f)" % (added["sub"], GOAL))
    check.that(catch["motionball"] > 0, "the sub stream's ball raises motion")
    check.that(catch["motionnoise"] == 0, "snow on still bars raises nothing")
    print("| detection | CPU s per camera-minute, whole run | added by detection | motion callbacks |")
    print("|---|---|---|---|")
    for k, words in (("off", "off"), ("main", "on the 1080p main stream"),
                     ("sub", "on the 640x360 sub stream (second session)")):
        print("| %s | %.3f | %s | %d |" % (
            words, per_camera_minute(rows[k]["cpu_s"], n, seconds),
            "-" if k == "off" else "%.3f" % added[k], rows[k]["motion"]))
    check.exit()


if __name__ == "__main__":
    main()
