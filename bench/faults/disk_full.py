#!/usr/bin/python3
"""Fault run: the recording drive fills up while recording.

    bench/faults/disk_full.py [--cameras 8] [--size-mb 256] [--seconds 120]

Mounts a size-limited tmpfs (needs root; exits 77 "skipped" otherwise) and records
into it with 10 s segments until it has filled several times over. Passes when
segments were recycled, oldest first on every channel, the store never refused
a frame and no channel stopped (each one's newest segment reaches the end of the
run), and every remaining segment opens in ffprobe and is indexed.
"""

import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from benchlib import rig  # noqa: E402

SEGMENT_S = 10


def segment_keys(store):
    """(channel folder, day folder, file name) of every segment file now present."""
    base = os.path.join(store, benchlib.RECORD_FOLDER)
    keys = set()
    for path in benchlib.store_segments(store):
        ch, day, name = os.path.relpath(path, base).split(os.sep)
        keys.add((ch, day, name))
    return keys


def watch(store, seen, stop):
    while not stop.wait(1.0):
        seen.update(segment_keys(store))


def main():
    args, check = benchlib.start(__doc__, "disk_full", [
        ("--cameras", int, 8),
        ("--size-mb", int, 256),
        ("--seconds", int, 120),
])
    mount = benchlib.scratch("bench-diskfull-")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % args.size_mb, "tmpfs", mount],
                       capture_output=True, text=True)
    if r.returncode != 0:
        os.rmdir(mount)
        print("disk_full: skipped: cannot mount a size-limited tmpfs (%s)" % r.stderr.strip())
        sys.exit(77)
    env = dict(os.environ, BENCH_SEGMENT_SECONDS=str(SEGMENT_S), BENCH_RESERVE_MB="24",
               BENCH_FLOOR_MB="8")
    seen = set()
    stop = threading.Event()
    try:
        with rig.Rig(args.cameras) as cams:
            watcher = threading.Thread(target=watch, args=(mount, seen, stop))
            watcher.start()
            proc = benchlib.start_pipeline(mount, cams.urls, args.seconds, env=env)
            out = proc.stdout.read()
            rc, _, _ = benchlib.wait_measured(proc, args.seconds + 60)
            ended = time.time()
            stop.set()
            watcher.join()
        check.that(rc == 0, "pipeline ended normally (%s)" % rc)
        report = json.loads(out)
        written = report["bytes_written"]
        check.that(report["segments_recycled"] > 0, "%d segments recycled"
                   % report["segments_recycled"])
        check.that(report["refused"] == 0, "the store refused no frame (%d)" % report["refused"])
        check.that(report["lost"] == 0, "no frame lost over TCP (%d)" % report["lost"])
        present = segment_keys(mount)
        gone = seen - present
        print("%d segment files seen, %d recycled during the run, %d remain, %.0f MB on the drive"
              % (len(seen), len(gone), len(present), written / 1e6))
        for ch in sorted({k[0] for k in seen}):
            old = sorted(k[1:] for k in gone if k[0] == ch)
            kept = sorted(k[1:] for k in present if k[0] == ch)
            check.that(kept and (not old or old[-1] < kept[0]),
                       "%s: the %d recycled segments are all older than the %d kept"
                       % (ch, len(old), len(kept)))
        newest = {}
        for ch, _, end in benchlib.indexed_segments(mount):
            newest[ch] = max(newest.get(ch, ""), end)
        end_text = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ended - SEGMENT_S))
        for ch in ["ch%02d" % (i + 1) for i in range(args.cameras)]:
            check.that(newest.get(ch, "") >= end_text,
                       "%s recorded to the end: newest segment ends %s (run ended %s)"
                       % (ch, newest.get(ch, "none"),
                          time.strftime("%H:%M:%S", time.gmtime(ended))))
        benchlib.check_store(check, mount, "left: ")
    finally:
        subprocess.run(["umount", mount])
        os.rmdir(mount)
    check.exit()


if __name__ == "__main__":
    main()
