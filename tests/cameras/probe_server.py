"""A camera's HTTP face for the platform probe tests, on loopback.

Usage: probe_server.py DIR AUTH USER PASSWORD
AUTH is "basic", "digest", "both" (either is taken, both are offered) or "none".
Each answer is read at request time from DIR/status and DIR/body; every request
line is appended to DIR/requests, and the scheme its Authorization header names
("-" without one) to DIR/schemes. The bound port is written to DIR/port once the
server listens.
"""
import base64
import hashlib
import http.server
import os
import sys

DIR, AUTH, USER, PASSWORD = sys.argv[1:5]
REALM = "camera"
NONCE = "5f1d3c0a9b"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_ok(header, method):
    if not header.startswith("Digest "):
        return False
    fields = {}
    for part in header[7:].split(","):
        key, _, value = part.strip().partition("=")
        fields[key] = value.strip('"')
    if fields.get("username") != USER or fields.get("nonce") != NONCE:
        return False
    ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
    ha2 = md5(f"{method}:{fields.get('uri', '')}")
    if fields.get("qop"):
        expect = md5(f"{ha1}:{NONCE}:{fields.get('nc')}:{fields.get('cnonce')}:"
                     f"{fields.get('qop')}:{ha2}")
    else:
        expect = md5(f"{ha1}:{NONCE}:{ha2}")
    return fields.get("response") == expect


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(DIR, "requests"), "a") as log:
            log.write(f"{self.path} {self.headers.get('User-Agent', '')}\n")
        header = self.headers.get("Authorization", "")
        with open(os.path.join(DIR, "schemes"), "a") as log:
            log.write((header.split(" ")[0] if header else "-") + "\n")
        basic = f'Basic realm="{REALM}"'
        digest = f'Digest realm="{REALM}", nonce="{NONCE}", qop="auth", algorithm=MD5'
        token = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        if AUTH == "basic" and header != f"Basic {token}":
            return self.challenge(basic)
        if AUTH == "digest" and not digest_ok(header, "GET"):
            return self.challenge(digest)
        if AUTH == "both" and header != f"Basic {token}" and not digest_ok(header, "GET"):
            return self.challenge(basic, digest)
        with open(os.path.join(DIR, "status")) as f:
            status = int(f.read().strip() or "200")
        with open(os.path.join(DIR, "body"), "rb") as f:
            body = f.read()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def challenge(self, *values):
        self.send_response(401)
        for value in values:
            self.send_header("WWW-Authenticate", value)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
server.serve_forever()
