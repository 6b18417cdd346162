#!/usr/bin/python3
"""Playback and export benchmark (results in bench/README.md, "Playback and export").

  run.py export [--minutes 60] [--compare TOOL]   an hour of the rig's 1080p 4 Mbit/s clip
      recorded with the store, exported through the web server and concatenated by ffmpeg
      -c copy (plain and faststart), each twice in turn, warm cache for the reported second
      rounds; with --compare, the export of another playback_bench build (say one of an
      earlier commit) as well
  run.py first-frame [--clicks 20]   Chromium's click-to-picture time (first_frame.mjs)

Needs the bench build (playback_bench) and the ci build (webserver_test_host, the browser
test's node packages)."""
import argparse, json, os, re, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "rig"))
import rig  # noqa: E402

BENCH = os.path.join(ROOT, "build", "bench")
WORK = os.path.join(BENCH, "playback-run")


def timed(argv):
    """Runs argv under /usr/bin/time -v: (seconds, peak RSS KiB, stdout)."""
    start = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-v"] + argv, capture_output=True, text=True, check=True)
    seconds = time.monotonic() - start
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))
    return seconds, rss, p.stdout


def export(minutes, compare=None):
    tool = os.path.join(BENCH, "bin", "playback_bench")
    drive = os.path.join(WORK, "drive")
    subprocess.run(["rm", "-rf", WORK], check=True)
    os.makedirs(drive)
    made = json.loads(subprocess.run([tool, "record", drive, str(minutes), rig.ensure_clip()],
                                     capture_output=True, text=True, check=True).stdout)
    segments = subprocess.run([tool, "segments", drive], capture_output=True, text=True,
                              check=True).stdout.splitlines()
    listing = os.path.join(WORK, "list.txt")
    with open(listing, "w") as f:
        f.writelines("file '%s'\n" % s for s in segments)
    runs = {
        "web server export": [tool, "export", drive, str(made["fromMs"]), str(made["toMs"]),
                              os.path.join(WORK, "ours.mp4")],
        "ffmpeg -c copy": ["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                           listing, "-c", "copy", os.path.join(WORK, "ffmpeg.mp4")],
        "ffmpeg -c copy +faststart": ["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe",
                                      "0", "-i", listing, "-c", "copy", "-movflags",
                                      "+faststart", os.path.join(WORK, "ffmpeg-fs.mp4")],
    }
    if compare:
        runs["web server export (%s)" % compare] = [
            compare, "export", drive, str(made["fromMs"]), str(made["toMs"]),
            os.path.join(WORK, "theirs.mp4")]
    result = {"loadavg at start": os.getloadavg(), "recorded": made, "runs": {}}
    for round_ in range(2):
        for name, argv in runs.items():
            seconds, rss, _ = timed(argv)
            if round_ == 1:
                out = argv[-1]
                result["runs"][name] = {"seconds": round(seconds, 2), "peakRssMb": round(rss / 1024, 1),
                                        "bytes": os.path.getsize(out),
                                        "MBps": round(made["bytes"] / seconds / 1e6, 1)}
    ours = os.path.join(WORK, "ours.mp4")
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                            "default=nw=1:nk=1", ours], capture_output=True, text=True, check=True)
    result["ours duration s"] = float(probe.stdout)
    result["loadavg at end"] = os.getloadavg()
    print(json.dumps(result, indent=1))
    subprocess.run(["rm", "-rf", WORK], check=True)


def first_frame(clicks):
    ci = os.path.join(ROOT, "build", "ci")
    subprocess.run(["node", os.path.join(HERE, "first_frame.mjs"), "--host",
                    os.path.join(ci, "bin", "webserver_test_host"), "--client",
                    os.path.join(ROOT, "web", "client"), "--playwright",
                    os.path.join(ci, "tests", "web", "node", "node_modules", "playwright-core",
                                 "index.mjs"), "--clicks", str(clicks)], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["export", "first-frame"])
    ap.add_argument("--minutes", type=int, default=60)
    ap.add_argument("--clicks", type=int, default=20)
    ap.add_argument("--compare")
    a = ap.parse_args()
    export(a.minutes, a.compare) if a.what == "export" else first_frame(a.clicks)


if __name__ == "__main__":
    main()
