#!/usr/bin/python3
"""The write path's CPU with archiving on against off: the whole recorder.

  bench/archive/write_path.py [--cameras 32] [--seconds 135] [--order off,on,off,on]
                              [--scheme https|http] [--verify-tls 1|0] [--out FILE]

Runs itself again inside a user and network namespace of its own (as compare.py
--recorder nvr does), serves the rig's streams (1080p25, about 4 Mbit/s) once and
runs SandpiperNVR on them through compare.py's nvr run, once per entry of --order:
"off" without archive.conf, "on" with archive.conf naming a RADOS Gateway started
for that run (tests/support/ceph_gateway.py; memstore keeps every object in RAM, so
each "on" run gets a fresh one). Over HTTPS the certificate is verified as in the
field (--verify-tls 1): the gateway's CA, made per run, is added to the system bundle
libcurl reads by a bind mount in a mount namespace of the script's own. The store
rotates segments every 60 s, so a run of 135 s holds two rounds of uploads of every
camera's segment inside its steady window (from 15 s to the end less 2 s).

Per run: the steady window's CPU s per camera-minute of the recorder process alone
and with its companions, of its threads by name (/proc/<pid>/task/*/stat: the
uploader's thread is "archive", the object-store client's part helpers "s3-part";
the CPU of threads that ended inside the window counts as the uploader's too), the
MB and segments the archive confirmed inside the window (the index's archive_state,
polled every second) and by the end, frames lost and segments that open in ffprobe.
The summary compares the means of the "on" and "off" runs.
"""

import argparse
import contextlib
import ctypes
import os
import platform
import sqlite3
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.dirname(HERE)]
import benchlib  # noqa: E402
import compare  # noqa: E402
import run as gateway_bench  # noqa: E402
from benchlib import rig  # noqa: E402

BUCKET = "bench"
GOAL = 0.10  # at most 10 % more CPU with archiving on
UPLOADER_THREADS = ("s3-", "archive")  # thread names counted as the uploader's


def index_path(store):
    return os.path.join(store, benchlib.RECORD_FOLDER, "index.sqlite")


def archive_counts(store):
    """(closed segments, confirmed by the archive, confirmed bytes) of drive C's index."""
    try:
        db = sqlite3.connect("file:%s?mode=ro" % index_path(store), uri=True, timeout=2)
        try:
            return db.execute("SELECT COUNT(*), COALESCE(SUM(archive_state = 1), 0), "
                              "COALESCE(SUM(CASE WHEN archive_state = 1 THEN bytes END), 0) "
                              "FROM segments WHERE state = 1").fetchone()
        finally:
            db.close()
    except sqlite3.Error:
        return None


class ArchivePoll(benchlib.Sampler):
    """archive_counts every second from start() to stop(): (monotonic s, counts)."""

    def __init__(self, store):
        super().__init__(lambda: [], period=1.0)
        self.store = store

    def _once(self):
        counts = archive_counts(self.store)
        if counts is not None:
            self.samples.append((time.monotonic(), counts))

    def between(self, begin, end):
        """Segments and bytes confirmed between two monotonic times (nearest samples)."""
        inside = [c for t, c in self.samples if begin <= t <= end]
        if len(inside) < 2:
            return 0, 0
        return inside[-1][1] - inside[0][1], inside[-1][2] - inside[0][2]


def archive_conf(gw, scheme, verify):
    port = gw["https" if scheme == "https" else "http"]
    return ("enabled=1\nendpoint=%s://127.0.0.1:%s\nregion=us-east-1\nbucket=%s\n"
            "access_key=%s\nsecret_key=%s\nverify_tls=%d\n"
            % (scheme, port, BUCKET, gw["access"], gw["secret"], 1 if verify else 0))


SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"  # libcurl's bundle (curl-config --ca)
CLONE_NEWNS = 0x00020000


def own_mounts():
    """A mount namespace of this process's own (inside the user namespace of isolate()),
    so that the system CA bundle can be replaced for the recorder alone."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        sys.exit("unshare(CLONE_NEWNS): %s" % os.strerror(ctypes.get_errno()))
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


class TrustedGateway:
    """The gateway's CA (made per run) added to the system bundle the recorder's libcurl
    reads, by a bind mount over it for the run: the archive's HTTPS is verified as in the
    field, where the settings name no CA file either."""

    def __init__(self, folder, ca):
        self.bundle = os.path.join(folder, "ca-bundle.crt")
        with open(self.bundle, "w") as out:
            for path in (SYSTEM_CA, ca):
                with open(path) as f:
                    out.write(f.read().rstrip("\n") + "\n")

    def __enter__(self):
        subprocess.run(["mount", "--bind", self.bundle, SYSTEM_CA], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", SYSTEM_CA], check=True)


def one_run(urls, seconds, mode, scheme, verify):
    folder = benchlib.scratch("bench-archive-")
    gw_proc = None
    poll = []
    trust = contextlib.nullcontext()
    try:
        conf = None
        if mode == "on":
            gw_proc, gw = gateway_bench.start_gateway(os.path.join(folder, "gateway"))
            conf = archive_conf(gw, scheme, verify)
            if verify:
                trust = TrustedGateway(folder, gw["ca"])

        def prepare(nvr):
            if conf:
                benchlib.write_file(os.path.join(nvr.store, "archive.conf"), conf, 0o600)
            poll.append(ArchivePoll(nvr.store).start())

        load = os.getloadavg()[0]
        try:
            with trust:
                r = compare.nvr_run(urls, seconds, 0, os.path.join(folder, "home"),
                                    prepare=prepare)
        finally:
            for p in poll:
                p.stop()
        store = os.path.join(folder, "home", ".local", "share", "ZEB NVR")
        r["window_segments"], r["window_bytes"] = poll[0].between(r["steady_from"],
                                                                   r["steady_to"])
        r["closed"], r["confirmed"], r["confirmed_bytes"] = archive_counts(store) or (0, 0, 0)
        r["load"] = load
        return r
    finally:
        if gw_proc is not None:
            gw_proc.terminate()
            gw_proc.wait(30)
        benchlib.remove(folder)


def per_minute(cpu, n, r):
    return compare.per_minute(cpu, n, r["steady_s"])


def uploader_cpu(r):
    """CPU s of the threads named as the uploader's, plus that of the threads that ended
    inside the window (the process's CPU less its sampled threads'): the client's
    helpers live for one upload, mostly between two samples."""
    threads = r["steady_threads"]
    named = sum(c for name, c in threads.items() if name.startswith(UPLOADER_THREADS))
    return named + ended_cpu(r)


def ended_cpu(r):
    threads = r["steady_threads"]
    return max(0.0, threads.get("", 0.0) - sum(c for name, c in threads.items() if name))


HEADER = ["| run | archive | load | recorder CPU s per camera-minute, steady | with companions "
          "| uploader threads (named, and threads ended in the window) | busiest threads (CPU s in the window) | MB confirmed in the "
          "window | segments confirmed in the window / by the end / closed | frames lost "
          "| segments open in ffprobe |",
          "|---|---|---|---|---|---|---|---|---|---|---|"]


def row(i, mode, n, r):
    threads = sorted(((c, name) for name, c in r["steady_threads"].items() if name),
                     reverse=True)[:4]
    return ("| %d | %s | %.1f | %.4f | %.4f | %.4f | %s | %.1f | %d / %d / %d | %d | %d/%d |"
            % (i, mode, r["load"], per_minute(r["steady_threads"].get("", 0.0), n, r),
               per_minute(r["steady_cpu_s"], n, r), per_minute(uploader_cpu(r), n, r),
               ", ".join(["%s %.1f" % (name, c) for c, name in threads] +
                         ["ended %.1f" % ended_cpu(r)]),
               r["window_bytes"] / 1e6, r["window_segments"], r["confirmed"], r["closed"],
               r["lost"], r["segments"] - r["bad_segments"], r["segments"]))


def summary(n, runs):
    def mean(mode, f):
        xs = [f(r) for m, r in runs if m == mode]
        return sum(xs) / len(xs) if xs else None

    def own(r):
        return per_minute(r["steady_threads"].get("", 0.0), n, r)

    off, on = mean("off", own), mean("on", own)
    if off is None or on is None:
        return []
    extra = on - off
    mb = mean("on", lambda r: r["window_bytes"] / 1e6 / (n * r["steady_s"] / 60.0))
    spread = {m: [own(r) for k, r in runs if k == m] for m in ("off", "on")}
    return [
        "- recorder CPU s per camera-minute, steady: off %.4f (runs %s), on %.4f (runs %s)"
        % (off, ", ".join("%.4f" % x for x in spread["off"]), on,
           ", ".join("%.4f" % x for x in spread["on"])),
        "- archiving on costs %+.4f CPU s per camera-minute, %+.1f %% (goal: at most %+.0f %%: "
        "%s)" % (extra, 100.0 * extra / off, 100.0 * GOAL, "met" if extra <= GOAL * off
                                                          else "missed"),
        "- uploader threads: %.4f CPU s per camera-minute; uploaded %.1f MB per camera-minute "
        "in the window, %.1f ms of the recorder's CPU per MB"
        % (mean("on", lambda r: per_minute(uploader_cpu(r), n, r)), mb,
           1000.0 * extra / mb if mb else 0.0),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cameras", type=int, default=32)
    ap.add_argument("--seconds", type=int, default=135)
    ap.add_argument("--order", default="off,on,off,on")
    ap.add_argument("--scheme", default="https", choices=["https", "http"])
    ap.add_argument("--per-process", type=int, default=4, help="streams per camera process")
    ap.add_argument("--verify-tls", type=int, default=1, choices=[0, 1],
                    help="HTTPS: verify the gateway's certificate (1, the recorder's default: "
                    "file bodies go unsigned) or not (0: they are signed by their SHA-256)")
    ap.add_argument("--out", default="")
    a = ap.parse_args()
    order = a.order.split(",")
    if any(m not in ("on", "off") for m in order):
        ap.error("--order: a list of on and off")
    benchlib.need_build()
    benchlib.isolate()
    verify = a.scheme == "https" and a.verify_tls == 1
    if verify:
        own_mounts()
    n = a.cameras
    lines = ["Machine: %d cores, %s; %d cameras of 1920x1080 H.264 25 fps ~4 Mbit/s, %d s per "
             "run, archive over %s%s; load = the 1-minute load average at the run's start."
             % (os.cpu_count(), platform.platform(), n, a.seconds, a.scheme.upper(),
                " (certificate verified)" if verify else
                " (certificate not verified)" if a.scheme == "https" else ""), ""] + HEADER
    runs = []
    with rig.Rig(n, a.per_process, "25") as cams:
        time.sleep(1)
        for i, mode in enumerate(order, 1):
            r = one_run(cams.urls, a.seconds, mode, a.scheme, verify)
            runs.append((mode, r))
            lines.append(row(i, mode, n, r))
            print(lines[-1], flush=True)
    text = "\n".join(lines + [""] + summary(n, runs)) + "\n"
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)
    print(text)


if __name__ == "__main__":
    main()
