#!/usr/bin/python3
"""Fault run: one recording folder made unwritable mid-run, then writable again.

    bench/faults/unwritable.py [--cameras 4] [--seconds 75] [--off-at 20] [--on-at 40]

Two drives (C and D, two folders); odd channels record onto C, even ones onto D.
The recorder runs as user nobody (root ignores file modes), and every folder of
C's store is set to mode 0555 from --off-at to --on-at seconds (open files stay
writable, nothing new can be created). Needs root (exits 77
"skipped" otherwise). Passes when the store logs the failure and the recovery,
refuses C's frames with "not writable" (-6) meanwhile, D's channels lose and are
refused nothing, C's channels record again after the folder is writable, every
frame the store acknowledged is in it, and every segment opens in ffprobe and is
indexed.
"""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402
from benchlib import rig  # noqa: E402

NOBODY = 65534
FS_ERR_NOT_WRITABLE = -6


def lock_folders(top):
    """Makes every folder below top (and top) read-only; returns their old modes."""
    modes = {}
    for folder, _, _ in os.walk(top):
        modes[folder] = os.stat(folder).st_mode & 0o7777
        os.chmod(folder, 0o555)
    return modes


def unlock_folders(modes):
    for folder, mode in modes.items():
        os.chmod(folder, mode)


def acked_at(progress, t):
    """The acked counts of the last progress line at or before t (unix ms)."""
    before = [p for p in progress if p["t"] <= t]
    return before[-1]["acked"] if before else None


def main():
    args, check = benchlib.start(__doc__, "unwritable", [
        ("--cameras", int, 4),
        ("--seconds", int, 75),
        ("--off-at", float, 20),
        ("--on-at", float, 40),
])
    if os.geteuid() != 0:
        print("unwritable: skipped: needs root to run the recorder as another user")
        sys.exit(77)
    top = benchlib.scratch("bench-unwritable-")
    drives = [os.path.join(top, "c"), os.path.join(top, "d")]
    for path in [top] + drives:
        os.makedirs(path, exist_ok=True)
        os.chown(path, NOBODY, NOBODY)
    record_c = os.path.join(drives[0], benchlib.RECORD_FOLDER)
    log_path = os.path.join(top, "pipeline.log")
    progress, final = [], []
    marks = {}
    modes = {}
    try:
        with rig.Rig(args.cameras) as cams, open(log_path, "w") as log:
            proc = subprocess.Popen(
                ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                 benchlib.PIPELINE, "run", "--store", drives[0], "--drive", drives[1],
                 "--seconds", str(args.seconds), "--progress-ms", "500"] + cams.urls,
                stdout=subprocess.PIPE, stderr=log, text=True,
                env=dict(os.environ, BENCH_SEGMENT_SECONDS="10"))
            reader = threading.Thread(target=benchlib.read_reports, args=(proc, progress, final))
            reader.start()
            started = time.time()
            time.sleep(args.off_at)
            modes = lock_folders(record_c)
            marks["off"] = int(time.time() * 1000)
            time.sleep(args.on_at - args.off_at)
            unlock_folders(modes)
            modes = {}
            marks["on"] = int(time.time() * 1000)
            reader.join(args.seconds - (time.time() - started) + 60)
            rc, _, _ = benchlib.wait_measured(proc, 30)
        check.that(rc == 0 and final, "pipeline ended normally (%s)" % rc)
        report = final[0]
        with open(log_path) as f:
            store_lines = [line.strip() for line in f if line.startswith("[store]")]
        for line in store_lines:
            print("     " + line)
        check.that(any("failing writes with %d" % FS_ERR_NOT_WRITABLE in line
                       for line in store_lines), "the store logged the failing drive")
        check.that(any("drive ready" in line for line in store_lines),
                   "the store logged the drive back")
        late = acked_at(progress, marks["on"] + 12000)
        end = progress[-1]["acked"] if progress else None
        for c in report["channels"]:
            i = c["ch"] - 1
            tag = "ch%02d on %s" % (c["ch"], "CD"[i % 2])
            check.that(c["lost"] == 0, "%s lost no frame over TCP" % tag)
            if i % 2:
                check.that(c["refused"] == 0, "%s: no frame refused (%d)" % (tag, c["refused"]))
            else:
                check.that(c["refused"] > 0 and c["last_error"] == FS_ERR_NOT_WRITABLE,
                           "%s: %d frames refused with %d while unwritable"
                           % (tag, c["refused"], c["last_error"]))
                check.that(late is not None and end[i] > late[i],
                           "%s records again once writable (%s -> %s acked)"
                           % (tag, late and late[i], end and end[i]))
        for i, drive in enumerate(drives):
            scan = benchlib.scan_store(drive)
            for c in report["channels"]:
                if (c["ch"] - 1) % 2 != i:
                    continue
                got = scan.get(c["ch"], {}).get("frames", 0)
                check.that(got == c["acked"], "ch%02d: %d of %d acknowledged frames in the store"
                           % (c["ch"], got, c["acked"]))
            benchlib.check_store(check, drive, "drive %s: " % "CD"[i])
    finally:
        if os.path.isdir(record_c):
            unlock_folders(modes)
            modes = {}
        benchlib.remove(top)
    check.exit()


if __name__ == "__main__":
    main()
