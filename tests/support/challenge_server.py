"""A camera that asks for credentials, on loopback: it records which scheme each
request's Authorization header names and never serves a stream.

Usage: challenge_server.py DIR CHALLENGE (tests/support/challenge_server.h starts it)
CHALLENGE is "basic", "digest" or "both" (Basic and Digest offered together).
An RTSP OPTIONS is always answered 200, as many cameras do. Any other request,
RTSP or HTTP, gets a 401 with the challenge without Authorization and a 404
with it. Each request appends "CONN METHOD SCHEME STATUS" to DIR/requests (CONN
counts connections from 1, SCHEME is "-" without the header).
The bound port is written to DIR/port once the server listens.
"""
import os
import socketserver
import sys
import threading

DIR, CHALLENGE = sys.argv[1:3]
CHALLENGES = {
    "basic": ['Basic realm="camera"'],
    "digest": ['Digest realm="camera", nonce="5f1d3c0a9b", qop="auth", algorithm=MD5'],
    "both": ['Basic realm="camera"', 'Digest realm="camera", nonce="5f1d3c0a9b"'],
}[CHALLENGE]
lock = threading.Lock()
connections = 0


def record(line):
    with lock, open(os.path.join(DIR, "requests"), "a") as log:
        log.write(line + "\n")


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        global connections
        with lock:
            connections += 1
            conn = connections
        while True:
            first = self.rfile.readline().decode("latin-1").strip()
            if not first:
                return
            headers = {}
            for raw in iter(self.rfile.readline, b""):
                line = raw.decode("latin-1").strip()
                if not line:
                    break
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            self.rfile.read(int(headers.get("content-length", "0") or "0"))
            method, _, rest = first.partition(" ")
            auth = headers.get("authorization", "")
            rtsp = rest.endswith("RTSP/1.0")
            if rtsp and method == "OPTIONS":
                status = "200 OK"
            else:
                status = "404 Not Found" if auth else "401 Unauthorized"
            record(f"{conn} {method} {auth.split(' ')[0] if auth else '-'} {status[:3]}")
            reply = ("RTSP/1.0 " if rtsp else "HTTP/1.0 ") + status + "\r\n"
            if "cseq" in headers:
                reply += f"CSeq: {headers['cseq']}\r\n"
            if status == "200 OK":
                reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n"
            elif not auth:
                reply += "".join(f"WWW-Authenticate: {c}\r\n" for c in CHALLENGES)
            if not rtsp:
                reply += "Connection: close\r\n"
            self.wfile.write((reply + "Content-Length: 0\r\n\r\n").encode())
            self.wfile.flush()
            if not rtsp:
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
server.serve_forever()
