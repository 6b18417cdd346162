#!/usr/bin/python3
"""Upload throughput of the object-store client (PutFile) against plain curl PUTs
(--aws-sigv4) of the same files to the same RADOS Gateway.

  bench/archive/run.py [--files 8] [--mb 32] [--rounds 3] [--bench build/bench/bin/archive_bench]

Runs itself again inside a network namespace of its own (unshare -rn), starts the
gateway of the tests (tests/support/ceph_gateway.py) there, and prints one table
row per way of uploading: the median of the rounds, MB/s, and the ratio to curl
over the same scheme. Objects are overwritten each round (memstore keeps them in RAM).
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GATEWAY = os.path.join(ROOT, "tests", "support", "ceph_gateway.py")
NETNS = os.path.join(ROOT, "tests", "support", "netns_lo.sh")


def start_gateway(work):
    p = subprocess.Popen(["/usr/bin/python3", GATEWAY, "--dir", os.path.join(work, "cluster"),
                          "--bucket", "bench"], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().split()
    if not line or line[0] != "GATEWAY":
        sys.exit("gateway: " + " ".join(line))
    fields = dict(w.split("=", 1) for w in line[1:])
    return p, fields


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def curl_round(files, endpoint, gw, ca):
    # The payload's SHA-256 is part of the signature: a script computes it first.
    t0 = time.monotonic()
    for i, path in enumerate(files):
        sha = sha256_of(path)
        cmd = ["curl", "-sS", "-f", "-o", "/dev/null", "--aws-sigv4", "aws:amz:us-east-1:s3",
               "--user", "%s:%s" % (gw["access"], gw["secret"]),
               "-H", "x-amz-content-sha256: " + sha, "-T", path,
               "%s/bench/curl%d" % (endpoint, i)]
        if ca:
            cmd[1:1] = ["--cacert", ca]
        subprocess.run(cmd, check=True)
    return time.monotonic() - t0


def client_round(bench, files, endpoint, gw, ca, part, threads, cap=0):
    env = dict(os.environ, ZEB_S3_SECRET=gw["secret"], ZEB_S3_CAP=str(cap))
    out = subprocess.run([bench, endpoint, "bench", gw["access"], ca or "-", str(part),
                          str(threads), "zeb"] + files, env=env, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("archive_bench: " + out.stderr.strip())
    return float(out.stdout.strip())


def inner(a):
    with tempfile.TemporaryDirectory(prefix="zeb-archive-bench-") as work:
        gw_proc, gw = start_gateway(work)
        try:
            files = []
            for i in range(a.files):
                path = os.path.join(work, "seg%d.bin" % i)
                data = os.urandom(a.mb << 20)
                with open(path, "wb") as f:
                    f.write(data)
                files.append(path)
            total_mb = a.files * a.mb * 1048576 / 1e6
            http = "http://127.0.0.1:" + gw["http"]
            https = "https://127.0.0.1:" + gw["https"]
            ways = [
                ("curl PUT, HTTP", lambda: curl_round(files, http, gw, None)),
                ("PutFile single PUT, HTTP",
                 lambda: client_round(a.bench, files, http, gw, None, 1 << 30, 1)),
                ("PutFile 16 MiB parts, HTTP",
                 lambda: client_round(a.bench, files, http, gw, None, 16 << 20, 1)),
                ("curl PUT, HTTPS", lambda: curl_round(files, https, gw, gw["ca"])),
                ("PutFile single PUT, HTTPS",
                 lambda: client_round(a.bench, files, https, gw, gw["ca"], 1 << 30, 1)),
                ("PutFile 16 MiB parts, HTTPS",
                 lambda: client_round(a.bench, files, https, gw, gw["ca"], 16 << 20, 1)),
                ("PutFile 16 MiB parts, HTTPS, 4 files at once",
                 lambda: client_round(a.bench, files, https, gw, gw["ca"], 16 << 20, 4)),
            ]
            results = {name: [] for name, _ in ways}
            for _ in range(a.rounds):  # interleaved, so load changes hit every way alike
                for name, run in ways:
                    results[name].append(run())
            print("gateway start: %s s; %d files of %d MiB, %d rounds, median" % (
                gw["seconds"], a.files, a.mb, a.rounds))
            print("| | seconds | MB/s | x curl |\n|---|---|---|---|")
            base = {}
            for name, _ in ways:
                med = statistics.median(results[name])
                scheme = name.split(", ")[1]
                if name.startswith("curl"):
                    base[scheme] = med
                print("| %s | %.2f | %.0f | %.2f |" % (name, med, total_mb / med, base[scheme] / med))
            # The cap holds for the sum of transfers: 4 files at once under one cap.
            cap = a.cap_mb * 1000000
            t = client_round(a.bench, files, https, gw, gw["ca"], 16 << 20, 4, cap)
            print("cap %d MB/s, 4 files at once in 16 MiB parts: %.2f s, %.1f MB/s" % (
                a.cap_mb, t, total_mb / t))
        finally:
            gw_proc.terminate()
            gw_proc.wait(20)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=8)
    ap.add_argument("--mb", type=int, default=32)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cap-mb", type=int, default=20, help="the cap of the last run, MB/s")
    ap.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "bin", "archive_bench"))
    ap.add_argument("--inner", action="store_true")
    a = ap.parse_args()
    if not a.inner:
        os.execv("/usr/bin/unshare", ["unshare", "-rn", "/bin/sh", NETNS, sys.executable,
                                      os.path.abspath(__file__), "--inner"] + sys.argv[1:])
    inner(a)


if __name__ == "__main__":
    main()
