#!/usr/bin/python3
"""A dyndns2 update server for tests, on HTTPS at 127.0.0.1 and a free port.

Prints "PORT <n>" when it listens. Every request is appended to --requests as one
JSON line. The first label of the host name chooses the answer: "ans-<word>"
answers <word> ("ans-yours" answers "!yours"), "ans-http500" answers status 500,
"ans-long" an over-long body, "ans-offfail" accepts updates but refuses
"offline=YES"; any other name answers "good 127.0.0.1".
Wrong credentials answer "badauth".
"""
import argparse
import base64
import http.server
import json
import signal
import ssl
import sys
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--requests", required=True)
    args = ap.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def answer(self, status, body):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query))
            auth = self.headers.get("Authorization", "")
            decoded = ""
            if auth.startswith("Basic "):
                decoded = base64.b64decode(auth[6:]).decode("utf-8", "replace")
            with open(args.requests, "a") as f:
                f.write(json.dumps({"path": url.path, "query": query, "auth": decoded,
                                    "agent": self.headers.get("User-Agent", "")}) + "\n")
            if url.path != "/nic/update":
                return self.answer(404, "not found")
            if decoded != args.user + ":" + args.password:
                return self.answer(200, "badauth")
            label = query.get("hostname", "").split(".")[0]
            if not label.startswith("ans-"):
                return self.answer(200, "good 127.0.0.1")
            word = label[4:]
            if word == "offfail":
                word = "dnserr" if query.get("offline") == "YES" else "good 127.0.0.1"
            if word == "http500":
                return self.answer(500, "oops")
            if word == "long":
                return self.answer(200, "x" * 10000)
            if word == "yours":
                word = "!yours"
            return self.answer(200, word + "\n")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
