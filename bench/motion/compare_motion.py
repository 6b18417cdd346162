#!/usr/bin/env python3
"""Motion triggers of camlink's detector against the `motion` program on the same clips.

Starts the test camera (tests/support/rtsp_camera.py) on a free loopback port; for each
clip runs, side by side for the same time and each on its own RTSP session:
  - bench_pipeline with motion detection on (events: the channel's motion-on callbacks),
  - bench_pipeline with motion detection off (the CPU the detection adds),
  - motion -n -c CONF with netcam_url on the clip, the packaged /etc/motion/motion.conf
    as it is for detection (threshold, noise, despeckle, event gap, 15 frames/s); only
    the camera (and its 640x360 size, so nothing is scaled), the folders, the ports (off)
    and the outputs (no movies or pictures) are changed.
    Events: its on_event_start hook, plus the frames of on_motion_detected.
/motionball should trigger (a hit), /motionnoise and /motionramp should not (false alarms).
/motionramp is a 40 s file played once per session, so runs stay shorter than that.

  bench/motion/compare_motion.py [--seconds 36] [--clips motionball,motionnoise,motionramp]
Prints a JSON line per clip and the Markdown table for bench/README.md.
"""

import json
import os
import pwd
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

CAMERA = os.path.join(benchlib.ROOT, "tests", "support", "rtsp_camera.py")
MOTION = "/usr/bin/motion"
MOTION_CONF = "/etc/motion/motion.conf"
EXPECTED = {"motionball": "hit", "motionnoise": "none", "motionramp": "none"}
# Lines of the packaged configuration replaced for the run; detection settings stay.
REPLACED = ("log_file", "target_dir", "video_device", "width", "height",
            "movie_output", "picture_output", "webcontrol_port", "stream_port", "daemon")


def start_camera(workdir):
    proc = subprocess.Popen(["/usr/bin/python3", CAMERA, "--workdir", workdir],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        if line.startswith("READY"):
            fields = dict(f.split("=") for f in line.split()[1:])
            return proc, int(fields["rtsp"])
    raise RuntimeError("test camera did not start")


def motion_conf(folder, url):
    with open(MOTION_CONF) as f:
        kept = [line for line in f
                if not line.strip() or line.lstrip()[0] in "#;"
                or line.split()[0] not in REPLACED]
    # motion expands % in its commands: the time comes from a script of the run's own.
    hook = os.path.join(folder, "hook.sh")
    benchlib.write_file(hook, "#!/bin/sh\necho \"$1 $(date +%%s%%3N)\" >> %s\n"
                        % os.path.join(folder, "hooks"), 0o755)
    return "".join(kept) + "\n".join([
        "daemon off",
        "log_file %s" % os.path.join(folder, "motion.log"),
        "target_dir %s" % os.path.join(folder, "target"),
        "netcam_url %s" % url,
        "netcam_params rtsp_transport=tcp",
        "width 640",
        "height 360",
        "movie_output off",
        "picture_output off",
        "webcontrol_port 0",
        "stream_port 0",
        "on_event_start %s start" % hook,
        "on_motion_detected %s frame" % hook,
    ]) + "\n"


def motion_user(folder):
    """Started as root, motion (which would run as root) and its hooks run as nobody;
    the folder is handed to it."""
    if os.geteuid() != 0:
        return []
    nobody = pwd.getpwnam("nobody")
    for root, dirs, files in os.walk(folder):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(name, nobody.pw_uid, nobody.pw_gid)
    return ["runuser", "-u", "nobody", "--"]


def start_motion(folder, url):
    os.makedirs(os.path.join(folder, "target"))
    conf = os.path.join(folder, "motion.conf")
    benchlib.write_file(conf, motion_conf(folder, url))
    cmd = motion_user(folder) + [MOTION, "-n", "-c", conf]
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def motion_cpu(proc):
    """CPU seconds of motion (and runuser's), read before it is stopped; the hooks'
    shells are its children and are not counted."""
    pids = [proc.pid]
    try:
        with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
            pids += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return benchlib.proc_cpu(pids)


def hook_times(folder, kind):
    """Unix ms of the hook lines of a kind ("start", "frame")."""
    try:
        with open(os.path.join(folder, "hooks")) as f:
            lines = [line.split() for line in f]
    except OSError:
        return []
    return [int(f[1]) for f in lines if len(f) == 2 and f[0] == kind]


def event_gap_ms():
    """motion's event_gap (s) of the packaged configuration: pictures with motion less
    than this apart are one event."""
    with open(MOTION_CONF) as f:
        for line in f:
            if line.split()[:1] == ["event_gap"]:
                return int(line.split()[1]) * 1000
    return 60000


def events(times, gap_ms):
    """Pictures with motion (Unix ms) grouped as motion groups them: one event until
    none comes for gap_ms."""
    count, last = 0, None
    for t in sorted(times):
        if last is None or t - last > gap_ms:
            count += 1
        last = t
    return count


def connected(folder):
    """Whether motion ever decoded the camera (its log says the netcam is running)."""
    try:
        with open(os.path.join(folder, "motion.log"), errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    return ") connected" in text


def span(times, started):
    """Seconds from the start of the run to the first and the last picture with motion."""
    return [(min(times) - started) / 1000.0, (max(times) - started) / 1000.0] if times else None


def run_clip(url, seconds):
    stores = {m: benchlib.scratch("motioncmp-ours%d-" % m) for m in (1, 0)}
    started = int(time.time() * 1000)
    ours = {m: benchlib.start_pipeline(stores[m], [url], seconds, motion=m) for m in (1, 0)}
    mfolder = benchlib.scratch("motioncmp-motion-")
    theirs = start_motion(mfolder, url)
    try:
        time.sleep(seconds)
        theirs_cpu = motion_cpu(theirs)
    finally:
        os.killpg(theirs.pid, 15)
        rc_theirs, _, _ = benchlib.wait_measured(theirs, 15)
    reports = {}
    for m, proc in ours.items():
        out = proc.stdout.read()
        rc, cpu, _ = benchlib.wait_measured(proc, 60)
        if rc != 0:
            raise RuntimeError("bench_pipeline failed (%s)" % rc)
        reports[m] = json.loads(out)
        reports[m]["wait4_cpu_s"] = cpu
    ours_at = reports[1]["channels"][0]["motion_at"]
    frames = hook_times(mfolder, "frame")
    row = {
        "seconds": seconds,
        "ours_events": events(ours_at, event_gap_ms()),
        "ours_pictures": len(ours_at),
        "ours_first_last_s": span(ours_at, started),
        "ours_received": reports[1]["received"],
        "ours_cpu_s": reports[1]["wait4_cpu_s"],
        "ours_off_cpu_s": reports[0]["wait4_cpu_s"],
        "motion_events": len(hook_times(mfolder, "start")),
        "motion_frames": len(frames),
        "motion_first_last_s": span(frames, started),
        "motion_cpu_s": theirs_cpu,
        "motion_connected": connected(mfolder),
        "motion_rc": rc_theirs,
    }
    for folder in list(stores.values()) + [mfolder]:
        benchlib.remove(folder)
    return row


def per_minute(cpu, seconds):
    return cpu * 60.0 / seconds


def between(span_s):
    return "-" if span_s is None else "%.1f-%.1f s" % tuple(span_s)


def table(rows):
    out = ["| clip | should | ours: events | ours: pictures with motion (first-last) "
           "| motion: events | motion: frames with motion (first-last) "
           "| ours CPU s per camera-minute, detection on / off | motion CPU s per camera-minute |",
           "|---|---|---|---|---|---|---|---|"]
    for clip, r in rows.items():
        out.append("| /%s | %s | %d | %d (%s) | %d | %d (%s) | %.2f / %.2f | %.2f |" % (
            clip, "trigger" if EXPECTED[clip] == "hit" else "stay quiet", r["ours_events"],
            r["ours_pictures"], between(r["ours_first_last_s"]), r["motion_events"],
            r["motion_frames"], between(r["motion_first_last_s"]),
            per_minute(r["ours_cpu_s"], r["seconds"]),
            per_minute(r["ours_off_cpu_s"], r["seconds"]),
            per_minute(r["motion_cpu_s"], r["seconds"])))
    return "\n".join(out)


def main():
    args, check = benchlib.start(__doc__, "compare_motion", (
        ("--seconds", int, 36),
        ("--clips", str, "motionball,motionnoise,motionramp"),
    ))
    if not os.access(MOTION, os.X_OK):
        sys.exit("%s missing (Debian package motion)" % MOTION)
    camdir = benchlib.scratch("motioncmp-cam-")
    camera, port = start_camera(camdir)
    rows = {}
    try:
        for clip in args.clips.split(","):
            rows[clip] = run_clip("rtsp://127.0.0.1:%d/%s" % (port, clip), args.seconds)
            print(json.dumps(dict(clip=clip, **rows[clip])), flush=True)
    finally:
        camera.terminate()
        camera.wait(10)
        benchlib.remove(camdir)
    for clip, r in rows.items():
        check.that(r["motion_connected"], "motion decoded /%s" % clip)
        check.that(r["ours_received"] > 0, "ours received /%s" % clip)
    print(table(rows))
    check.exit()


if __name__ == "__main__":
    main()
