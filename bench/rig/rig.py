#!/usr/bin/python3
"""The load rig: a pre-encoded 1080p H.264 clip served as N RTSP streams.

    rig.py clip [--clip 25|30b]       encode a clip once (cached in the build folder)
    rig.py serve N [--per-process K] [--clip 25|30b]
                                      serve N streams until Ctrl-C, printing their URLs

Clips: "25" is H.264 Main at 25 frames/s without B-frames, "30b" H.264 High at
30 frames/s with B-frames (its presentation offsets in a file beside it).
With --sub (Rig(..., sub=True)) each camera also has a second, smaller stream, as
cameras offer for motion detection and live tiles: the same picture at 640x360,
H.264 Main at 25 frames/s, 512 kbit/s, a key frame a second, at
rtsp://127.0.0.1:<port>/cam<NN>sub (.sub_urls).
As a module: Rig(n, per_process, clip).start() / .urls / .kill(i) / .restart(i) / .stop().
Streams are rtsp://127.0.0.1:<port>/cam<NN>; each process serves K mounts on its
own free loopback port and is stopped by its pid.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CACHE = os.environ.get("BENCH_CACHE", os.path.join(ROOT, "build", "bench", "rig-cache"))
CLIP = os.path.join(CACHE, "clip-1080p-4M-25.h264")
PYTHON = "/usr/bin/python3"
# Clip name -> (file, frames/s).
CLIPS = {"25": (CLIP, 25), "30b": (os.path.join(CACHE, "clip-1080p-4M-30b.h264"), 30)}
SUB_CLIP = os.path.join(CACHE, "clip-360p-512k-25.h264")


def offsets_path(clip):
    """The presentation offsets of a B-frame clip: one line per access unit, in
    decode order, its pts - dts in frame intervals."""
    return clip + ".pts"


def encoder_args(fps, profile, bframes, size="1920x1080", rate="4M"):
    """libx264 at fps: 4 Mbit/s, a key frame every second, 10 s of testsrc2."""
    return ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
            "-i", "testsrc2=size=%s:rate=%d" % (size, fps), "-t", "10",
            "-c:v", "libx264", "-preset", "veryfast", "-profile:v", profile] + bframes + [
            "-g", str(fps), "-keyint_min", str(fps), "-sc_threshold", "0",
            "-b:v", rate, "-maxrate", rate, "-bufsize", rate,
            "-x264-params", "repeat-headers=1", "-pix_fmt", "yuv420p"]


def encode_plain(path, size="1920x1080", rate="4M"):
    """25 frames/s, Main, no B frames, straight to Annex B with AUDs."""
    subprocess.run(encoder_args(25, "main", ["-bf", "0"], size, rate) + [
        "-bsf:v", "h264_metadata=aud=insert", "-f", "h264", path], check=True)


def ensure_sub_clip():
    """The sub streams' clip (640x360, 512 kbit/s), encoded first if not cached yet."""
    if os.path.exists(SUB_CLIP) and os.path.getsize(SUB_CLIP) > 0:
        return SUB_CLIP
    os.makedirs(CACHE, exist_ok=True)
    encode_plain(SUB_CLIP + ".part", "640x360", "512k")
    os.replace(SUB_CLIP + ".part", SUB_CLIP)
    return SUB_CLIP


def encode_bframes(path):
    """1920x1080, 30 frames/s, High, 3 B-frames: encoded into MP4 (which keeps each
    packet's pts and dts), then copied to Annex B with AUDs and SPS/PPS at every key
    frame; the offsets (pts - dts per packet) go beside it."""
    mp4 = path + ".mp4"
    subprocess.run(encoder_args(30, "high", ["-bf", "3", "-b_strategy", "0"]) + [
        "-video_track_timescale", "90000", "-f", "mp4", mp4], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", mp4, "-c", "copy",
                    "-bsf:v", "h264_mp4toannexb,h264_metadata=aud=insert", "-f", "h264", path],
                   check=True)
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                            "packet=pts,dts", "-of", "csv=p=0", mp4],
                           capture_output=True, text=True, check=True)
    step = 90000 // 30
    offsets = []
    for line in probe.stdout.split():
        pts, dts = (int(x) for x in line.split(",")[:2])
        offsets.append(str((pts - dts) // step))
    with open(offsets_path(path), "w") as f:
        f.write("\n".join(offsets) + "\n")
    os.remove(mp4)


def ensure_clip(name="25"):
    """The clip's path, encoded first if it is not cached yet."""
    path, _ = CLIPS[name]
    extra = [offsets_path(path)] if name == "30b" else []
    if all(os.path.exists(p) and os.path.getsize(p) > 0 for p in [path] + extra):
        return path
    os.makedirs(CACHE, exist_ok=True)
    tmp = path + ".part"
    if name == "30b":
        encode_bframes(tmp)
        os.replace(offsets_path(tmp), offsets_path(path))
    else:
        encode_plain(tmp)
    os.replace(tmp, path)
    return path


class Camera:
    """One camera process and the mounts it serves."""

    def __init__(self, mounts, sub_clip=None):
        self.mounts = mounts
        self.sub_clip = sub_clip
        self.port = 0
        self.proc = None

    def start(self, clip, fps=25):
        sub = ["--sub-clip", self.sub_clip] if self.sub_clip else []
        self.proc = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "camera_server.py"), "--clip", clip,
             "--mounts", ",".join(self.mounts), "--port", str(self.port), "--fps", str(fps)] + sub,
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("READY port="):
            self.stop()
            raise RuntimeError("camera process did not start: %r" % line)
        self.port = int(line.split("=", 1)[1])

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def kill(self):
        if self.alive():
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


class Rig:
    def __init__(self, streams, per_process=4, clip="25", sub=False):
        self.clip = ensure_clip(clip)
        self.fps = CLIPS[clip][1]
        sub_clip = ensure_sub_clip() if sub else None
        names = ["cam%02d" % (i + 1) for i in range(streams)]
        self.cameras = [Camera(names[i:i + per_process], sub_clip)
                        for i in range(0, streams, per_process)]

    def start(self):
        try:
            for cam in self.cameras:
                cam.start(self.clip, self.fps)
        except Exception:
            self.stop()
            raise
        return self

    @property
    def urls(self):
        return ["rtsp://127.0.0.1:%d/%s" % (cam.port, m) for cam in self.cameras
                for m in cam.mounts]

    @property
    def sub_urls(self):
        """Each stream's sub stream (a rig made with sub=True)."""
        return [url + "sub" for url in self.urls]

    def pids(self):
        return [cam.proc.pid for cam in self.cameras if cam.alive()]

    def camera_of(self, stream):
        """The camera process serving stream index `stream` (0-based)."""
        for cam in self.cameras:
            if stream < len(cam.mounts):
                return cam
            stream -= len(cam.mounts)
        raise IndexError(stream)

    def stop(self):
        for cam in self.cameras:
            cam.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *unused):
        self.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="cmd", required=True)
    clip = sub.add_parser("clip")
    serve = sub.add_parser("serve")
    serve.add_argument("streams", type=int)
    serve.add_argument("--per-process", type=int, default=4)
    serve.add_argument("--sub", action="store_true", help="a 640x360 sub stream per camera")
    for p in (clip, serve):
        p.add_argument("--clip", default="25", choices=sorted(CLIPS))
    args = parser.parse_args()
    if args.cmd == "clip":
        print(ensure_clip(args.clip))
        return
    with Rig(args.streams, args.per_process, args.clip, args.sub) as rig:
        for url in rig.urls + (rig.sub_urls if args.sub else []):
            print(url, flush=True)
        print("pids %s; Ctrl-C stops" % " ".join(map(str, rig.pids())), flush=True)
        try:
            while True:
                time.sleep(1)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    sys.exit(main())
