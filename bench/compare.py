#!/usr/bin/python3
"""Side-by-side: the recorder against the floor, ffmpeg and GStreamer, in one run.

    bench/compare.py [--cameras 1,8,32] [--seconds 60] [--out bench/results.md]
                     [--recorder pipeline|nvr] [--runs floor,pipeline,...] [--readme]
                     [--clip 25,30b] [--only TEXT]

For each camera count the rig serves the streams once; on them run, one after the
other (--runs picks and orders them):

  floor            bench/floor's floor_recv: RTSP over TCP, the interleaved bytes
                   written to a file per camera, one epoll loop; the cost of
                   receiving and writing the bytes and nothing else
  pipeline         bench_pipeline, motion detection off
  pipeline-motion  bench_pipeline, motion detection on
  tuned            bench_pipeline, motion off, connects 250 ms apart, two arenas
  nvr, nvr-motion  the whole recorder (SandpiperNVR with its companions), only
                   with --recorder nvr (the script then runs inside a user and
                   network namespace of its own)
  ffmpeg           one `ffmpeg -rtsp_transport tcp -i URL -c copy -f segment`
                   per camera
  gst              one gst-launch-1.0 for all cameras: rtspsrc (TCP) !
                   rtph264depay ! h264parse ! splitmuxsink (MP4, 60 s)

CPU is reported twice: over the whole run (wait4, plus the companions' /proc
figures) and over the steady window (from a quarter of the run, at most 15 s, to
2 s before its end, from /proc samples every 0.5 s), both as CPU s per
camera-minute. Memory is PSS (/proc/<pid>/smaps_rollup, summed over the run's
processes): the steady window's mean and the peak of the first 10 s (the connect
phase). "all connected" is the time from start until every channel logged its
connect (pipeline, whole recorder). Every segment written is opened by ffprobe and
its frames counted by the rig's counters. The load average at each run's start is
in its row. --readme also puts the table into bench/README.md between the
"compare.py results" markers.
--clip names the rig's clips ("25": H.264 Main 25 fps; "30b": High 30 fps with
B-frames), run one after the other on each camera count; the B-frame clip's rows
also decode every segment in full and count those with pts != dts. --only runs
just the rows whose name holds TEXT (e.g. "SandpiperNVR").
"""

import argparse
import json
import os
import platform
import re
import signal
import subprocess
import time

import benchlib
from benchlib import rig

START_WINDOW_S = 10.0


def steady_window(seconds):
    return min(15.0, seconds / 4.0)


def measure(sampler, seconds, end):
    """Steady-window CPU s, its length, mean PSS; start-up peak PSS; with a sampler of
    threads, the window's CPU s by thread name and its bounds (monotonic s)."""
    begin, until = steady_window(seconds), end - sampler.t0 - 2.0
    cpu, pss, length = sampler.window(begin, until)
    r = {"steady_cpu_s": cpu, "steady_s": length, "pss_kb": pss,
         "start_pss_kb": sampler.peak_pss(START_WINDOW_S)}
    if sampler.threads_of:
        r.update({"steady_threads": sampler.threads_window(begin, until),
                  "steady_from": sampler.t0 + begin, "steady_to": sampler.t0 + until})
    return r


def files_figures(folder, pattern):
    """Segments below folder/camNN matching pattern: opened by ffprobe, frames counted."""
    frames = lost = segments = bad = 0
    for cam in sorted(os.listdir(folder)):
        d = os.path.join(folder, cam)
        paths = [os.path.join(d, f) for f in sorted(os.listdir(d)) if re.match(pattern, f)]
        segments += len(paths)
        bad += sum(not benchlib.ffprobe_ok(p) for p in paths)
        if paths:
            scan = benchlib.scan_files(paths)
            frames += scan["frames"]
            lost += scan["lost"]
    return {"received": frames, "lost": lost, "segments": segments, "bad_segments": bad,
            "paths": [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs]}


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)


def cam_folders(folder, n):
    out = []
    for i in range(n):
        out.append(os.path.join(folder, "cam%02d" % (i + 1)))
        os.makedirs(out[-1])
    return out


def sampled_report(proc, name, seconds):
    """Samples a program that prints one JSON report and exits; returns the report,
    its wait4 CPU s and the steady-window figures."""
    sampler = benchlib.Sampler(lambda: [proc.pid]).start()
    out = proc.stdout.read()
    end = time.monotonic()
    rc, cpu, _ = benchlib.wait_measured(proc, 60)
    sampler.stop()
    if rc != 0:
        raise RuntimeError("%s failed (%s)" % (name, rc))
    return json.loads(out), cpu, measure(sampler, seconds, end)


def floor_run(urls, seconds, folder):
    proc = subprocess.Popen([benchlib.FLOOR, "--seconds", str(seconds), "--out", folder] + urls,
                            stdout=subprocess.PIPE, text=True)
    rep, cpu, steady_figures = sampled_report(proc, "floor_recv", seconds)
    r = {"cpu_s": cpu, "bytes": rep["bytes"], "playing": rep["playing"]}
    r.update(steady_figures)
    return r


def ffmpeg_run(urls, seconds, folder):
    procs = []
    for url, out in zip(urls, cam_folders(folder, len(urls))):
        procs.append(subprocess.Popen(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
             "-c", "copy", "-f", "segment", "-segment_time", "60", "-reset_timestamps", "1",
             os.path.join(out, "seg%04d.mkv")], stderr=subprocess.DEVNULL))
    sampler = benchlib.Sampler(lambda: [p.pid for p in procs]).start()
    time.sleep(seconds)
    end = time.monotonic()
    sampler.stop()
    for p in procs:
        p.send_signal(signal.SIGINT)  # ffmpeg ends its segment cleanly
    cpu = 0.0
    failed = 0
    for p in procs:
        rc, c, _ = benchlib.wait_measured(p, 15)
        cpu += c
        failed += rc not in (0, 255)
    r = files_figures(folder, r"seg\d+\.mkv$")
    r.update({"cpu_s": cpu, "bytes": folder_bytes(folder), "failed": failed})
    r.update(measure(sampler, seconds, end))
    return r


def gst_run(urls, seconds, folder):
    cmd = ["gst-launch-1.0", "-q", "-e"]
    for url, out in zip(urls, cam_folders(folder, len(urls))):
        cmd += ["rtspsrc", "location=" + url, "protocols=tcp", "latency=200", "!",
                "rtph264depay", "!", "h264parse", "!", "splitmuxsink",
                "location=" + os.path.join(out, "seg%04d.mp4"), "max-size-time=60000000000"]
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sampler = benchlib.Sampler(lambda: [proc.pid]).start()
    time.sleep(seconds)
    end = time.monotonic()
    sampler.stop()
    proc.send_signal(signal.SIGINT)  # -e: end of stream first, the MP4s get their index
    rc, cpu, _ = benchlib.wait_measured(proc, 30)
    r = files_figures(folder, r"seg\d+\.mp4$")
    r.update({"cpu_s": cpu, "bytes": folder_bytes(folder), "failed": int(rc != 0)})
    r.update(measure(sampler, seconds, end))
    return r


# The tuned variant: channels connected one after another (their stream probes
# then do not all hold decoders at once) and glibc's malloc kept to two arenas.
TUNED_ENV = dict(os.environ, MALLOC_ARENA_MAX="2")
TUNED_GAP_MS = 250


def store_figures(store):
    """Segments, the ones ffprobe cannot open, frames in store and counter gaps."""
    segs = benchlib.store_segments(store)
    bad = sum(not benchlib.ffprobe_ok(p) for p in segs)
    scan = benchlib.scan_store(store)
    ok, _ = benchlib.verify_store(store)
    return {"segments": len(segs), "bad_segments": bad, "verify": ok, "paths": segs,
            "recorded": sum(ch["frames"] for ch in scan.values()),
            "store_lost": sum(ch["lost"] for ch in scan.values())}


def nvr_run(urls, seconds, motion, folder, env=None, prepare=None):
    """The whole recorder for `seconds` after its first connect; its frames are
    those its store holds (it reports no count of its own). prepare(nvr) runs
    before the start (e.g. to write more settings into nvr.store)."""
    nvr = benchlib.Nvr(folder, urls, motion, env=env)
    if prepare:
        prepare(nvr)

    def running():
        return nvr.proc.pid if nvr.proc.poll() is None else None

    try:
        nvr.start()
        sampler = benchlib.Sampler(
            lambda: ([running()] if running() else []) + nvr.companions(),
            threads_of=running).start()
        nvr.wait_connected(1, 60)
        time.sleep(seconds)
        end = time.monotonic()
        sampler.stop()
        rc, cpu, _ = nvr.stop()
    finally:
        nvr.close()
    if rc != 0:
        raise RuntimeError("SandpiperNVR failed (%s), log %s" % (rc, nvr.log_path))
    ccpu, _ = nvr.companion_usage()
    r = store_figures(nvr.store)
    written = folder_bytes(os.path.join(nvr.store, benchlib.RECORD_FOLDER))
    connects = {}
    for t, ch in nvr.events(benchlib.CONNECTED):
        connects.setdefault(ch, t)
    r.update({"cpu_s": cpu + ccpu, "received": r["recorded"], "lost": r["store_lost"],
              "bytes": written, "companions": len(nvr.seen),
              "connected": len(nvr.connected()),
              "all_connected_s": (max(connects.values()) - nvr.started
                                  if len(connects) == len(urls) else None)})
    r.update(measure(sampler, seconds, end))
    return r


def pipeline_run(urls, seconds, motion, folder, tuned=False):
    started = time.time()
    proc = benchlib.start_pipeline(folder, urls, seconds, motion,
                                   env=TUNED_ENV if tuned else None,
                                   connect_gap_ms=TUNED_GAP_MS if tuned else 0)
    rep, cpu, steady_figures = sampled_report(proc, "bench_pipeline", seconds)
    r = store_figures(folder)
    firsts = [c["connected_at"][0] for c in rep["channels"] if c["connected_at"]]
    r.update({"cpu_s": cpu, "received": rep["received"],
              "lost": rep["lost"] + rep["missed_across"], "acked": rep["acked"],
              "refused": rep["refused"], "bytes": rep["bytes_written"],
              "all_connected_s": (max(firsts) / 1000.0 - started
                                  if len(firsts) == len(urls) else None)})
    r.update(steady_figures)
    return r


HEADER = ["| cameras | recorder | load | CPU s per camera-minute, whole run | CPU s per "
          "camera-minute, steady | PSS MB, steady mean | PSS MB, peak of the first 10 s "
          "| all connected after s | MB written | frames received | frames lost | segments "
          "open in ffprobe | rig CPU s per camera-minute |",
          "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]


def per_minute(cpu, n, seconds):
    return cpu / (n * max(seconds, 1e-9) / 60.0)


def row(n, name, seconds, r, rig_cpu, load):
    extra = ""
    if "acked" in r:
        extra = " (acked %d, in store %d)" % (r["acked"], r["recorded"])
    frames = "-" if "received" not in r else "%d%s" % (r["received"], extra)
    lost = "-" if "lost" not in r else "%d" % r["lost"]
    segs = "-" if "segments" not in r else "%d/%d" % (r["segments"] - r["bad_segments"],
                                                      r["segments"])
    if r.get("verify") is False:
        segs += " (verify FAILED)"
    if "decoded" in r:
        segs += " (decode clean %d/%d, pts != dts in %d)" % (r["decoded"], r["segments"],
                                                             r["reordered"])
    conn = r.get("all_connected_s")
    return ("| %d | %s | %.1f | %.3f | %.3f | %.1f | %.1f | %s | %.1f | %s | %s | %s | %.2f |"
            % (n, name, load, per_minute(r["cpu_s"], n, seconds),
               per_minute(r["steady_cpu_s"], n, r["steady_s"]), r["pss_kb"] / 1024.0,
               r["start_pss_kb"] / 1024.0, "-" if conn is None else "%.1f" % conn,
               r["bytes"] / 1e6, frames, lost, segs, per_minute(rig_cpu, n, seconds)))


def steady(r, n):
    return per_minute(r["steady_cpu_s"], n, r["steady_s"])


def goals(n, results):
    """Summary lines: the recorders against the floor (CPU) and ffmpeg (CPU, PSS)."""
    out = []
    floor, ff = results.get("floor"), results.get("ffmpeg")
    for key in ("nvr", "pipeline"):
        r = results.get(key)
        if r is None:
            continue
        parts = []
        if floor is not None:
            parts.append("steady CPU %.2fx the floor's" % (steady(r, n) / max(steady(floor, n),
                                                                              1e-9)))
        if ff is not None:
            parts.append("steady CPU %.2fx ffmpeg's" % (steady(r, n) / max(steady(ff, n), 1e-9)))
            parts.append("PSS %.3fx ffmpeg's (%.1f against %.1f MB)"
                         % (r["pss_kb"] / max(ff["pss_kb"], 1e-9), r["pss_kb"] / 1024.0,
                            ff["pss_kb"] / 1024.0))
        parts.append("start-up peak %.1f MB against its steady %.1f MB"
                     % (r["start_pss_kb"] / 1024.0, r["pss_kb"] / 1024.0))
        out.append("- %d cameras, %s: %s" % (n, NAMES[key](n), "; ".join(parts)))
    return out


NAMES = {
    "floor": lambda n: "floor_recv (receive + write)",
    "pipeline": lambda n: "pipeline, motion off",
    "pipeline-motion": lambda n: "pipeline, motion on",
    "tuned": lambda n: "pipeline, motion off, tuned",
    "nvr": lambda n: "SandpiperNVR, motion off",
    "nvr-motion": lambda n: "SandpiperNVR, motion on",
    "ffmpeg": lambda n: "%d x ffmpeg -c copy" % n,
    "gst": lambda n: "GStreamer splitmuxsink",
}

README_BEGIN = "<!-- compare.py results begin -->"
README_END = "<!-- compare.py results end -->"


def put_in_readme(text):
    path = os.path.join(benchlib.HERE, "README.md")
    with open(path) as f:
        readme = f.read()
    a, b = readme.index(README_BEGIN) + len(README_BEGIN), readme.index(README_END)
    with open(path, "w") as f:
        f.write(readme[:a] + "\n" + text + readme[b:])


CLIPS = {"25": ("1920x1080 H.264 Main 25 fps ~4 Mbit/s", ""),
         "30b": ("1920x1080 H.264 High 30 fps with B-frames ~4 Mbit/s", ", 30 fps B-frames")}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cameras", default="1,8,32")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--per-process", type=int, default=4, help="streams per camera process")
    parser.add_argument("--recorder", default="pipeline", choices=["pipeline", "nvr"])
    parser.add_argument("--runs", default="floor,pipeline,pipeline-motion,nvr,nvr-motion,ffmpeg,"
                        "gst")
    parser.add_argument("--out", default=os.path.join(benchlib.HERE, "results.md"))
    parser.add_argument("--clip", default="25", help="comma-separated: 25, 30b")
    parser.add_argument("--only", default="", help="run only the rows whose name holds this")
    parser.add_argument("--readme", action="store_true",
                        help="also write the table into bench/README.md")
    args = parser.parse_args()
    clips = args.clip.split(",")
    if any(c not in CLIPS for c in clips):
        parser.error("--clip: 25 or 30b")
    benchlib.need_build()
    keys = [k for k in args.runs.split(",") if args.recorder == "nvr" or not k.startswith("nvr")]
    for k in keys:
        if k not in NAMES:
            parser.error("unknown run %s" % k)
    if any(k.startswith("nvr") for k in keys):
        benchlib.isolate()
    secs = args.seconds
    runners = {
        "floor": lambda urls, d: floor_run(urls, secs, d),
        "pipeline": lambda urls, d: pipeline_run(urls, secs, 0, d),
        "pipeline-motion": lambda urls, d: pipeline_run(urls, secs, 1, d),
        "tuned": lambda urls, d: pipeline_run(urls, secs, 0, d, tuned=True),
        "nvr": lambda urls, d: nvr_run(urls, secs, 0, d),
        "nvr-motion": lambda urls, d: nvr_run(urls, secs, 1, d),
        "ffmpeg": lambda urls, d: ffmpeg_run(urls, secs, d),
        "gst": lambda urls, d: gst_run(urls, secs, d),
    }
    lines = ["Machine: %d cores (%s), %s; %d s per run; %s, RTSP over TCP on loopback; "
             "load = the 1-minute load average at the run's start."
             % (os.cpu_count(), platform.processor() or platform.machine(), platform.platform(),
                secs, " and ".join(CLIPS[c][0] for c in clips)), ""] + HEADER
    summary = []
    by_clip = {}  # (cameras, row, clip) -> figures
    for n, clip in [(int(x), c) for x in args.cameras.split(",") for c in clips]:
        label = CLIPS[clip][1]
        with rig.Rig(n, args.per_process, clip) as cams:
            time.sleep(1)
            results = {}
            for key in [k for k in keys if args.only in NAMES[k](n)]:
                folder = benchlib.scratch("bench-cmp-")
                load = os.getloadavg()[0]
                before = benchlib.proc_cpu(cams.pids())
                try:
                    r = runners[key](cams.urls, folder)
                    if clip == "30b" and "paths" in r:
                        r.update(benchlib.decode_figures(r["paths"]))
                finally:
                    benchlib.remove(folder)
                rig_cpu = benchlib.proc_cpu(cams.pids()) - before
                results[key] = r
                by_clip[(n, key, clip)] = r
                lines.append(row(n, NAMES[key](n) + label, secs, r, rig_cpu, load))
                print(lines[-1], flush=True)
            summary += goals(n, results)
    for (n, key, clip), r in by_clip.items():
        base = by_clip.get((n, key, "25"))
        if clip != "25" and base:
            summary.append("- %d cameras: %s%s steady CPU %.0f%% of the 25 fps row's, PSS %.0f%% "
                           "of it" % (n, NAMES[key](n), CLIPS[clip][1],
                                      100.0 * steady(r, n) / max(steady(base, n), 1e-9),
                                      100.0 * r["pss_kb"] / max(base["pss_kb"], 1e-9)))
    text = "\n".join(lines + [""] + summary) + "\n"
    with open(args.out, "w") as f:
        f.write(text)
    if args.readme:
        put_in_readme(text)
    print(text)


if __name__ == "__main__":
    main()
