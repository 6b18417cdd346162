#!/usr/bin/python3
"""The load rig: a pre-encoded 1080p H.264 clip served as N RTSP streams.

    rig.py clip                       encode the clip once (cached in the build folder)
    rig.py serve N [--per-process K]  serve N streams until Ctrl-C, printing their URLs

As a module: Rig(n, per_process).start() / .urls / .kill(i) / .restart(i) / .stop().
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


def ensure_clip():
    """1920x1080, 25 frames/s, 4 Mbit/s, a key frame every second, no B frames, 10 s."""
    if os.path.exists(CLIP) and os.path.getsize(CLIP) > 0:
        return CLIP
    os.makedirs(CACHE, exist_ok=True)
    tmp = CLIP + ".part"
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=size=1920x1080:rate=25", "-t", "10",
                    "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "main", "-bf", "0",
                    "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
                    "-b:v", "4M", "-maxrate", "4M", "-bufsize", "4M",
                    "-x264-params", "repeat-headers=1", "-pix_fmt", "yuv420p",
                    "-bsf:v", "h264_metadata=aud=insert", "-f", "h264", tmp], check=True)
    os.replace(tmp, CLIP)
    return CLIP


class Camera:
    """One camera process and the mounts it serves."""

    def __init__(self, mounts):
        self.mounts = mounts
        self.port = 0
        self.proc = None

    def start(self, clip):
        self.proc = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "camera_server.py"), "--clip", clip,
             "--mounts", ",".join(self.mounts), "--port", str(self.port)],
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
    def __init__(self, streams, per_process=4):
        self.clip = ensure_clip()
        names = ["cam%02d" % (i + 1) for i in range(streams)]
        self.cameras = [Camera(names[i:i + per_process])
                        for i in range(0, streams, per_process)]

    def start(self):
        try:
            for cam in self.cameras:
                cam.start(self.clip)
        except Exception:
            self.stop()
            raise
        return self

    @property
    def urls(self):
        return ["rtsp://127.0.0.1:%d/%s" % (cam.port, m) for cam in self.cameras
                for m in cam.mounts]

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
    sub.add_parser("clip")
    serve = sub.add_parser("serve")
    serve.add_argument("streams", type=int)
    serve.add_argument("--per-process", type=int, default=4)
    args = parser.parse_args()
    if args.cmd == "clip":
        print(ensure_clip())
        return
    with Rig(args.streams, args.per_process) as rig:
        for url in rig.urls:
            print(url, flush=True)
        print("pids %s; Ctrl-C stops" % " ".join(map(str, rig.pids())), flush=True)
        try:
            while True:
                time.sleep(1)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    sys.exit(main())
