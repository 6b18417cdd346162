#!/usr/bin/python3
"""The live relay under load, side by side with GStreamer's RTSP server.

    bench/relay.py [--cameras 32] [--viewers 1,4] [--seconds 60] [--runs direct,gst,zeb,store]
                   [--per-process 4] [--udp] [--out bench/relay-results.md]

Everything runs inside a user and network namespace of its own (the recorder sends
UPnP searches): the rig serving --cameras streams, the relays, the recorder and
bench_rtsp_viewer. Runs, one after another on the same rig:

  direct  viewers straight on the rig (1 per camera): the rig's own latency;
  gst     bench/relay/gst_relay.py relaying the rig's streams (one shared media per
          mount, Digest against the same users file), 1 then 4 viewers per camera;
  zeb     the whole recorder with its StreamRelay on RemotePort (system.xml) and a
          users file, viewers on rtsp://127.0.0.1:<RemotePort>/chN, 1 then 4 per camera;
  store   the whole recorder without viewers for as long as the zeb run with the
          most viewers took: its store's frames against those with viewers.

Each relay (and recorder) is started afresh for each viewer count. Relay CPU is
what its process used while the viewers ran (/proc), its peak RSS the process's
VmHWM at the end; the viewers' figures (frames by the rig's counters, counter gaps,
latency = receive time - capture time per frame) are bench_rtsp_viewer's report.
Writes a Markdown table; exits 1 when a run failed (the others still run).
"""

import argparse
import json
import os
import platform
import secrets
import socket
import subprocess
import sys
import time

import benchlib
from benchlib import rig

VIEWER = os.path.join(benchlib.BUILD, "bin", "bench_rtsp_viewer")
GST_RELAY = os.path.join(benchlib.HERE, "relay", "gst_relay.py")
RELAY_PROGRAM = "StreamRelay"
USER = "bench"
CONNECT_TIMEOUT_MS = 10000


class RunFailed(Exception):
    pass


def answers_rtsp(port, timeout=3.0):
    """Something on 127.0.0.1:port answers an OPTIONS request as RTSP."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(b"OPTIONS rtsp://127.0.0.1:%d/ RTSP/1.0\r\nCSeq: 1\r\n\r\n" % port)
            return s.recv(64).startswith(b"RTSP/1.0 ")
    except OSError:
        return False


def wait_rtsp(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if answers_rtsp(port):
            return True
        time.sleep(0.5)
    return False


def view(urls, viewers, seconds, udp, password):
    """bench_rtsp_viewer on the URLs (credentials added); its report."""
    creds = ["rtsp://%s:%s@%s" % (USER, password, u[len("rtsp://"):]) for u in urls]
    # Each round of viewers from an address of its own (127.0.0.1, .2, ...), as viewers on
    # other machines: the relay caps the connections of one address.
    cmd = [VIEWER, "--viewers", str(viewers), "--seconds", str(seconds),
           "--connect-timeout-ms", str(CONNECT_TIMEOUT_MS), "--sources", str(viewers)] + \
        (["--udp"] if udp else []) + creds
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    try:
        out, _ = proc.communicate(timeout=seconds + 30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise RunFailed("bench_rtsp_viewer did not end")
    if proc.returncode != 0:
        raise RunFailed("bench_rtsp_viewer failed (%s)" % proc.returncode)
    return json.loads(out)


def measured_view(pid, urls, viewers, seconds, udp, password, nvr=None):
    """The viewers' report with the relay process's CPU over their run and its peak RSS;
    with nvr, the CPU of the recorder and all its companions (the relay too) over the
    same time."""
    pids = [nvr.proc.pid] + nvr.companions() if nvr else []
    before, before_all = benchlib.proc_cpu([pid]), benchlib.proc_cpu(pids)
    began = time.monotonic()
    report = view(urls, viewers, seconds, udp, password)
    report["took_s"] = time.monotonic() - began
    report["relay_cpu_s"] = benchlib.proc_cpu([pid]) - before
    report["relay_rss_kb"] = benchlib.status_kb(pid, "VmHWM") or 0
    if nvr:
        report["nvr_cpu_s"] = benchlib.proc_cpu(pids) - before_all
        report["window_from_connect_s"] = began - nvr.connected_at
    return report


def gst_run(cams, viewers, seconds, udp, password, folder):
    users = os.path.join(folder, "users")
    benchlib.write_htdigest(users, {USER: password})
    relay = subprocess.Popen([rig.PYTHON, GST_RELAY, "--users", users] + cams.urls,
                             stdout=subprocess.PIPE, text=True)
    try:
        line = relay.stdout.readline().strip()
        if not line.startswith("READY port="):
            raise RunFailed("gst_relay.py did not start: %r" % line)
        port = int(line.split("=", 1)[1])
        urls = ["rtsp://127.0.0.1:%d/%s" % (port, u.rsplit("/", 1)[1]) for u in cams.urls]
        return measured_view(relay.pid, urls, viewers, seconds, udp, password)
    finally:
        relay.terminate()
        try:
            relay.wait(10)
        except subprocess.TimeoutExpired:
            relay.kill()
            relay.wait()


def nvr_started(cams, folder, password, remote_port=None):
    nvr = benchlib.Nvr(folder, cams.urls, 0, remote_port=remote_port,
                       relay_users={USER: password} if remote_port else None)
    nvr.start()
    if not nvr.wait_connected(len(cams.urls), 60):
        raise RunFailed("SandpiperNVR: %d of %d channels connected in 60 s, log %s"
                        % (len(nvr.connected()), len(cams.urls), nvr.log_path))
    nvr.connected_at = time.monotonic()
    return nvr


def nvr_finished(nvr, report, cams, seconds):
    """Stops the recorder; adds its CPU and its store's frames to the report."""
    report["recorded_s"] = time.monotonic() - nvr.connected_at
    rc, cpu, rss = nvr.stop()
    if rc != 0:
        raise RunFailed("SandpiperNVR failed (%s), log %s" % (rc, nvr.log_path))
    scan = benchlib.scan_store(nvr.store)
    report.update({"recorder_cpu_s": cpu, "recorder_rss_kb": rss,
                   "store_frames": sum(ch["frames"] for ch in scan.values()),
                   "store_lost": sum(ch["lost"] for ch in scan.values())})
    return report


def zeb_run(cams, viewers, seconds, udp, password, folder):
    port = benchlib.free_port()
    nvr = nvr_started(cams, folder, password, remote_port=port)
    try:
        deadline = time.monotonic() + 15
        pid = None
        while pid is None and time.monotonic() < deadline:
            pid = nvr.companion(RELAY_PROGRAM)
            time.sleep(0.2)
        if pid is None:
            raise RunFailed("SandpiperNVR started no %s" % RELAY_PROGRAM)
        if not wait_rtsp(port, 15):
            raise RunFailed("StreamRelay does not serve RTSP on port %d" % port)
        urls = ["rtsp://127.0.0.1:%d/ch%d" % (port, i + 1) for i in range(len(cams.urls))]
        report = measured_view(pid, urls, viewers, seconds, udp, password, nvr)
        return nvr_finished(nvr, report, cams, seconds)
    finally:
        nvr.close()


def store_run(cams, like, folder):
    """The recorder without viewers, timed like the zeb run `like`: its CPU (with its
    companions) over a window as long and as far from the last connect as the viewers'
    was, and stopped as long after the connect."""
    nvr = nvr_started(cams, folder, "")
    try:
        time.sleep(like["window_from_connect_s"])
        pids = [nvr.proc.pid] + nvr.companions()
        before = benchlib.proc_cpu(pids)
        time.sleep(like["took_s"])
        report = {"took_s": like["took_s"], "nvr_cpu_s": benchlib.proc_cpu(pids) - before}
        time.sleep(max(0.0, like["recorded_s"] - (time.monotonic() - nvr.connected_at)))
        return nvr_finished(nvr, report, cams, like["took_s"])
    finally:
        nvr.close()


def cell(value, fmt="%s"):
    return "-" if value is None else fmt % value


def per_viewer_minute(cpu_s, r):
    return cpu_s / (r["playing"] * r["took_s"] / 60.0) if r.get("playing") else None


def row(name, viewers, r, n, rig_cpu, idle=None):
    """One table line; idle is the no-viewer run's report (the recorder's CPU without
    viewers, for what relay and recorder add together)."""
    if "error" in r:
        return "| %s | %s | failed: %s | | | | | | | | | | |" % (name, viewers, r["error"])
    sessions = r.get("sessions")
    own = added = None
    if "relay_cpu_s" in r:
        own = per_viewer_minute(r["relay_cpu_s"], r)
        added = own  # a relay of its own: everything it uses is added
    if "nvr_cpu_s" in r and sessions:
        added = None
        if idle and "nvr_cpu_s" in idle:
            added = per_viewer_minute(
                r["nvr_cpu_s"] - idle["nvr_cpu_s"] * r["took_s"] / idle["took_s"], r)
    lat, settled = r.get("latency_ms"), r.get("settled_latency_ms")
    store = None
    if "store_frames" in r:
        store = "%d (lost %d)" % (r["store_frames"], r["store_lost"])
    rec = None
    if "nvr_cpu_s" in r:
        rec = r["nvr_cpu_s"] / (n * r["took_s"] / 60.0)
    received = None
    if sessions:
        received = "%d (lost %d)" % (r["frames"], r["lost"])
        if r["connect_failures"] or r["dropped"] or r["stalls"]:
            received += ", %d failed, %d dropped, %d stalls" % (
                r["connect_failures"], r["dropped"], r["stalls"])
    return "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %.2f |" % (
        name, cell(viewers), cell(sessions and "%d/%d" % (r["playing"], sessions)),
        cell(own, "%.3f"), cell(added, "%.3f"),
        cell(r.get("relay_rss_kb") and r["relay_rss_kb"] / 1024.0, "%.1f"),
        cell(lat and "%.1f / %.1f / %.1f" % (lat["p50"], lat["p95"], lat["p99"])),
        cell(settled and "%.1f / %.1f / %.1f" % (settled["p50"], settled["p95"], settled["p99"])),
        cell(received), cell(store), cell(rec, "%.2f"),
        cell(sessions and r["cpu_s"], "%.1f"), rig_cpu / (n * r["took_s"] / 60.0))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cameras", type=int, default=32)
    parser.add_argument("--viewers", default="1,4", help="viewers per camera, one run each")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--runs", default="direct,gst,zeb,store")
    parser.add_argument("--per-process", type=int, default=4, help="streams per camera process")
    parser.add_argument("--udp", action="store_true", help="viewers take RTP over UDP")
    parser.add_argument("--out", default=os.path.join(benchlib.HERE, "relay-results.md"))
    args = parser.parse_args()
    benchlib.need_build()
    if not os.access(VIEWER, os.X_OK):
        sys.exit("%s missing: cmake --preset bench && cmake --build --preset bench -j4" % VIEWER)
    runs = args.runs.split(",")
    benchlib.isolate()
    counts = [int(v) for v in args.viewers.split(",")]
    password = secrets.token_hex(8)
    n = args.cameras
    lines = ["Machine: %d cores (%s), %s; load average %.1f at the start; %d s per run; %d "
             "cameras 1920x1080 H.264 25 fps ~4 Mbit/s; viewers over %s on loopback."
             % (os.cpu_count(), platform.processor() or platform.machine(), platform.platform(),
                os.getloadavg()[0], args.seconds, n, "UDP" if args.udp else "TCP"), "",
             "| run | viewers per camera | sessions playing | relay CPU s per viewer-minute "
             "| relay + recorder added CPU s per viewer-minute | relay peak RSS MB "
             "| latency p50 / p95 / p99 ms | after each session's first 2 s "
             "| frames received by viewers | store frames "
             "| recorder + companions CPU s per camera-minute | viewer tool CPU s "
             "| rig CPU s per camera-minute |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    failed = []
    # The longest zeb run sets the no-viewer run's timing (5 s after the connect, the
    # viewers' time, the time recorded) when there was one.
    longest = {"window_from_connect_s": 5.0, "took_s": float(args.seconds),
               "recorded_s": args.seconds + 5.0}
    done = []  # (name, viewers, report, rig CPU)
    with rig.Rig(n, args.per_process) as cams:
        time.sleep(1)
        plan = []
        if "direct" in runs:
            plan.append(("direct (rig)", 1, lambda d: dict(
                view(cams.urls, 1, args.seconds, args.udp, password), took_s=args.seconds)))
        for v in counts:
            if "gst" in runs:
                plan.append(("GStreamer relay", v, lambda d, v=v: gst_run(
                    cams, v, args.seconds, args.udp, password, d)))
        for v in counts:
            if "zeb" in runs:
                plan.append(("ZEB StreamRelay", v, lambda d, v=v: zeb_run(
                    cams, v, args.seconds, args.udp, password, d)))
        if "store" in runs:
            plan.append(("ZEB recorder, no viewers", None, lambda d: store_run(
                cams, longest, d)))
        for name, viewers, runner in plan:
            folder = benchlib.scratch("bench-relay-")
            failures_before = len(failed)
            before = benchlib.proc_cpu(cams.pids())
            began = time.monotonic()
            try:
                r = runner(folder)
                if name.startswith("ZEB StreamRelay") and (
                        "zeb" not in longest or r["took_s"] >= longest["took_s"]):
                    longest = {k: r[k] for k in ("window_from_connect_s", "took_s",
                                                 "recorded_s")}
                    longest["zeb"] = True
                if r.get("connect_failures") or r.get("dropped"):
                    failed.append("%s, %s viewers: %d sessions failed, %d dropped (%s)" % (
                        name, viewers, r["connect_failures"], r["dropped"],
                        r["failures"][0]["error"] if r["failures"] else ""))
            except (RunFailed, RuntimeError, OSError, ValueError) as e:
                r = {"error": str(e), "took_s": time.monotonic() - began}
                failed.append("%s, %s viewers: %s" % (name, viewers, e))
            finally:
                if len(failed) > failures_before:
                    # The recorder's home (its log, the relay's) stays for a look.
                    failed[-1] += " (kept %s)" % folder
                    benchlib.remove(os.path.join(folder, ".local", "share", "ZEB NVR",
                                                 benchlib.RECORD_FOLDER))
                else:
                    benchlib.remove(folder)
            rig_cpu = benchlib.proc_cpu(cams.pids()) - before
            done.append((name, viewers, r, rig_cpu))
            print(row(name, viewers, r, n, rig_cpu), flush=True)
            if "error" not in r:
                print(json.dumps({k: v for k, v in r.items() if k != "per_session"}), flush=True)
    idle = next((r for name, _, r, _ in done if name.startswith("ZEB recorder")), None)
    lines += [row(name, viewers, r, n, rig_cpu, idle) for name, viewers, r, rig_cpu in done]
    text = "\n".join(lines) + "\n"
    if failed:
        text += "\n" + "\n".join("- FAILED %s" % f for f in failed) + "\n"
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
