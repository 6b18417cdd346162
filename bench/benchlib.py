"""Shared parts of the bench scripts: programs, runs measured by wait4, checks."""

import argparse
import calendar
import concurrent.futures
import glob
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.environ.get("BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
PIPELINE = os.path.join(BUILD, "bin", "bench_pipeline")
RECVAULT_TOOL = os.path.join(BUILD, "bin", "recvault-tool")
FLOOR = os.path.join(BUILD, "bin", "floor_recv")
RECORD_FOLDER = "ZEB NVR Record"
sys.path.insert(0, os.path.join(HERE, "rig"))
import rig  # noqa: E402


def start(doc, name, options):
    """Parses the script's options ((flag, type, default), ...), checks the build;
    returns the options and the script's Check."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for flag, kind, default in options:
        parser.add_argument(flag, type=kind, default=default)
    args = parser.parse_args()
    need_build()
    return args, Check(name)


def read_reports(proc, progress, final):
    """Splits the pipeline's output: progress lines ("t" present) and the report."""
    for line in proc.stdout:
        try:
            item = json.loads(line)
        except ValueError:
            continue
        (progress if "t" in item else final).append(item)


def need_build():
    for prog in (PIPELINE, RECVAULT_TOOL):
        if not os.access(prog, os.X_OK):
            sys.exit("%s missing: cmake --preset bench && cmake --build --preset bench -j4" % prog)


def scratch(prefix):
    return tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("BENCH_TMP"))


def wait_measured(proc, timeout):
    """Waits for a child; returns (returncode, cpu seconds, peak RSS in kB)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return proc.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss
        time.sleep(0.05)
    proc.kill()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return None, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def stat_cpu(path):
    """(name, user + system CPU s) of a /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat."""
    with open(path) as f:
        head, _, tail = f.read().rpartition(")")
    fields = tail.split()
    return head.split("(", 1)[1], (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_cpu(pids):
    """CPU seconds used so far by running processes (from /proc/<pid>/stat)."""
    total = 0.0
    for pid in pids:
        try:
            total += stat_cpu("/proc/%d/stat" % pid)[1]
        except OSError:
            pass
    return total


def pss_kb(pid):
    """Proportional set size (kB) of a process, /proc/<pid>/smaps_rollup; None when gone.
    Unlike RSS it splits shared pages among their users, and unlike wait4's ru_maxrss
    it never counts what the parent (Python) held when it forked the child."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, IndexError, ValueError):
        pass
    return None


def task_cpu(pid):
    """CPU seconds of the process (its ended threads included) and of each of its
    threads: (process s, {tid: (thread name, s)}); None when it is gone."""
    try:
        total = stat_cpu("/proc/%d/stat" % pid)[1]
        tids = os.listdir("/proc/%d/task" % pid)
    except (OSError, IndexError, ValueError):
        return None
    threads = {}
    for tid in tids:
        try:
            threads[int(tid)] = stat_cpu("/proc/%d/task/%s/stat" % (pid, tid))
        except (OSError, IndexError, ValueError):
            pass  # ended meanwhile
    return total, threads


class Sampler:
    """Samples CPU seconds (per pid, kept after it exits) and summed PSS of the
    processes pids() names, every `period` s, from start() to stop(). With
    threads_of (a function giving one of those pids, or None), also that process's
    own CPU s and its threads' CPU s by thread name (a thread's last sample is kept
    after it ends)."""

    def __init__(self, pids, period=0.5, threads_of=None):
        self.pids = pids
        self.period = period
        self.threads_of = threads_of
        self.samples = []  # (monotonic s, CPU s so far, PSS kB summed, threads or None)
        self._cpu = {}
        self._tasks = {}  # tid -> (name, CPU s)
        self._own = 0.0
        self._stop = threading.Event()
        self._thread = None

    def _threads(self):
        """{"": the process's CPU s, thread name: CPU s summed} so far."""
        pid = self.threads_of()
        got = task_cpu(pid) if pid else None
        if got is not None:
            self._own = max(self._own, got[0])
            for tid, (name, cpu) in got[1].items():
                self._tasks[tid] = (name, max(cpu, self._tasks.get(tid, ("", 0.0))[1]))
        out = {"": self._own}
        for name, cpu in self._tasks.values():
            out[name] = out.get(name, 0.0) + cpu
        return out

    def _once(self):
        pss = 0
        for pid in self.pids():
            try:
                cpu = stat_cpu("/proc/%d/stat" % pid)[1]
            except (OSError, IndexError, ValueError):
                continue
            self._cpu[pid] = max(cpu, self._cpu.get(pid, 0.0))
            pss += pss_kb(pid) or 0
        threads = self._threads() if self.threads_of else None
        self.samples.append((time.monotonic(), sum(self._cpu.values()), pss, threads))

    def _run(self):
        while not self._stop.wait(self.period):
            self._once()

    def start(self):
        self.t0 = time.monotonic()
        self._once()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join()

    def window(self, begin, end):
        """CPU s used and mean PSS kB between begin and end s after start (the samples
        nearest inside), plus the window's length in s."""
        inside = [s for s in self.samples if begin <= s[0] - self.t0 <= end]
        if len(inside) < 2:
            return 0.0, 0.0, 0.0
        return (inside[-1][1] - inside[0][1], sum(s[2] for s in inside) / len(inside),
                inside[-1][0] - inside[0][0])

    def threads_window(self, begin, end):
        """With threads_of: CPU s between begin and end s after start of the process
        alone ("") and of its threads by name."""
        inside = [s for s in self.samples if begin <= s[0] - self.t0 <= end and s[3]]
        if len(inside) < 2:
            return {}
        first, last = inside[0][3], inside[-1][3]
        return {name: cpu - first.get(name, 0.0) for name, cpu in last.items()}

    def peak_pss(self, until=None):
        return max([s[2] for s in self.samples
                    if until is None or s[0] - self.t0 <= until] or [0])


def status_kb(pid, field):
    """A kB figure of /proc/<pid>/status ("VmRSS", "VmHWM"), None when unreadable."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (OSError, IndexError, ValueError):
        pass
    return None


def start_pipeline(store, urls, seconds, motion=0, reconnect_ms=1000, log=None, env=None,
                   progress_ms=0, connect_gap_ms=0, detect=()):
    """detect: a sub stream URL per URL, detected on instead of the main streams."""
    cmd = [PIPELINE, "run", "--store", store, "--seconds", str(seconds), "--motion", str(motion),
           "--reconnect-ms", str(reconnect_ms), "--progress-ms", str(progress_ms),
           "--connect-gap-ms", str(connect_gap_ms)]
    for url in detect:
        cmd += ["--detect", url]
    cmd += urls
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=log or subprocess.DEVNULL,
                            text=True, env=env)


def run_pipeline(store, urls, seconds, motion=0, log=None, env=None, connect_gap_ms=0,
                 detect=()):
    """One measured pipeline run; its JSON report plus the wait4 figures."""
    proc = start_pipeline(store, urls, seconds, motion, log=log, env=env,
                          connect_gap_ms=connect_gap_ms, detect=detect)
    out = proc.stdout.read()
    rc, cpu, rss = wait_measured(proc, seconds + 60)
    if rc != 0:
        raise RuntimeError("bench_pipeline failed (%s)" % rc)
    report = json.loads(out)
    report["wait4_cpu_s"] = cpu
    report["wait4_rss_kb"] = rss
    return report


def ffprobe_ok(path):
    """The file opens in ffprobe and its packets read without an error."""
    r = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                        "stream=nb_read_packets", "-of", "csv=p=0", path],
                       capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip().isdigit() and int(r.stdout.strip()) > 0


def store_segments(store):
    return sorted(glob.glob(os.path.join(store, RECORD_FOLDER, "ch*", "*", "*.*")))


def scan_store(store):
    """Per channel (int): frames, lost, unreadable... of the indexed segments."""
    r = subprocess.run([PIPELINE, "scan-store", os.path.join(store, RECORD_FOLDER)],
                       capture_output=True, text=True, check=True)
    return {int(k): v for k, v in json.loads(r.stdout).items()}


def scan_files(files):
    r = subprocess.run([PIPELINE, "scan"] + files, capture_output=True, text=True, check=True)
    return json.loads(r.stdout)


def indexed_segments(store):
    """(channel, start, end) of every indexed segment, as recvault-tool lists them."""
    r = subprocess.run([RECVAULT_TOOL, "list", os.path.join(store, RECORD_FOLDER)],
                       capture_output=True, text=True)
    return [tuple(line.split()[:3]) for line in r.stdout.split("\n") if line.strip()]


def indexed_files(store):
    """The indexed segments as "chNN/DATE/FILE" (the last three parts of each path)."""
    r = subprocess.run([RECVAULT_TOOL, "list", os.path.join(store, RECORD_FOLDER)],
                       capture_output=True, text=True)
    out = set()
    for line in r.stdout.split("\n"):
        parts = line.split(None, 5)
        if len(parts) == 6:
            out.add("/".join(parts[5].strip().split("/")[-3:]))
    return out


def segment_name(path):
    return "/".join(path.split("/")[-3:])


def iso_seconds(text):
    """Seconds since 1970 of "2026-12-24T02:25:49.480Z"."""
    whole, _, frac = text.rstrip("Z").partition(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) + float("0." + (frac or "0"))


def verify_store(store):
    r = subprocess.run([RECVAULT_TOOL, "verify", os.path.join(store, RECORD_FOLDER)],
                       capture_output=True, text=True)
    return r.returncode == 0, (r.stdout + r.stderr).strip()


def check_store(check, store, label=""):
    """Every segment of the store opens in ffprobe and recvault-tool verify is clean;
    label (e.g. "drive C: ") goes in front of both check lines."""
    segs = store_segments(store)
    bad = [s for s in segs if not ffprobe_ok(s)]
    check.that(segs and not bad, "%s%d segments, all open in ffprobe %s" % (label, len(segs), bad))
    ok, text = verify_store(store)
    check.that(ok, "%srecvault-tool verify: %s" % (label, (text.splitlines() or [""])[0]))


def reopen_store(store):
    r = subprocess.run([PIPELINE, "reopen", store], capture_output=True, text=True)
    return r.returncode == 0, r.stderr.strip()


def remove(path):
    shutil.rmtree(path, ignore_errors=True)


class Check:
    """Collects failed conditions; exit() ends the script with 1 if any failed."""

    def __init__(self, name):
        self.name = name
        self.failures = []

    def that(self, ok, what):
        print("%s %s" % ("ok  " if ok else "FAIL", what), flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    def exit(self):
        if self.failures:
            print("%s: %d check(s) failed" % (self.name, len(self.failures)))
            sys.exit(1)
        print("%s: passed" % self.name)
        sys.exit(0)


# --- The whole recorder (SandpiperNVR) ---------------------------------------

NVR = os.path.join(BUILD, "bin", "SandpiperNVR")
NETNS_FLAG = "BENCH_IN_NETNS"
CONNECTED = "connected. -  OnCameraConnectResult()"
DISCONNECTED = "disconnected. -  OnCameraCloseSession()"


def isolate():
    """Runs the calling script again inside a user and network namespace of its own
    with only loopback up; the whole recorder sends UPnP searches, and they must
    never leave this machine. Returns in the inner run, never in the outer one."""
    if os.environ.get(NETNS_FLAG) == "1":
        return
    if not os.access(NVR, os.X_OK):
        sys.exit("%s missing: cmake --preset bench && cmake --build --preset bench -j4" % NVR)
    env = dict(os.environ)
    env[NETNS_FLAG] = "1"
    cmd = ["unshare", "-rn", "--", "/bin/sh", "-c", 'ip link set lo up && exec "$0" "$@"',
           sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    sys.exit(subprocess.run(cmd, env=env).returncode)


def own_netns():
    return os.readlink("/proc/self/ns/net")


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def device_xml(urls):
    items = []
    for i, url in enumerate(urls):
        items.append(
            "<device><ChNo>%d</ChNo><CamName>cam%02d</CamName><CamAddr>%s</CamAddr>"
            "<CamMacAddress>00:00:00:00:00:%02X</CamMacAddress><CamPort>80</CamPort>"
            "<CamDesc>bench</CamDesc><CamManufacture>ZEB</CamManufacture>"
            "<CamModel>ZN-D6441</CamModel><CamVideoType>ST_H264</CamVideoType>"
            "<CamProtocol>TRANSFER_RTPTCP</CamProtocol><UserID></UserID><UserPW></UserPW>"
            "</device>" % (i + 1, i + 1, xml_text(url), i + 1))
    return '<?xml version="1.0" encoding="UTF-8"?>\n<devices>%s</devices>\n' % "".join(items)


def schedule_xml(n):
    week = "".join("<%s>%s</%s>" % (d, "1" * 24, d)
                   for d in ("Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"))
    items = "".join("<schedule><ChNo>%d</ChNo><CamName>cam%02d</CamName>%s</schedule>"
                    % (i + 1, i + 1, week) for i in range(n))
    return '<?xml version="1.0" encoding="UTF-8"?>\n<schedules>%s</schedules>\n' % items


STORAGE_XML = ('<?xml version="1.0" encoding="utf-8"?>\r\n<storages>\r\n  <storage>\r\n'
               '    <DrvName>C</DrvName>\r\n    <DrvEn>1</DrvEn>\r\n    <DrvRes>50</DrvRes>\r\n'
               '    <DrvDesc/>\r\n  </storage>\r\n</storages>\r\n')


def write_file(path, text, mode=None):
    with open(path, "w") as f:
        if mode is not None:
            os.fchmod(f.fileno(), mode)
        f.write(text)


def free_port():
    """A loopback TCP port nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


RELAY_REALM = "ZEB NVR"


def write_htdigest(path, users):
    """An htdigest file (user:realm:md5(user:realm:password)), mode 0600, of the
    {user: password} given, in the live relay's realm."""
    lines = "".join("%s:%s:%s\n" % (u, RELAY_REALM, hashlib.md5(
        ("%s:%s:%s" % (u, RELAY_REALM, p)).encode()).hexdigest()) for u, p in users.items())
    write_file(path, lines, 0o600)


def system_xml(remote_port=None, web_port=None):
    """The default system.xml with the live relay's port (RemotePort) and the web
    server's (WebPort) set where given."""
    with open(os.path.join(ROOT, "web", "xml", "system.xml")) as f:
        text = f.read()
    for tag, port in (("RemotePort", remote_port), ("WebPort", web_port)):
        if port is not None:
            start = text.index("<%s>" % tag) + len(tag) + 2
            text = text[:start] + str(port) + text[text.index("</%s>" % tag):]
    return text


def wait_http(port, seconds):
    """True once the web server on the port answers /api/session within seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/api/session" % port, timeout=2) as r:
                if r.status == 200:
                    return True
        except OSError:
            pass
        time.sleep(0.5)
    return False


class Nvr:
    """SandpiperNVR on a home of its own: N channels on the given URLs over TCP,
    continuous 24x7, drive C (below the configuration root) as the only drive.
    The store is `self.store` (its "ZEB NVR Record" folder is the recordings).
    With remote_port, system.xml sets the live relay's port (RemotePort) and
    relay_users ({user: password}) are its users file; with web_port, the web
    server's port (WebPort)."""

    def __init__(self, home, urls, motion=0, env=None, remote_port=None, relay_users=None,
                 web_port=None):
        self.home = home
        self.urls = urls
        self.proc = None
        self.lines = []  # (unix time, line) of the recorder's output, all runs
        self.seen = {}   # pid -> (cpu s, peak RSS kB) of its companions
        self._reader = None
        self._sampler = None
        self._stop = threading.Event()
        data = os.path.join(home, ".local", "share")
        self.store = os.path.join(data, "ZEB NVR")
        xml = os.path.join(self.store, "Web", "xml")
        os.makedirs(xml, exist_ok=True)
        os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
        os.chmod(self.store, 0o700)
        write_file(os.path.join(xml, "device.xml"), device_xml(urls))
        write_file(os.path.join(xml, "schedule.xml"), schedule_xml(len(urls)))
        write_file(os.path.join(xml, "storage.xml"), STORAGE_XML)
        write_file(os.path.join(self.store, "camlink.ini"),
                   "[motion]\nenabled=%d\n" % (1 if motion else 0))
        self.remote_port = remote_port
        self.web_port = web_port
        if remote_port is not None or web_port is not None:
            write_file(os.path.join(xml, "system.xml"), system_xml(remote_port, web_port))
        if relay_users:
            relay = os.path.join(self.store, "StreamRelay")
            os.makedirs(relay, mode=0o700, exist_ok=True)
            write_htdigest(os.path.join(relay, "users"), relay_users)
        self.env = dict(env or os.environ, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"),
                        XDG_DATA_HOME="", DISPLAY="", WAYLAND_DISPLAY="")
        self.log_path = os.path.join(home, "nvr.log")

    def start(self):
        self.started = time.time()
        self.proc = subprocess.Popen([NVR], cwd=self.home, env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self._stop.clear()
        self._reader = threading.Thread(target=self._read, args=(self.proc,), daemon=True)
        self._reader.start()
        self._sampler = threading.Thread(target=self._sample, daemon=True)
        self._sampler.start()

    def _read(self, proc):
        with open(self.log_path, "a") as log:
            for line in proc.stdout:
                now = time.time()
                self.lines.append((now, line.rstrip("\n")))
                log.write("%.3f %s" % (now, line))

    def companions(self):
        """Pids of the programs the recorder started: processes of this network
        namespace running one of the build's programs, other than the recorder and
        the bench's own tools."""
        net = own_netns()
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit() or self.proc is None or int(name) == self.proc.pid:
                continue
            try:
                if os.readlink("/proc/%s/ns/net" % name) != net:
                    continue
                exe = os.readlink("/proc/%s/exe" % name)
            except OSError:
                continue
            if os.path.dirname(exe) == os.path.dirname(NVR) and exe not in (PIPELINE,
                                                                            RECVAULT_TOOL):
                found.append(int(name))
        return found

    def companion(self, program):
        """The pid of the running companion of that program name, or None."""
        for pid in self.companions():
            try:
                if os.path.basename(os.readlink("/proc/%d/exe" % pid)) == program:
                    return pid
            except OSError:
                pass
        return None

    def _sample(self):
        tick = os.sysconf("SC_CLK_TCK")
        while not self._stop.wait(0.5):
            for pid in self.companions():
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    cpu = (int(fields[11]) + int(fields[12])) / tick
                    hwm = status_kb(pid, "VmHWM") or 0
                except (OSError, IndexError, ValueError):
                    continue
                self.seen[pid] = (cpu, max(hwm, self.seen.get(pid, (0, 0))[1]))

    def connected(self, n=None):
        """Channels (1-based) that logged a connect in this run."""
        chans = set()
        for t, line in self.lines:
            if t >= self.started and CONNECTED in line:
                chans.add(int(line.split("[", 1)[1].split("]", 1)[0]))
        return chans

    def wait_connected(self, n, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and len(self.connected()) < n:
            if self.proc.poll() is not None:
                break
            time.sleep(0.2)
        return len(self.connected()) >= n

    def start_serving(self, timeout=60):
        """Starts the recorder and waits for every channel and, with a web port, for the
        web server to answer; exits the script with the reason when either does not."""
        self.start()
        if not self.wait_connected(len(self.urls), timeout):
            sys.exit("SandpiperNVR: %d of %d channels connected in %d s, log %s"
                     % (len(self.connected()), len(self.urls), timeout, self.log_path))
        if self.web_port and not wait_http(self.web_port, 20):
            sys.exit("the web server does not answer on port %d" % self.web_port)

    def events(self, marker):
        """(unix time, channel) of every output line holding the marker."""
        out = []
        for t, line in self.lines:
            if marker in line:
                try:
                    out.append((t, int(line.split("[", 1)[1].split("]", 1)[0])))
                except (IndexError, ValueError):
                    pass
        return out

    def _end(self, sig, timeout):
        self.proc.send_signal(sig)
        rc, cpu, rss = wait_measured(self.proc, timeout)
        self._stop.set()
        self._sampler.join()
        self._reader.join(5)
        return rc, cpu, rss

    def stop(self, timeout=60):
        """SIGTERM (the exit without confirmation); then ends any companion left.
        Returns (exit code or None, CPU s, peak RSS kB) of the recorder alone."""
        rc, cpu, rss = self._end(signal.SIGTERM, timeout)
        self.end_companions()
        return rc, cpu, rss

    def kill(self):
        """SIGKILL, the companions are left running (as after a crash)."""
        return self._end(signal.SIGKILL, 10)

    def end_companions(self):
        for pid in self.companions():
            for sig, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
                try:
                    os.kill(pid, sig)
                except OSError:
                    break
                deadline = time.monotonic() + wait
                while time.monotonic() < deadline and os.path.exists("/proc/%d" % pid):
                    try:
                        os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        pass
                    time.sleep(0.05)
                if not os.path.exists("/proc/%d" % pid):
                    break

    def companion_usage(self):
        """CPU s (summed) and peak RSS kB (summed) of the companions seen."""
        return (sum(c for c, _ in self.seen.values()), sum(r for _, r in self.seen.values()))

    def close(self):
        """Ends whatever still runs (for finally blocks)."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._stop.set()
        self.end_companions()


def decode_clean(path):
    """Every frame of the file decodes without an error message."""
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "2", "-i", path,
                        "-f", "null", "-"], capture_output=True, text=True)
    return r.returncode == 0 and not r.stderr.strip()


def reordered(path):
    """Some video packet of the file has pts != dts (B-frames kept in the container)."""
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                        "packet=pts,dts", "-of", "csv=p=0", path], capture_output=True, text=True)
    return any(len(set(line.split(",")[:2])) == 2 for line in r.stdout.split())


def decode_figures(paths, jobs=4):
    """Segments that decode in full without an error, and those with pts != dts."""
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        clean = list(pool.map(decode_clean, paths))
        order = list(pool.map(reordered, paths))
    return {"decoded": sum(clean), "reordered": sum(order)}
