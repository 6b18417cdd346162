#!/usr/bin/python3
"""A single-node Ceph cluster with the RADOS Gateway for the object-store tests.

Runs in the caller's network namespace (a fresh one: unshare -rn) on free loopback
ports: one monitor, one OSD on memstore, one radosgw with beast on HTTP and HTTPS.
Authentication inside the cluster is off (loopback of a private namespace only);
the S3 user's keys are made per run. A throwaway CA and a server certificate for
127.0.0.1 are written to the work folder, so clients verify the gateway.

  ceph_gateway.py --dir WORK [--bucket NAME]...

Prints one line "GATEWAY http=<port> https=<port> access=<key> secret=<key>
ca=<file> seconds=<start time>" once S3 answers and the buckets exist, then runs
until SIGTERM or SIGINT, when it stops its daemons by their pids. SIGUSR1 stops
radosgw alone (an outage of the gateway; its port is closed when "RGW DOWN" is
printed), SIGUSR2 starts it again on the same ports and prints "RGW UP" once they
answer. On failure it prints "FAILED <reason>" and exits 1.
"""

import argparse
import ctypes
import os
import secrets
import signal
import socket
import subprocess
import sys
import time
import uuid

START_TIMEOUT_S = 90
EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


def die_with_parent():
    # The daemons end with this script even when it is killed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fail(reason):
    print("FAILED " + reason, flush=True)
    sys.exit(1)


def run(args, timeout=60, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)
    if r.returncode != 0:
        fail("%s exited %d: %s" % (os.path.basename(args[0]), r.returncode,
                                   (r.stderr or r.stdout).strip()[-400:]))
    return r.stdout


def write_conf(work, fsid, mon_port, http_port, https_port):
    conf = f"""[global]
fsid = {fsid}
mon host = v2:127.0.0.1:{mon_port}
mon initial members = a
public addr = 127.0.0.1
ms bind ipv6 = false
ms bind msgr1 = false
auth cluster required = none
auth service required = none
auth client required = none
auth allow insecure global id reclaim = false
# radosgw asks for a secure monitor session by default, which needs cephx
ms mon client mode = crc
mon cluster log file = {work}/log/cluster.log
run dir = {work}/run
admin socket = {work}/run/$name.asok
pid file = {work}/run/$name.pid
log file = {work}/log/$name.log
log to stderr = false
err to stderr = true
mon data = {work}/mon/$cluster-$id
mon allow pool size one = true
mon allow pool delete = true
mon max pg per osd = 1000
mon warn on pool no redundancy = false
mon data avail crit = 1
mon data avail warn = 2
osd data = {work}/osd/$cluster-$id
osd objectstore = memstore
memstore device bytes = 4294967296
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
osd max object name len = 460
osd max object namespace len = 64
mgr initial modules =

[client.rgw.gw]
rgw frontends = beast endpoint=127.0.0.1:{http_port} ssl_endpoint=127.0.0.1:{https_port} ssl_certificate={work}/tls/server.pem ssl_private_key={work}/tls/server.key
rgw data = {work}/rgw
rgw dns name = 127.0.0.1
rgw enable usage log = false
rgw lc debug interval = -1
# overwritten objects and finished uploads leave memory soon (memstore holds all in RAM)
rgw gc obj min wait = 2
rgw gc processor period = 2
# small parts for the multipart tests
rgw multipart min part size = 65536
"""
    path = os.path.join(work, "ceph.conf")
    with open(path, "w") as f:
        f.write(conf)
    return path


def make_tls(work):
    tls = os.path.join(work, "tls")
    os.makedirs(tls, exist_ok=True)
    ca_key, ca = os.path.join(tls, "ca.key"), os.path.join(tls, "ca.pem")
    key, csr, cert = (os.path.join(tls, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(tls, "server.ext")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=zeb test CA"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "2", "-extfile", ext])
    return ca


def wait_port(port, procs, deadline):
    while time.monotonic() < deadline:
        for name, p in procs:
            if p.poll() is not None:
                fail("%s ended with %d (see its log in the work folder)" % (name, p.returncode))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    fail("port %d did not open in time" % port)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--bucket", action="append", default=[])
    a = ap.parse_args()
    t0 = time.monotonic()
    deadline = t0 + START_TIMEOUT_S
    work = os.path.abspath(a.dir)
    for d in ("run", "log", "mon", "osd/ceph-0", "rgw"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    for tool in ("ceph-mon", "ceph-osd", "radosgw", "radosgw-admin", "monmaptool", "ceph"):
        if not os.access("/usr/bin/" + tool, os.X_OK):
            fail("no /usr/bin/%s (packages ceph-mon, ceph-osd, radosgw)" % tool)

    fsid = str(uuid.uuid4())
    mon_port, http_port, https_port = free_port(), free_port(), free_port()
    conf = write_conf(work, fsid, mon_port, http_port, https_port)
    ca = make_tls(work)
    base = ["-c", conf]
    procs = []

    def end(targets):
        # Memstore keeps nothing worth a clean shutdown: SIGTERM, then SIGKILL after 2 s.
        for _, p in targets:
            if p.poll() is None:
                p.terminate()
        until = time.monotonic() + 2
        for _, p in targets:
            try:
                p.wait(max(0.01, until - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop(*_):
        end(procs)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    def daemon(name, args):
        log = open(os.path.join(work, "log", name + ".out"), "w")
        p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             preexec_fn=die_with_parent)
        procs.append((name, p))
        return p

    monmap = os.path.join(work, "monmap")
    run(["monmaptool", "--create", "--fsid", fsid, "--addv", "a", "[v2:127.0.0.1:%d]" % mon_port,
         monmap])
    run(["ceph-mon"] + base + ["--mkfs", "-i", "a", "--monmap", monmap])
    daemon("mon.a", ["ceph-mon"] + base + ["-f", "-i", "a"])
    wait_port(mon_port, procs, deadline)

    ceph = ["ceph"] + base + ["--connect-timeout", "30"]
    osd_uuid = str(uuid.uuid4())
    osd_id = run(ceph + ["osd", "new", osd_uuid]).strip()
    run(["ceph-osd"] + base + ["-i", osd_id, "--mkfs", "--osd-uuid", osd_uuid])
    daemon("osd." + osd_id, ["ceph-osd"] + base + ["-f", "-i", osd_id])
    def start_rgw():
        daemon("rgw", ["radosgw"] + base + ["-f", "-n", "client.rgw.gw"])

    def stop_rgw(*_):
        rgw = [d for d in procs if d[0] == "rgw"]
        end(rgw)
        for d in rgw:
            procs.remove(d)
        print("RGW DOWN", flush=True)

    def restart_rgw(*_):
        if not any(name == "rgw" for name, _ in procs):
            start_rgw()
        for port in (http_port, https_port):
            wait_port(port, procs, time.monotonic() + START_TIMEOUT_S)
        print("RGW UP", flush=True)

    start_rgw()
    wait_port(http_port, procs, deadline)

    access = "ZEB" + secrets.token_hex(8).upper()
    secret = secrets.token_urlsafe(30)
    run(["radosgw-admin"] + base + ["user", "create", "--uid", "zebtest", "--display-name",
                                   "zeb test", "--access-key", access, "--secret-key", secret])
    for b in a.bucket:
        out = subprocess.run(
            ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--aws-sigv4",
             "aws:amz:us-east-1:s3", "--user", "%s:%s" % (access, secret), "-X", "PUT",
             "-H", "x-amz-content-sha256: " + EMPTY_SHA256, "http://127.0.0.1:%d/%s" % (http_port, b)],
            capture_output=True, text=True, timeout=30)
        if out.stdout.strip() != "200":
            fail("bucket %s: HTTP %s %s" % (b, out.stdout.strip(), out.stderr.strip()))

    print("GATEWAY http=%d https=%d access=%s secret=%s ca=%s seconds=%.1f" % (
        http_port, https_port, access, secret, ca, time.monotonic() - t0), flush=True)
    signal.signal(signal.SIGUSR1, stop_rgw)
    signal.signal(signal.SIGUSR2, restart_rgw)
    while True:
        for name, p in procs:
            if p.poll() is not None:
                print("ENDED %s %d" % (name, p.returncode), file=sys.stderr, flush=True)
        signal.pause()


if __name__ == "__main__":
    main()
