#!/usr/bin/python3
"""Side-by-side: the recorder's pipeline against one ffmpeg per camera.

    bench/compare.py [--cameras 1,8,32] [--seconds 60] [--out bench/results.md]
                     [--recorder pipeline|nvr] [--clip 25,30b] [--only TEXT]

For each camera count the rig serves the streams once; on them run, one after
the other: the pipeline with motion detection off, with it on, tuned (below), and N processes of
`ffmpeg -rtsp_transport tcp -i URL -c copy -f segment -segment_time 60`. CPU and
peak RSS come from wait4 (RSS summed over the ffmpeg processes); every recorded
segment is opened in ffprobe and its frames are counted by the frame counters the
rig puts into the stream. A fourth row runs the pipeline "tuned": channels
connected 250 ms apart and MALLOC_ARENA_MAX=2. With --recorder nvr two more rows
run the whole recorder (SandpiperNVR, motion off and on) on a home of its own; the
script then runs itself inside a user and network namespace of its own, with the
cameras, so that nothing the recorder sends leaves loopback. Its CPU and peak RSS
add those of the companion programs it starts; its frames are what its store holds.
--clip names the rig's clips ("25": H.264 Main 25 fps; "30b": High 30 fps with
B-frames), run one after the other on each camera count; the B-frame clip's rows
also decode every segment in full and count those with pts != dts. --only runs
just the rows whose name holds TEXT (e.g. "SandpiperNVR").
Writes a Markdown table.
"""

import argparse
import os
import platform
import signal
import subprocess
import sys
import time

import benchlib
from benchlib import rig


def ffmpeg_run(urls, seconds, folder):
    procs = []
    for i, url in enumerate(urls):
        out = os.path.join(folder, "cam%02d" % (i + 1))
        os.makedirs(out)
        procs.append(subprocess.Popen(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i", url,
             "-c", "copy", "-f", "segment", "-segment_time", "60", "-reset_timestamps", "1",
             os.path.join(out, "seg%04d.mkv")], stderr=subprocess.DEVNULL))
    time.sleep(seconds)
    for p in procs:
        p.send_signal(signal.SIGINT)  # ffmpeg ends its segment cleanly
    cpu = rss = 0.0
    failed = 0
    for p in procs:
        rc, c, r = benchlib.wait_measured(p, 15)
        cpu += c
        rss += r
        failed += rc not in (0, 255)
    frames = lost = 0
    segments = bad = 0
    for i in range(len(urls)):
        files = sorted(os.listdir(os.path.join(folder, "cam%02d" % (i + 1))))
        paths = [os.path.join(folder, "cam%02d" % (i + 1), f) for f in files]
        segments += len(paths)
        bad += sum(not benchlib.ffprobe_ok(p) for p in paths)
        if paths:
            scan = benchlib.scan_files(paths)
            frames += scan["frames"]
            lost += scan["lost"]
    written = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)
    return {"cpu_s": cpu, "rss_kb": rss, "received": frames, "lost": lost, "bytes": written,
            "segments": segments, "bad_segments": bad, "failed": failed,
            "paths": [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs]}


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


def nvr_run(urls, seconds, motion, folder, env=None):
    """The whole recorder for `seconds` after its first connect; its frames are
    those its store holds (it reports no count of its own)."""
    nvr = benchlib.Nvr(folder, urls, motion, env=env)
    try:
        nvr.start()
        nvr.wait_connected(1, 60)
        time.sleep(seconds)
        rc, cpu, rss = nvr.stop()
    finally:
        nvr.close()
    if rc != 0:
        raise RuntimeError("SandpiperNVR failed (%s), log %s" % (rc, nvr.log_path))
    ccpu, crss = nvr.companion_usage()
    r = store_figures(nvr.store)
    written = sum(os.path.getsize(os.path.join(d, f))
                  for d, _, fs in os.walk(os.path.join(nvr.store, benchlib.RECORD_FOLDER))
                  for f in fs)
    r.update({"cpu_s": cpu + ccpu, "rss_kb": rss + crss, "received": r["recorded"],
              "lost": r["store_lost"], "bytes": written, "companions": len(nvr.seen),
              "connected": len(nvr.connected())})
    return r


def pipeline_run(urls, seconds, motion, folder, tuned=False):
    rep = benchlib.run_pipeline(folder, urls, seconds, motion, env=TUNED_ENV if tuned else None,
                                connect_gap_ms=TUNED_GAP_MS if tuned else 0)
    r = store_figures(folder)
    r.update({"cpu_s": rep["wait4_cpu_s"], "rss_kb": rep["wait4_rss_kb"],
              "received": rep["received"], "lost": rep["lost"] + rep["missed_across"],
              "acked": rep["acked"], "refused": rep["refused"], "bytes": rep["bytes_written"],
              "motion_events": sum(c["motion"] for c in rep["channels"])})
    return r


def row(n, name, seconds, r, rig_cpu):
    per = r["cpu_s"] / (n * seconds / 60.0)
    extra = ""
    if "acked" in r:
        extra = " (acked %d, in store %d)" % (r["acked"], r["recorded"])
    decoded = ""
    if "decoded" in r:
        decoded = " (decode clean %d/%d, pts != dts in %d)" % (r["decoded"], r["segments"],
                                                                r["reordered"])
    return ("| %d | %s | %.2f | %.1f | %.1f | %d%s | %d | %d/%d%s | %.2f |"
            % (n, name, per, r["rss_kb"] / 1024.0, r["bytes"] / 1e6, r["received"], extra,
               r["lost"], r["segments"] - r["bad_segments"], r["segments"], decoded,
               rig_cpu / (n * seconds / 60.0)))


CLIPS = {"25": ("1920x1080 H.264 Main 25 fps ~4 Mbit/s", ""),
         "30b": ("1920x1080 H.264 High 30 fps with B-frames ~4 Mbit/s", ", 30 fps B-frames")}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cameras", default="1,8,32")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--per-process", type=int, default=4, help="streams per camera process")
    parser.add_argument("--recorder", default="pipeline", choices=["pipeline", "nvr"])
    parser.add_argument("--out", default=os.path.join(benchlib.HERE, "results.md"))
    parser.add_argument("--clip", default="25", help="comma-separated: 25, 30b")
    parser.add_argument("--only", default="", help="run only the rows whose name holds this")
    args = parser.parse_args()
    clips = args.clip.split(",")
    if any(c not in CLIPS for c in clips):
        parser.error("--clip: 25 or 30b")
    benchlib.need_build()
    if args.recorder == "nvr":
        benchlib.isolate()
    lines = ["Machine: %d cores (%s), %s; load average %.1f at the start; %d s per run; %s, "
             "RTSP over TCP on loopback." % (os.cpu_count(), platform.processor() or
                                             platform.machine(), platform.platform(),
                                             os.getloadavg()[0], args.seconds,
                                             " and ".join(CLIPS[c][0] for c in clips)), "",
             "| cameras | recorder | CPU s per camera-minute | peak RSS MB (sum) | MB written "
             "| frames received | frames lost | segments open in ffprobe | rig CPU s per "
             "camera-minute |",
             "|---|---|---|---|---|---|---|---|---|"]
    summary = []
    by_clip = {}  # (cameras, row, clip) -> figures
    for n, clip in [(int(x), c) for x in args.cameras.split(",") for c in clips]:
        label = CLIPS[clip][1]
        with rig.Rig(n, args.per_process, clip) as cams:
            time.sleep(1)
            results = {}
            runs = [
                ("pipeline, motion off", lambda d: pipeline_run(cams.urls, args.seconds, 0, d)),
                ("pipeline, motion on", lambda d: pipeline_run(cams.urls, args.seconds, 1, d)),
                ("pipeline, motion off, tuned", lambda d: pipeline_run(
                    cams.urls, args.seconds, 0, d, tuned=True))]
            if args.recorder == "nvr":
                runs += [("SandpiperNVR, motion off", lambda d: nvr_run(cams.urls, args.seconds,
                                                                        0, d)),
                         ("SandpiperNVR, motion on", lambda d: nvr_run(cams.urls, args.seconds,
                                                                       1, d))]
            runs.append(("%d x ffmpeg -c copy" % n, lambda d: ffmpeg_run(cams.urls, args.seconds,
                                                                         d)))
            for name, runner in [(k, f) for k, f in runs if args.only in k]:
                folder = benchlib.scratch("bench-cmp-")
                before = benchlib.proc_cpu(cams.pids())
                try:
                    r = runner(folder)
                    rig_cpu = benchlib.proc_cpu(cams.pids()) - before
                    if clip == "30b":
                        r.update(benchlib.decode_figures(r["paths"]))
                finally:
                    benchlib.remove(folder)
                results[name] = r
                lines.append(row(n, name + label, args.seconds, r, rig_cpu))
                print(lines[-1], flush=True)
                by_clip[(n, name, clip)] = r
            ff = results.get("%d x ffmpeg -c copy" % n)
            if ff is None or "pipeline, motion off, tuned" not in results:
                continue
            off = results["pipeline, motion off"]
            tuned = results["pipeline, motion off, tuned"]
            summary.append("- %d cameras%s: pipeline CPU %.0f%% of ffmpeg's, peak memory %.0f%% of "
                           "ffmpeg's (%.1f MB; tuned %.1f MB)"
                           % (n, label, 100.0 * off["cpu_s"] / max(ff["cpu_s"], 1e-9),
                              100.0 * off["rss_kb"] / max(ff["rss_kb"], 1e-9),
                              off["rss_kb"] / 1024.0, tuned["rss_kb"] / 1024.0))
            if "SandpiperNVR, motion off" in results:
                nvr = results["SandpiperNVR, motion off"]
                summary.append("- %d cameras%s: SandpiperNVR CPU %.0f%% of ffmpeg's, peak memory "
                               "%.0f%% of ffmpeg's (%.1f MB)"
                               % (n, label, 100.0 * nvr["cpu_s"] / max(ff["cpu_s"], 1e-9),
                                  100.0 * nvr["rss_kb"] / max(ff["rss_kb"], 1e-9),
                                  nvr["rss_kb"] / 1024.0))
    for (n, name, clip), r in by_clip.items():
        base = by_clip.get((n, name, "25"))
        if clip != "25" and base:
            summary.append("- %d cameras: %s%s CPU %.0f%% of the 25 fps row's, peak memory "
                           "%.0f%% of it" % (n, name, CLIPS[clip][1],
                                             100.0 * r["cpu_s"] / max(base["cpu_s"], 1e-9),
                                             100.0 * r["rss_kb"] / max(base["rss_kb"], 1e-9)))
    text = "\n".join(lines + [""] + summary) + "\n"
    with open(args.out, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
