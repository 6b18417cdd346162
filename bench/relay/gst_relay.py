#!/usr/bin/python3
"""The comparison peer of the live relay: GStreamer's RTSP server relaying RTSP
streams without re-encoding.

    gst_relay.py [--port P] [--users FILE] [--latency-ms N] URL...

Each URL (rtsp://.../camNN) is served as /camNN (its last path part) from one
shared media per mount: `rtspsrc location=URL protocols=tcp ! rtph264depay !
h264parse ! rtph264pay name=pay0 pt=96`, so the camera is read once however many
viewers a mount has. With --users (an htdigest file, realm "ZEB NVR", as the
recorder's relay reads) every request needs Digest authentication. --latency-ms
is rtspsrc's jitter buffer (0: packets go on as they come, as a relay's should).

Prints "READY port=<port>" once the server listens; SIGTERM ends it.
"""

import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

REALM = "ZEB NVR"
ROLE = "viewer"


def mount_name(url):
    return url.rstrip("/").rsplit("/", 1)[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--users", help="htdigest file: every viewer must authenticate")
    parser.add_argument("--latency-ms", type=int, default=0)
    parser.add_argument("urls", nargs="+")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    server.set_backlog(256)
    permissions = None
    if args.users:
        auth = GstRtspServer.RTSPAuth()
        auth.set_realm(REALM)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", ROLE)
        if not auth.parse_htdigest(args.users, token):
            sys.exit("cannot read %s" % args.users)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role(ROLE, "media.factory.access", True)
        permissions.add_permission_for_role(ROLE, "media.factory.construct", True)
    for url in args.urls:
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(
            "( rtspsrc location=%s protocols=tcp latency=%d ! rtph264depay ! h264parse ! "
            "rtph264pay name=pay0 pt=96 config-interval=-1 )" % (url, args.latency_ms))
        factory.set_shared(True)
        if permissions is not None:
            factory.set_permissions(permissions)
        server.get_mount_points().add_factory("/" + mount_name(url), factory)
    if server.attach(None) == 0:
        sys.exit("RTSP server did not bind")

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    print("READY port=%d" % server.get_bound_port(), flush=True)
    loop.run()


if __name__ == "__main__":
    main()
