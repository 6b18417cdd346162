#!/usr/bin/python3
"""A test camera on loopback: GStreamer's RTSP server and a small HTTP server.

RTSP mounts (H.264 is 320x240 at 25 frames/s with a key frame every second):
  /h264        moving picture, SPS/PPS in-band before every key frame
  /h264still   still picture, SPS/PPS in-band
  /h264sdp     moving picture, SPS/PPS only in the SDP
  /mpeg4       MPEG-4 Visual from a pre-encoded MP4 file (60 s, played once)
  /h264resize  H.264 from a pre-encoded Matroska file, played once: 4 s at 320x240, then
               4 s at 352x288 (new SPS/PPS in-band from its first key frame on)
  /mjpeg       RTP/JPEG, moving picture, 10 frames/s
  /h265        H.265 (320x240, 25 frames/s, key frame every second), moving picture,
               VPS/SPS/PPS in-band before every key frame, sent in aggregation packets
  /vp8         VP8, moving picture (a codec the recorder does not store)
  /h264fps30   moving picture at 30 frames/s (key frame every second), SPS/PPS in-band
  /h264bframes the same in High profile with B-frames (3, as a pyramid: pictures come
               out of presentation order, reordered by up to two)
  /motionball, /motionnoise, /motionramp   640x360 H.264 (25 frames/s, a key frame every
               second) for motion detection: colour bars under television snow at 10 %,
               with a ball of 0.5 % of the picture moving within the left half of rows
               90..270 (/motionball), still (/motionnoise), or brightening slowly from a
               pre-encoded 40 s file with noise, played once (/motionramp)
  /main720still, /subball   a camera's two streams: 1280x720 H.264 still colour bars (the
               main stream), and /motionball's picture scaled to 320x180 (the sub stream; the
               ball 0.5 % of it)
  /h264udponly, /mjpegudponly   as /h264 and /mjpeg; a TCP SETUP is answered 461
  /h264tcponly                  as /h264; a UDP SETUP is answered 461
                                (these three: each client its own media)
A second RTSP server serves /h264 only with the user name and password given, offering
Digest and Basic authentication together (--secure-auth both), or one of them alone.
HTTP (RTSP over HTTP tunnelling is served on the RTSP port):
  /video.mjpg         multipart/x-mixed-replace JPEG stream, 10 frames/s
  /secure/video.mjpg  the same behind basic authentication
  /digest/video.mjpg, /digest-sha256/video.mjpg   the same behind digest authentication
                      (qop=auth, MD5 or SHA-256; nonce count and client nonce checked)
  /cgi-bin/Param.cgi?action=list&group=sysinfo.platform   the platform line

Binds free ports on 127.0.0.1 (or --host) and prints "READY rtsp=<port> secure=<port> http=<port>".
SIGTERM ends it; SIGSTOP makes it go silent, SIGCONT brings it back.
Run with /usr/bin/python3 (it has gi).
"""

import argparse
import base64
import ctypes
import glob
import hashlib
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

H264_CAPS = "video/x-raw,width=320,height=240,framerate=25/1"
X264 = "x264enc speed-preset=ultrafast tune=zerolatency key-int-max=25 bitrate=400"
X265 = "x265enc speed-preset=ultrafast tune=zerolatency key-int-max=25 bitrate=400"


def h264_launch(pattern_args, in_band):
    config = "config-interval=-1" if in_band else "config-interval=0"
    caps = "video/x-h264,stream-format=byte-stream" if in_band else "video/x-h264,stream-format=avc"
    return ("( videotestsrc is-live=true %s ! %s ! %s ! %s ! rtph264pay name=pay0 pt=96 %s )"
            % (pattern_args, H264_CAPS, X264, caps, config))


def h264_30fps_launch(pattern_args, encoder, caps=""):
    return ("( videotestsrc is-live=true %s ! video/x-raw,width=320,height=240,framerate=30/1 ! "
            "%s ! video/x-h264,stream-format=byte-stream%s ! rtph264pay name=pay0 pt=96 "
            "config-interval=-1 )" % (pattern_args, encoder, caps))


def make_resize_clip(folder, ffmpeg):
    """H.264 whose picture size changes after 4 s: two byte streams, one after the other,
    in a Matroska file (a raw stream would carry no time stamps)."""
    parts = []
    for size in ("320x240", "352x288"):
        part = os.path.join(folder, "part%s.h264" % size)
        subprocess.run(ffmpeg + ["-f", "lavfi", "-i", "testsrc=size=%s:rate=25" % size, "-t", "4",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25",
                                 "-pix_fmt", "yuv420p", "-x264-params", "repeat-headers=1",
                                 "-f", "h264", part], check=True)
        parts.append(part)
    joined = os.path.join(folder, "resize.h264")
    with open(joined, "wb") as out:
        for part in parts:
            with open(part, "rb") as f:
                out.write(f.read())
    resize = os.path.join(folder, "resize.mkv")
    subprocess.run(ffmpeg + ["-f", "h264", "-framerate", "25", "-i", joined, "-c", "copy", resize],
                   check=True)
    return resize


MOTION_CAPS = "video/x-raw,width=640,height=360,framerate=25/1"


def motion_launch(with_ball, scaled_caps=None):
    """Bars under snow, and a ball (videotestsrc draws it 20 pixels in radius) on a black
    320x180 field at x 0, y 90; with scaled_caps the picture scaled to those."""
    ball = ("videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=180,"
            "framerate=25/1 ! m. " if with_ball else "")
    snow = "sink_2::alpha=0.1" if with_ball else "sink_1::alpha=0.1"
    scale = " ! videoscale ! %s" % scaled_caps if scaled_caps else ""
    return ("( compositor name=m sink_1::xpos=0 sink_1::ypos=90 %s ! %s%s ! videoconvert ! "
            "video/x-raw,format=I420 ! %s ! video/x-h264,stream-format=byte-stream ! "
            "rtph264pay name=pay0 pt=96 config-interval=-1 "
            "videotestsrc is-live=true pattern=smpte ! %s ! m. %s"
            "videotestsrc is-live=true pattern=snow ! %s ! m. )"
            % (snow, MOTION_CAPS, scale, X264.replace("bitrate=400", "bitrate=1000"), MOTION_CAPS,
               ball,
               MOTION_CAPS))


def make_ramp_clip(folder, ffmpeg):
    """Colour bars brightening by half the range over 40 s, with noise changing every frame."""
    ramp = os.path.join(folder, "ramp.mkv")
    subprocess.run(ffmpeg + ["-f", "lavfi", "-i", "smptebars=size=640x360:rate=25", "-t", "40",
                             "-vf", "eq=brightness='-0.25+0.5*t/40':eval=frame,noise=alls=12:allf=t",
                             "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25",
                             "-b:v", "1000k", "-pix_fmt", "yuv420p", "-x264-params",
                             "repeat-headers=1", ramp],
                   check=True)
    return ramp


def make_media_files(folder):
    """An MP4 with MPEG-4 Visual video, a Matroska file of H.264 that changes its picture
    size and a set of JPEG frames, made by ffmpeg."""
    ffmpeg = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"]
    quiet = ffmpeg + ["-f", "lavfi"]
    subprocess.run(quiet + ["-i", "testsrc=size=320x240:rate=25", "-t", "60", "-c:v", "mpeg4",
                            "-g", "25", "-q:v", "5", os.path.join(folder, "clip.mp4")], check=True)
    resize = make_resize_clip(folder, ffmpeg)
    make_ramp_clip(folder, ffmpeg)
    subprocess.run(quiet + ["-i", "testsrc=size=320x240:rate=10", "-frames:v", "20", "-q:v", "5",
                            os.path.join(folder, "frame%03d.jpg")], check=True)
    frames = []
    for name in sorted(glob.glob(os.path.join(folder, "frame*.jpg"))):
        with open(name, "rb") as f:
            frames.append(f.read())
    return os.path.join(folder, "clip.mp4"), resize, frames


def add_factory(mounts, path, launch, shared=True, role=None, protocols=None):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(shared)
    if protocols is not None:
        factory.set_protocols(protocols)
    if role:
        factory.add_role_from_structure(Gst.Structure.from_string(
            "%s, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
            % role)[0])
    mounts.add_factory(path, factory)


def attach(server):
    if server.attach(None) == 0:
        raise RuntimeError("RTSP server did not bind")
    return server


HOST = "127.0.0.1"


def new_server(port=0):
    server = GstRtspServer.RTSPServer()
    server.set_address(HOST)
    server.set_service(str(port))
    return server


def make_rtsp_server(clip, resize, port=0):
    server = new_server(port)
    moving = "pattern=smpte horizontal-speed=7"
    mounts = server.get_mount_points()
    add_factory(mounts, "/h264", h264_launch(moving, True))
    add_factory(mounts, "/h264still", h264_launch("pattern=smpte", True))
    add_factory(mounts, "/h264sdp", h264_launch(moving, False))
    add_factory(mounts, "/h264fps30", h264_30fps_launch(
        moving, "x264enc speed-preset=ultrafast tune=zerolatency key-int-max=30 bitrate=400"))
    add_factory(mounts, "/h264bframes", h264_30fps_launch(
        moving, "x264enc speed-preset=superfast bframes=3 key-int-max=30 bitrate=400",
        ",profile=high"))
    add_factory(mounts, "/mpeg4",
                "( filesrc location=%s ! qtdemux ! mpeg4videoparse ! rtpmp4vpay name=pay0 pt=96 "
                "config-interval=1 )" % clip, shared=False)
    add_factory(mounts, "/h264resize",
                "( filesrc location=%s ! matroskademux ! h264parse ! "
                "video/x-h264,stream-format=byte-stream ! rtph264pay name=pay0 pt=96 "
                "config-interval=-1 )" % resize, shared=False)
    mjpeg = ("( videotestsrc is-live=true %s ! "
             "video/x-raw,width=320,height=240,framerate=10/1,format=I420 ! jpegenc ! "
             "rtpjpegpay name=pay0 pt=26 )" % moving)
    add_factory(mounts, "/mjpeg", mjpeg)
    udp, tcp = GstRtsp.RTSPLowerTrans.UDP, GstRtsp.RTSPLowerTrans.TCP
    # Each client its own media: a shared one that the refused client leaves is torn
    # down while the next DESCRIBE comes, and that one is answered 503.
    add_factory(mounts, "/h264udponly", h264_launch(moving, True), shared=False, protocols=udp)
    add_factory(mounts, "/mjpegudponly", mjpeg, shared=False, protocols=udp)
    add_factory(mounts, "/h264tcponly", h264_launch(moving, True), shared=False, protocols=tcp)
    add_factory(mounts, "/h265",
                "( videotestsrc is-live=true %s ! %s ! %s ! video/x-h265,stream-format=byte-stream ! "
                "h265parse ! rtph265pay name=pay0 pt=96 config-interval=-1 aggregate-mode=zero-latency )"
                % (moving, H264_CAPS, X265))
    add_factory(mounts, "/vp8",
                "( videotestsrc is-live=true %s ! %s ! vp8enc deadline=1 keyframe-max-dist=25 ! "
                "rtpvp8pay name=pay0 pt=96 )" % (moving, H264_CAPS))
    add_factory(mounts, "/motionball", motion_launch(True))
    add_factory(mounts, "/subball",
                motion_launch(True, "video/x-raw,width=320,height=180,framerate=25/1"))
    add_factory(mounts, "/main720still",
                "( videotestsrc is-live=true pattern=smpte ! "
                "video/x-raw,width=1280,height=720,framerate=25/1 ! %s ! "
                "video/x-h264,stream-format=byte-stream ! rtph264pay name=pay0 pt=96 "
                "config-interval=-1 )" % X264.replace("bitrate=400", "bitrate=1000"))
    add_factory(mounts, "/motionnoise", motion_launch(False))
    add_factory(mounts, "/motionramp",
                "( filesrc location=%s ! matroskademux ! h264parse ! "
                "video/x-h264,stream-format=byte-stream ! rtph264pay name=pay0 pt=96 "
                "config-interval=-1 )" % os.path.join(os.path.dirname(resize), "ramp.mkv"),
                shared=False)
    return attach(server)


def make_secure_server(args):
    """Every mount asks for the user name and password (--secure-auth: the schemes offered)."""
    server = new_server()
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "user")
    methods = 0
    if args.secure_auth in ("basic", "both"):
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        methods |= int(GstRtsp.RTSPAuthMethod.BASIC)
    if args.secure_auth in ("digest", "both"):
        auth.add_digest(args.user, args.password, token)
        methods |= int(GstRtsp.RTSPAuthMethod.DIGEST)
    # GstRTSPAuthMethod is a set of flags in C but an enumeration to gi, which takes no
    # combination: the C call gets it (hash() of a GObject is its address).
    rtsp_server = ctypes.CDLL("libgstrtspserver-1.0.so.0")
    rtsp_server.gst_rtsp_auth_set_supported_methods.argtypes = [ctypes.c_void_p, ctypes.c_int]
    rtsp_server.gst_rtsp_auth_set_supported_methods(hash(auth), methods)
    server.set_auth(auth)
    add_factory(server.get_mount_points(), "/h264",
                h264_launch("pattern=smpte horizontal-speed=7", True), role="user")
    return attach(server)


DIGEST_REALM = "camera"
DIGEST_NONCE = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"


def digest_params(header):
    """The name=value pairs of a Digest Authorization header; None for another scheme."""
    if not header or not header.startswith("Digest "):
        return None
    params = {}
    for match in re.finditer(r'(\w+)=(?:"([^"]*)"|([^\s,]+))', header[7:]):
        params[match.group(1)] = match.group(2) if match.group(2) is not None else match.group(3)
    return params


def digest_valid(header, method, path, algorithm, user, password):
    """Checks a qop=auth answer as a server must (RFC 7616)."""
    params = digest_params(header)
    if params is None:
        return False
    hash_of = {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}[algorithm]

    def h(text):
        return hash_of(text.encode("utf-8")).hexdigest()

    if (params.get("username") != user or params.get("realm") != DIGEST_REALM
            or params.get("nonce") != DIGEST_NONCE or params.get("uri") != path
            or params.get("qop") != "auth" or not params.get("cnonce")
            or not re.fullmatch(r"[0-9a-f]{8}", params.get("nc", ""))
            or params.get("algorithm", "MD5").upper() != algorithm):
        return False
    ha1 = h("%s:%s:%s" % (user, DIGEST_REALM, password))
    ha2 = h("%s:%s" % (method, path))
    expected = h(":".join([ha1, DIGEST_NONCE, params["nc"], params["cnonce"], "auth", ha2]))
    return params.get("response") == expected


def make_http_handler(args, frames):
    expected = "Basic " + base64.b64encode(
        ("%s:%s" % (args.user, args.password)).encode("utf-8")).decode("ascii")
    digest_paths = {"/digest/video.mjpg": "MD5", "/digest-sha256/video.mjpg": "SHA-256"}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/cgi-bin/Param.cgi":
                body = ("sysinfo.platform = %s\r\n" % args.platform).encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif path == "/video.mjpg":
                self.stream()
            elif path == "/secure/video.mjpg":
                if self.headers.get("Authorization") != expected:
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="camera"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.stream()
            elif path in digest_paths:
                algorithm = digest_paths[path]
                if not digest_valid(self.headers.get("Authorization"), "GET", self.path, algorithm,
                                    args.user, args.password):
                    self.send_response(401)
                    self.send_header("WWW-Authenticate",
                                     'Digest realm="%s", qop="auth", algorithm=%s, nonce="%s", '
                                     'opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"'
                                     % (DIGEST_REALM, algorithm, DIGEST_NONCE))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.stream()
            else:
                self.send_error(404)

        def stream(self):
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
            self.end_headers()
            index = 0
            try:
                while True:
                    jpeg = frames[index % len(frames)]
                    self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\n")
                    self.wfile.write(b"Content-Length: %d\r\n\r\n" % len(jpeg))
                    self.wfile.write(jpeg + b"\r\n")
                    self.wfile.flush()
                    index += 1
                    time.sleep(0.1)
            except (BrokenPipeError, ConnectionResetError):
                pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="s3cr:t@/ü")
    parser.add_argument("--platform", default="HERON07T(T1)")
    parser.add_argument("--secure-auth", choices=("basic", "digest", "both"), default="both",
                        help="the authentication schemes the second RTSP server offers")
    parser.add_argument("--rtsp-port", type=int, default=0,
                        help="port of the RTSP server (a camera started again); default: a free one")
    parser.add_argument("--host", default="127.0.0.1", help="the address every server binds")
    parser.add_argument("--workdir", help="folder for the media files (kept); default: a temporary one")
    args = parser.parse_args()
    global HOST
    HOST = args.host

    Gst.init(None)
    folder = args.workdir or tempfile.mkdtemp(prefix="zeb-camera-")
    try:
        clip, resize, frames = make_media_files(folder)
        server = make_rtsp_server(clip, resize, args.rtsp_port)
        secure = make_secure_server(args)
        httpd = http.server.ThreadingHTTPServer((HOST, 0), make_http_handler(args, frames))
        httpd.daemon_threads = True
        threading.Thread(target=httpd.serve_forever, daemon=True).start()

        loop = GLib.MainLoop()
        for sig in (signal.SIGTERM, signal.SIGINT):
            GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, loop.quit)
        print("READY rtsp=%d secure=%d http=%d" % (
            server.get_bound_port(), secure.get_bound_port(), httpd.server_address[1]), flush=True)
        loop.run()
        httpd.shutdown()
    finally:
        if not args.workdir:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
