#!/usr/bin/python3
"""Playback and export benchmark (results in bench/README.md, "Playback and export").

  run.py export [--minutes 60] [--compare TOOL]   an hour of the rig's 1080p 4 Mbit/s clip
      recorded with the store, exported through the web server and concatenated by ffmpeg
      -c copy (plain and faststart), each twice in turn, warm cache for the reported second
      rounds; with --compare, the export of another playback_bench build (say one of an
      earlier commit) as well
  run.py first-frame [--clicks 20]   Chromium's click-to-picture time (first_frame.mjs)
  run.py concurrent [--cameras 32] [--playbacks 8] [--seconds 30] [--back 60]   the whole
      recorder on the rig's cameras, its web server logged into by first-use setup; once
      with that many HTTP clients each reading /api/recordings/play of its own channel
      from an instant --back seconds ago for --seconds, once without, the same length;
      the store's frames and counter gaps and the recorder's and web server's CPU of each

Needs the bench build (playback_bench) and the ci build (webserver_test_host, the browser
test's node packages)."""
import argparse, json, os, re, subprocess, sys, threading, time, urllib.parse, urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "rig"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import rig  # noqa: E402
import benchlib  # noqa: E402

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


def first_use_login(port, store):
    """Sets the first password with the web server's setup code; the session cookie."""
    with open(os.path.join(store, "WebServer", "setup-code")) as f:
        code = f.readline().strip()
    body = urllib.parse.urlencode({"password": "correct horse", "code": code}).encode()
    with urllib.request.urlopen("http://127.0.0.1:%d/api/setup" % port, body, timeout=10) as r:
        return r.headers["Set-Cookie"].split(";", 1)[0]


def play(port, cookie, ch, at_ms, seconds, out):
    """Reads one playback for that long: out gets its status and bytes."""
    out.update(status=None, bytes=0)
    req = urllib.request.Request("http://127.0.0.1:%d/api/recordings/play?ch=%d&at=%d"
                                 % (port, ch, at_ms), headers={"Cookie": cookie})
    end = time.monotonic() + seconds
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            out["status"] = r.status
            while time.monotonic() < end:
                piece = r.read1(65536)
                if not piece:
                    break
                out["bytes"] += len(piece)
    except OSError as e:
        out["status"] = getattr(e, "code", str(e))


def concurrent_run(cams, playbacks, seconds, back):
    """One recorder run: recording for back + 15 s, then `seconds` with `playbacks`
    clients (none for 0), then stopped. Its figures as a dict."""
    home = benchlib.scratch("bench-playback-")
    port = benchlib.free_port()
    nvr = benchlib.Nvr(home, cams.urls, 0, web_port=port)
    try:
        nvr.start_serving()
        cookie = first_use_login(port, nvr.store)
        time.sleep(back + 15)  # the instant played is in the index by then
        web = nvr.companion("SandpiperWebServer")
        before = (benchlib.proc_cpu([nvr.proc.pid]), benchlib.proc_cpu([web]))
        at_ms = int(time.time() * 1000) - back * 1000
        results = [{} for _ in range(playbacks)]
        threads = [threading.Thread(target=play, args=(port, cookie, i + 1, at_ms, seconds,
                                                       results[i])) for i in range(playbacks)]
        for t in threads:
            t.start()
        time.sleep(seconds)
        for t in threads:
            t.join()
        cpu = (benchlib.proc_cpu([nvr.proc.pid]) - before[0],
               benchlib.proc_cpu([web]) - before[1])
        rc, _, _ = nvr.stop()
        if rc != 0:
            sys.exit("SandpiperNVR failed (%s), log %s" % (rc, nvr.log_path))
        scan = benchlib.scan_store(nvr.store)
        return {"playbacks": playbacks, "answers": [r["status"] for r in results],
                "played MB": round(sum(r["bytes"] for r in results) / 1e6, 1),
                "recorder CPU s": round(cpu[0], 1), "web server CPU s": round(cpu[1], 1),
                "channels": len(scan), "frames": sum(c["frames"] for c in scan.values()),
                "lost": sum(c["lost"] for c in scan.values()),
                "unreadable": sum(c["unreadable"] for c in scan.values())}
    finally:
        nvr.close()
        benchlib.remove(home)


def concurrent(cameras, playbacks, seconds, back):
    benchlib.need_build()
    benchlib.isolate()
    print(json.dumps({"loadavg at start": os.getloadavg()}), flush=True)
    with rig.Rig(cameras) as cams:
        for n in (playbacks, 0):
            print(json.dumps(concurrent_run(cams, n, seconds, back)), flush=True)
    print(json.dumps({"loadavg at end": os.getloadavg()}), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["export", "first-frame", "concurrent"])
    ap.add_argument("--minutes", type=int, default=60)
    ap.add_argument("--clicks", type=int, default=20)
    ap.add_argument("--compare")
    ap.add_argument("--cameras", type=int, default=32)
    ap.add_argument("--playbacks", type=int, default=8)
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--back", type=int, default=60)
    a = ap.parse_args()
    if a.what == "export":
        export(a.minutes, a.compare)
    elif a.what == "first-frame":
        first_frame(a.clicks)
    else:
        concurrent(a.cameras, a.playbacks, a.seconds, a.back)


if __name__ == "__main__":
    main()
