#!/usr/bin/python3
"""Camera to displayed frame in Chromium, through the whole recorder.

    bench/browser_latency.py [--cameras 32] [--tiles 4,16] [--settle 5] [--seconds 30]
                             [--per-process 4] [--out bench/browser-latency-results.md]

Inside a user and network namespace of its own: the rig serves --cameras streams,
the whole recorder (benchlib.Nvr, motion off) records them all with its web server
on a free port; once every channel connected, bench/browser_latency.mjs drives
/usr/bin/chromium headless (playwright-core, installed by `npm ci` in
build/bench/browser-node) through the first-use setup and the Live page, one tile
count after another. Writes a Markdown table; exits 1 when the run failed.
"""

import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import time
import urllib.request

import benchlib
from benchlib import rig

SCRIPT = os.path.join(benchlib.HERE, "browser_latency.mjs")
PACKAGE = os.path.join(benchlib.HERE, "browser")
NODE_DIR = os.path.join(benchlib.BUILD, "browser-node")


def node_modules():
    """playwright-core in the build tree, from bench/browser's lock file."""
    os.makedirs(NODE_DIR, exist_ok=True)
    fresh = False
    for name in ("package.json", "package-lock.json"):
        src, dst = os.path.join(PACKAGE, name), os.path.join(NODE_DIR, name)
        if not os.path.exists(dst) or open(src).read() != open(dst).read():
            shutil.copyfile(src, dst)
            fresh = True
    if fresh or not os.path.isdir(os.path.join(NODE_DIR, "node_modules", "playwright-core")):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=NODE_DIR,
                       check=True)


def ms(value):
    return "-" if value is None else "%.0f" % value


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cameras", type=int, default=32)
    parser.add_argument("--tiles", default="4,16")
    parser.add_argument("--settle", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--per-process", type=int, default=4)
    parser.add_argument("--live-edge", type=float, default=0,
                        help="trial of a client change: keep each tile within S s of its "
                             "buffer's end (bench/browser_latency.mjs)")
    parser.add_argument("--out", default=os.path.join(benchlib.HERE,
                                                      "browser-latency-results.md"))
    args = parser.parse_args()
    benchlib.need_build()
    if os.environ.get(benchlib.NETNS_FLAG) != "1":
        node_modules()  # before the namespace: npm needs the registry
    benchlib.isolate()
    lines = ["Machine: %d cores (%s), %s; load average %.1f at the start; %d cameras "
             "1920x1080 H.264 25 fps ~4 Mbit/s recorded; Chromium headless, %d s per tile "
             "count after %d s%s." % (os.cpu_count(), platform.processor() or platform.machine(),
                                     platform.platform(), os.getloadavg()[0], args.cameras,
                                     args.seconds, args.settle,
                                     "; trial: tiles kept within %.2f s of their buffer's end"
                                     % args.live_edge if args.live_edge else ""), "",
             "| tiles | tiles live | frames shown (timed) | camera to display p50 / p95 / p99 / max "
             "ms | camera to append p50 / p95 / p99 ms | frames the compositor skipped | "
             "decoded / dropped by the player | trial jumps to the live edge "
             "| web server + recorder CPU s |",
             "|---|---|---|---|---|---|---|---|---|"]
    rc = 0
    with rig.Rig(args.cameras, args.per_process) as cams:
        home = benchlib.scratch("bench-browser-")
        port = benchlib.free_port()
        nvr = benchlib.Nvr(home, cams.urls, 0, web_port=port)
        try:
            nvr.start_serving()
            code = os.path.join(nvr.store, "WebServer", "setup-code")
            cmd = ["node", SCRIPT, "--base", "http://127.0.0.1:%d" % port, "--code-file", code,
                   "--tiles", args.tiles, "--settle", str(args.settle), "--seconds",
                   str(args.seconds), "--live-edge", str(args.live_edge), "--node-dir", NODE_DIR]
            pids = [nvr.proc.pid] + nvr.companions()
            before = benchlib.proc_cpu(pids)
            proc = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
            cpu = benchlib.proc_cpu(pids) - before
            rc = proc.returncode
            for line in proc.stdout.splitlines():
                try:
                    r = json.loads(line)
                except ValueError:
                    continue
                print(line, flush=True)
                shown, appended = r["shown_latency_ms"], r["appended_latency_ms"]
                lines.append("| %d | %d | %d (%d unmatched) | %s / %s / %s / %s | %s / %s / %s | %d "
                             "| %d / %d | %s | %.1f |" % (
                                 r["tiles"], r["live_tiles"], r["frames_shown_timed"],
                                 r["frames_shown_unmatched"], ms(shown["p50"]), ms(shown["p95"]),
                                 ms(shown["p99"]), ms(shown["max"]), ms(appended["p50"]),
                                 ms(appended["p95"]), ms(appended["p99"]),
                                 r["frames_skipped_by_compositor"], r["decoded_total"],
                                 r["dropped_total"],
                                 r["live_edge_jumps"] if args.live_edge else "-", cpu))
            nvr.stop()
        finally:
            nvr.close()
            benchlib.remove(home)
    lines.append("")
    lines.append("The web server + recorder CPU column covers the whole node run (every tile "
                 "count, the login and the waits).")
    text = "\n".join(lines) + "\n"
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    return 1 if rc else 0


if __name__ == "__main__":
    sys.exit(main())
