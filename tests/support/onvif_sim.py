#!/usr/bin/python3
"""A small ONVIF device for the tests: WS-Discovery, the device, media (and media2)
and event (PullPoint) services over SOAP 1.2 with WS-Security UsernameToken checking.

Prints "ONVIF <http port> <discovery port>" once it listens. Controlled over HTTP on
the same port (loopback tests only):
  GET /sim/motion?state=1[&topic=alarm]   a motion event (CellMotionDetector or MotionAlarm)
  GET /sim/input?state=1&token=DI1        a digital input event
  GET /sim/restart                        forgets every subscription (a camera restart)
  GET /sim/fail-renew                     the next Renew answers a fault
  GET /sim/stats                          counters as "name value" lines
"""

import argparse
import base64
import datetime
import hashlib
import http.server
import re
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

NS = {
    "s": "http://www.w3.org/2003/05/soap-envelope",
    "wsse": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
    "wsu": "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
    "a": "http://www.w3.org/2005/08/addressing",
    "wsa": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
    "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
}
ENV_OPEN = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:tt="http://www.onvif.org/ver10/schema" '
    'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
    'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
    'xmlns:tr2="http://www.onvif.org/ver20/media/wsdl" '
    'xmlns:tev="http://www.onvif.org/ver10/events/wsdl" '
    'xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" '
    'xmlns:wsa="http://www.w3.org/2005/08/addressing" '
    'xmlns:tns1="http://www.onvif.org/ver10/topics" '
    'xmlns:ter="http://www.onvif.org/ver10/error">'
)
PUBLIC_ACTIONS = {"GetSystemDateAndTime", "GetServices", "GetCapabilities"}
PROFILES = [("main", "MainStream", "H264", 1280, 720), ("sub", "SubStream", "H264", 640, 360)]
PROFILES2 = [("hevc", "HevcStream", "H265", 1920, 1080)]


def iso(ts):
    return datetime.datetime.fromtimestamp(ts, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")[:-4] + "Z"


def duration_seconds(text, default):
    m = re.fullmatch(r"PT(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?", (text or "").strip())
    if not m or not (m.group(1) or m.group(2)):
        return default
    return int(m.group(1) or 0) * 60 + float(m.group(2) or 0)


class Device:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Condition()
        self.subs = {}
        self.fail_renew = False
        self.stats = {"renew": 0, "create": 0, "unsubscribe": 0, "pull": 0, "auth_fail": 0}
        self.port = 0

    def base(self):
        return "http://%s:%d" % (self.args.xaddr_host or self.args.host, self.port)

    # ---- authentication

    def authorised(self, root):
        token = root.find("s:Header/wsse:Security/wsse:UsernameToken", NS)
        if token is None:
            return False
        user = token.findtext("wsse:Username", "", NS)
        pw = token.find("wsse:Password", NS)
        nonce = token.findtext("wsse:Nonce", "", NS)
        created = token.findtext("wsu:Created", "", NS)
        if pw is None or user != self.args.user:
            return False
        # A token made on a clock far from the camera's is refused, as cameras do.
        try:
            made = datetime.datetime.strptime(created[:19], "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
        except ValueError:
            return False
        if abs(made.timestamp() - (time.time() + self.args.clock_offset)) > 30:
            return False
        if pw.get("Type", "").endswith("#PasswordDigest"):
            raw = base64.b64decode(nonce) + created.encode() + self.args.password.encode()
            return base64.b64encode(hashlib.sha1(raw).digest()).decode() == (pw.text or "")
        return (pw.text or "") == self.args.password

    # ---- events

    def notify(self, topic, source_name, source_value, data_name, state):
        msg = (
            "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
            "%s</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"%s\" PropertyOperation=\"Changed\">"
            "<tt:Source><tt:SimpleItem Name=\"%s\" Value=\"%s\"/></tt:Source>"
            "<tt:Data><tt:SimpleItem Name=\"%s\" Value=\"%s\"/></tt:Data></tt:Message></wsnt:Message>"
            "</wsnt:NotificationMessage>"
            % (topic, iso(time.time() + self.args.clock_offset), source_name, source_value, data_name,
               "true" if state else "false")
        )
        with self.lock:
            for sub in self.subs.values():
                sub["queue"].append(msg)
            self.lock.notify_all()
        return len(self.subs)

    def create(self, root):
        want = duration_seconds(root.findtext(".//{http://www.onvif.org/ver10/events/wsdl}InitialTerminationTime"), 60)
        sid = uuid.uuid4().hex[:12]
        now = time.time()
        with self.lock:
            self.subs[sid] = {"term": now + want, "queue": []}
            self.stats["create"] += 1
        return (
            "<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa:Address>%s/onvif/subscription/%s"
            "</wsa:Address></tev:SubscriptionReference><wsnt:CurrentTime>%s</wsnt:CurrentTime>"
            "<wsnt:TerminationTime>%s</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>"
            % (self.base(), sid, iso(now + self.args.clock_offset), iso(now + want + self.args.clock_offset))
        )

    def subscription_action(self, sid, action, root):
        with self.lock:
            sub = self.subs.get(sid)
            if sub is None or sub["term"] < time.time():
                self.subs.pop(sid, None)
                return None
            if action == "Unsubscribe":
                del self.subs[sid]
                self.stats["unsubscribe"] += 1
                return "<wsnt:UnsubscribeResponse/>"
            if action == "Renew":
                self.stats["renew"] += 1
                if self.fail_renew:
                    self.fail_renew = False
                    del self.subs[sid]
                    return None
                want = duration_seconds(root.findtext(".//{http://docs.oasis-open.org/wsn/b-2}TerminationTime"), 60)
                sub["term"] = time.time() + want
                return "<wsnt:RenewResponse><wsnt:TerminationTime>%s</wsnt:TerminationTime><wsnt:CurrentTime>%s</wsnt:CurrentTime></wsnt:RenewResponse>" % (
                    iso(sub["term"] + self.args.clock_offset), iso(time.time() + self.args.clock_offset))
            if action == "PullMessages":
                self.stats["pull"] += 1
                wait = min(duration_seconds(root.findtext(".//{http://www.onvif.org/ver10/events/wsdl}Timeout"), 10), 60)
                limit = int(root.findtext(".//{http://www.onvif.org/ver10/events/wsdl}MessageLimit") or 10)
                end = time.time() + wait
                while not sub["queue"] and time.time() < end and self.subs.get(sid) is sub:
                    self.lock.wait(end - time.time())
                if self.subs.get(sid) is not sub:
                    return None
                msgs, sub["queue"] = sub["queue"][:limit], sub["queue"][limit:]
                return "<tev:PullMessagesResponse><tev:CurrentTime>%s</tev:CurrentTime><tev:TerminationTime>%s</tev:TerminationTime>%s</tev:PullMessagesResponse>" % (
                    iso(time.time() + self.args.clock_offset), iso(sub["term"] + self.args.clock_offset), "".join(msgs))
        return None

    # ---- device and media

    def answer(self, action, root):
        b = self.base()
        if action == "GetSystemDateAndTime":
            t = datetime.datetime.fromtimestamp(time.time() + self.args.clock_offset, datetime.timezone.utc)
            return (
                "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType>"
                "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone><tt:UTCDateTime>"
                "<tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second></tt:Time>"
                "<tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date></tt:UTCDateTime>"
                "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"
                % (t.hour, t.minute, t.second, t.year, t.month, t.day)
            )
        if action == "GetServices":
            services = [("http://www.onvif.org/ver10/device/wsdl", "/onvif/device_service"),
                        ("http://www.onvif.org/ver10/media/wsdl", "/onvif/media_service"),
                        ("http://www.onvif.org/ver10/events/wsdl", "/onvif/event_service")]
            if self.args.media2:
                services.append(("http://www.onvif.org/ver20/media/wsdl", "/onvif/media2_service"))
            return "<tds:GetServicesResponse>%s</tds:GetServicesResponse>" % "".join(
                "<tds:Service><tds:Namespace>%s</tds:Namespace><tds:XAddr>%s%s</tds:XAddr><tds:Version>"
                "<tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>" % (ns, b, path)
                for ns, path in services)
        if action == "GetCapabilities":
            return (
                "<tds:GetCapabilitiesResponse><tds:Capabilities>"
                "<tt:Device><tt:XAddr>%s/onvif/device_service</tt:XAddr></tt:Device>"
                "<tt:Events><tt:XAddr>%s/onvif/event_service</tt:XAddr><tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport>"
                "<tt:WSPullPointSupport>true</tt:WSPullPointSupport><tt:WSPausableSubscriptionManagerInterfaceSupport>false"
                "</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events>"
                "<tt:Media><tt:XAddr>%s/onvif/media_service</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
                "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
                "</tds:Capabilities></tds:GetCapabilitiesResponse>" % (b, b, b)
            )
        if action == "GetDeviceInformation":
            return (
                "<tds:GetDeviceInformationResponse><tds:Manufacturer>%s</tds:Manufacturer><tds:Model>%s</tds:Model>"
                "<tds:FirmwareVersion>1.2.3</tds:FirmwareVersion><tds:SerialNumber>SIM-0001</tds:SerialNumber>"
                "<tds:HardwareId>%s</tds:HardwareId></tds:GetDeviceInformationResponse>"
                % (self.args.manufacturer, self.args.model, self.args.model)
            )
        if action == "GetScopes":
            return "<tds:GetScopesResponse>%s</tds:GetScopesResponse>" % "".join(
                "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>%s</tt:ScopeItem></tds:Scopes>" % s
                for s in self.scopes())
        if action == "GetVideoSources":
            return ("<trt:GetVideoSourcesResponse><trt:VideoSources token=\"vs0\"><tt:Framerate>25</tt:Framerate>"
                    "<tt:Resolution><tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution>"
                    "</trt:VideoSources></trt:GetVideoSourcesResponse>")
        if action == "GetProfiles" and root.find(".//{http://www.onvif.org/ver20/media/wsdl}GetProfiles") is not None:
            return "<tr2:GetProfilesResponse>%s</tr2:GetProfilesResponse>" % "".join(
                "<tr2:Profiles token=\"%s\" fixed=\"true\"><tr2:Name>%s</tr2:Name><tr2:Configurations>"
                "<tr2:VideoSource token=\"vsc0\"><tt:Name>vsc</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>vs0</tt:SourceToken>"
                "<tt:Bounds x=\"0\" y=\"0\" width=\"%d\" height=\"%d\"/></tr2:VideoSource>"
                "<tr2:VideoEncoder token=\"ve_%s\"><tt:Name>ve</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>%s</tt:Encoding>"
                "<tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution><tt:Quality>5</tt:Quality>"
                "</tr2:VideoEncoder></tr2:Configurations></tr2:Profiles>" % (tok, name, w, h, tok, enc, w, h)
                for tok, name, enc, w, h in PROFILES + PROFILES2)
        if action == "GetProfiles":
            return "<trt:GetProfilesResponse>%s</trt:GetProfilesResponse>" % "".join(
                "<trt:Profiles token=\"%s\" fixed=\"true\"><tt:Name>%s</tt:Name>"
                "<tt:VideoSourceConfiguration token=\"vsc0\"><tt:Name>vsc</tt:Name><tt:UseCount>2</tt:UseCount>"
                "<tt:SourceToken>vs0</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"%d\" height=\"%d\"/></tt:VideoSourceConfiguration>"
                "<tt:VideoEncoderConfiguration token=\"ve_%s\"><tt:Name>ve</tt:Name><tt:UseCount>1</tt:UseCount>"
                "<tt:Encoding>%s</tt:Encoding><tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution>"
                "<tt:Quality>5</tt:Quality></tt:VideoEncoderConfiguration></trt:Profiles>" % (tok, name, w, h, tok, enc, w, h)
                for tok, name, enc, w, h in PROFILES)
        if action == "GetStreamUri":
            media2 = root.find(".//{http://www.onvif.org/ver20/media/wsdl}GetStreamUri") is not None
            token = root.findtext(".//{http://www.onvif.org/ver10/media/wsdl}ProfileToken") or root.findtext(
                ".//{http://www.onvif.org/ver20/media/wsdl}ProfileToken") or ""
            known = [p[0] for p in PROFILES + (PROFILES2 if media2 else [])]
            if token not in known:
                return ("fault", "s:Sender", "ter:InvalidArgVal", "ter:NoProfile", "No such profile")
            uri = self.args.rtsp.replace("{profile}", token)
            if media2:
                return "<tr2:GetStreamUriResponse><tr2:Uri>%s</tr2:Uri></tr2:GetStreamUriResponse>" % uri
            return ("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>%s</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                    "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>"
                    "</trt:GetStreamUriResponse>" % uri)
        if action == "GetSnapshotUri":
            tag = "tr2" if root.find(".//{http://www.onvif.org/ver20/media/wsdl}GetSnapshotUri") is not None else "trt"
            if tag == "tr2":
                return "<tr2:GetSnapshotUriResponse><tr2:Uri>%s/snapshot.jpg</tr2:Uri></tr2:GetSnapshotUriResponse>" % b
            return ("<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>%s/snapshot.jpg</tt:Uri><tt:InvalidAfterConnect>false"
                    "</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
                    "</trt:MediaUri></trt:GetSnapshotUriResponse>" % b)
        if action == "GetEventProperties":
            return ("<tev:GetEventPropertiesResponse><tev:TopicNamespaceLocation>http://www.onvif.org/onvif/ver10/topics/topicns.xml"
                    "</tev:TopicNamespaceLocation><wsnt:FixedTopicSet>true</wsnt:FixedTopicSet></tev:GetEventPropertiesResponse>")
        if action == "CreatePullPointSubscription":
            return self.create(root)
        return ("fault", "s:Receiver", "ter:ActionNotSupported", "ter:NoSuchService", "Optional action not implemented")

    def scopes(self):
        return ["onvif://www.onvif.org/type/video_encoder", "onvif://www.onvif.org/Profile/Streaming",
                "onvif://www.onvif.org/name/" + urllib.parse.quote(self.args.name),
                "onvif://www.onvif.org/hardware/" + urllib.parse.quote(self.args.model),
                "onvif://www.onvif.org/location/" + urllib.parse.quote(self.args.location)]


def fault(code, sub1, sub2, text):
    sub = "<s:Subcode><s:Value>%s</s:Value><s:Subcode><s:Value>%s</s:Value></s:Subcode></s:Subcode>" % (sub1, sub2)
    return ("<s:Fault><s:Code><s:Value>%s</s:Value>%s</s:Code><s:Reason><s:Text xml:lang=\"en\">%s</s:Text>"
            "</s:Reason></s:Fault>" % (code, sub, text))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send(self, status, body, ctype="application/soap+xml; charset=utf-8"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        dev = self.server.device
        url = urllib.parse.urlparse(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        state = q.get("state", "1") == "1"
        if url.path == "/sim/motion":
            if q.get("topic") == "alarm":
                n = dev.notify("tns1:VideoSource/MotionAlarm", "Source", "vs0", "State", state)
            else:
                n = dev.notify("tns1:RuleEngine/CellMotionDetector/Motion", "VideoSourceConfigurationToken", "vsc0",
                               "IsMotion", state)
            return self.send(200, "sent %d\n" % n, "text/plain")
        if url.path == "/sim/input":
            n = dev.notify("tns1:Device/Trigger/DigitalInput", "InputToken", q.get("token", "DI1"), "LogicalState", state)
            return self.send(200, "sent %d\n" % n, "text/plain")
        if url.path == "/sim/restart":
            with dev.lock:
                dev.subs.clear()
                dev.lock.notify_all()
            return self.send(200, "restarted\n", "text/plain")
        if url.path == "/sim/fail-renew":
            dev.fail_renew = True
            return self.send(200, "armed\n", "text/plain")
        if url.path == "/sim/stats":
            with dev.lock:
                lines = ["%s %d" % kv for kv in dev.stats.items()] + ["subscriptions %d" % len(dev.subs)]
            return self.send(200, "\n".join(lines) + "\n", "text/plain")
        if url.path == "/snapshot.jpg":
            return self.send(200, "", "image/jpeg")
        self.send(404, "not found\n", "text/plain")

    def do_POST(self):
        dev = self.server.device
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        try:
            root = ET.fromstring(body)
            payload = root.find("s:Body", NS)[0]
        except Exception:
            return self.send(400, ENV_OPEN + "<s:Body>" + fault("s:Sender", "ter:InvalidArgVal", "ter:WellFormed",
                                                                "Malformed envelope") + "</s:Body></s:Envelope>")
        action = payload.tag.split("}")[-1]
        if action not in PUBLIC_ACTIONS and not dev.authorised(root):
            dev.stats["auth_fail"] += 1
            return self.send(400, ENV_OPEN + "<s:Body>" + fault("s:Sender", "ter:NotAuthorized", "ter:NotAuthorized",
                                                                "Sender not authorized") + "</s:Body></s:Envelope>")
        path = urllib.parse.urlparse(self.path).path
        if path.startswith("/onvif/subscription/"):
            answer = dev.subscription_action(path.rsplit("/", 1)[-1], action, root)
            if answer is None:
                answer = ("fault", "s:Receiver", "wsrf-rw:ResourceUnknownFault", "ter:InvalidArgVal", "Unknown subscription")
        else:
            answer = dev.answer(action, root)
        if isinstance(answer, tuple):
            return self.send(400, ENV_OPEN + "<s:Body>" + fault(*answer[1:]).replace("wsrf-rw:", "ter:") +
                             "</s:Body></s:Envelope>")
        self.send(200, ENV_OPEN + "<s:Body>" + answer + "</s:Body></s:Envelope>")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def discovery(dev, sock):
    while True:
        data, peer = sock.recvfrom(65536)
        try:
            root = ET.fromstring(data)
            probe = root.find("s:Body/d:Probe", NS)
            if probe is None:
                continue
            types = probe.findtext("d:Types", "", NS)
            if types and "NetworkVideoTransmitter" not in types:
                continue
            msgid = root.findtext("s:Header/wsa:MessageID", "", NS) or root.findtext("s:Header/a:MessageID", "", NS)
        except Exception:
            continue
        xaddrs = dev.base() + "/onvif/device_service"
        reply = (
            '<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
            'xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><s:Header>'
            '<a:MessageID>uuid:%s</a:MessageID><a:RelatesTo>%s</a:RelatesTo>'
            '<a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>'
            '<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</a:Action></s:Header><s:Body>'
            '<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:%s</a:Address></a:EndpointReference>'
            '<d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>%s</d:Scopes><d:XAddrs>%s</d:XAddrs>'
            '<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>'
            % (uuid.uuid4(), msgid, dev.args.uuid, " ".join(dev.scopes()), xaddrs)
        )
        for _ in range(dev.args.answers):
            sock.sendto(reply.encode(), peer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--xaddr-host", default="", help="the host the device names in its addresses")
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="secret")
    p.add_argument("--rtsp", default="rtsp://127.0.0.1:554/{profile}")
    p.add_argument("--manufacturer", default="SimCam")
    p.add_argument("--model", default="SIM-1000")
    p.add_argument("--name", default="Sim Camera")
    p.add_argument("--location", default="Lab")
    p.add_argument("--uuid", default=str(uuid.uuid4()))
    p.add_argument("--media2", action="store_true")
    p.add_argument("--clock-offset", type=float, default=0.0, help="seconds the camera's clock is ahead")
    p.add_argument("--discovery", choices=["none", "multicast", "unicast"], default="none")
    p.add_argument("--discovery-port", type=int, default=3702)
    p.add_argument("--interface", default="127.0.0.1", help="interface address for the multicast group")
    p.add_argument("--answers", type=int, default=1, help="ProbeMatches sent per Probe")
    args = p.parse_args()

    dev = Device(args)
    httpd = Server((args.host, args.port), Handler)
    httpd.device = dev
    dev.port = httpd.server_address[1]
    udp_port = 0
    if args.discovery != "none":
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if args.discovery == "multicast":
            sock.bind(("", args.discovery_port))
            mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(args.interface))
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        else:
            sock.bind((args.host, 0))
        udp_port = sock.getsockname()[1]
        threading.Thread(target=discovery, args=(dev, sock), daemon=True).start()
    print("ONVIF %d %d" % (dev.port, udp_port), flush=True)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
