#!/usr/bin/python3
"""UPnP root devices for tests: answers M-SEARCH and serves their descriptions.

Prints "PORTS <udp> <http>" when ready. --device FILE (repeatable) serves FILE at
/d<i>.xml with "{base}" replaced by this server's http://127.0.0.1:<port>;
each M-SEARCH is answered twice per device. --location TEXT (repeatable) adds
an answer with that LOCATION as it stands ("{base}" replaced likewise).
--multicast listens on 239.255.255.250:1900 on the loopback interface instead
of a unicast port.
"""
import argparse
import http.server
import os
import signal
import socket
import struct
import sys
import threading


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--device", action="append", default=[])
    ap.add_argument("--location", action="append", default=[])
    ap.add_argument("--multicast", action="store_true")
    args = ap.parse_args()

    files = {}
    docs_dir = os.path.dirname(os.path.abspath(args.device[0])) if args.device else "."

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            body = files.get(self.path)
            if body is None:
                name = os.path.basename(self.path)
                path = os.path.join(docs_dir, name)
                if name.endswith(".xml") and os.path.isfile(path):
                    body = open(path).read().replace("{base}", base)
            if body is None:
                self.send_response(404)
                self.end_headers()
                return
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    base = "http://127.0.0.1:%d" % httpd.server_address[1]
    for i, path in enumerate(args.device):
        files["/d%d.xml" % i] = open(path).read().replace("{base}", base)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.multicast:
        sock.bind(("239.255.255.250", 1900))
        mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"),
                           socket.inet_aton("127.0.0.1"))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    else:
        sock.bind(("127.0.0.1", 0))
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    print("PORTS %d %d" % (sock.getsockname()[1], httpd.server_address[1]), flush=True)

    answers = []
    for i in range(len(args.device)):
        answers += [("%s/d%d.xml" % (base, i), "uuid:test-device-%d" % i)] * 2
    for j, loc in enumerate(args.location):
        answers.append((loc.replace("{base}", base), "uuid:test-raw-%d" % j))
    while True:
        data, peer = sock.recvfrom(8192)
        if not data.startswith(b"M-SEARCH"):
            continue
        for loc, udn in answers:
            msg = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
                   "LOCATION: %s\r\nSERVER: Linux/6 UPnP/1.0 test/1\r\n"
                   "ST: upnp:rootdevice\r\nUSN: %s::upnp:rootdevice\r\n\r\n" % (loc, udn))
            sock.sendto(msg.encode(), peer)


if __name__ == "__main__":
    main()
