"""Shared parts of the bench scripts: programs, runs measured by wait4, checks."""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.environ.get("BENCH_BUILD", os.path.join(ROOT, "build", "bench"))
PIPELINE = os.path.join(BUILD, "bin", "bench_pipeline")
RECVAULT_TOOL = os.path.join(BUILD, "bin", "recvault-tool")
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


def proc_cpu(pids):
    """CPU seconds used so far by running processes (from /proc/<pid>/stat)."""
    tick = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except OSError:
            pass
    return total


def start_pipeline(store, urls, seconds, motion=0, reconnect_ms=1000, log=None, env=None,
                   progress_ms=0, connect_gap_ms=0):
    cmd = [PIPELINE, "run", "--store", store, "--seconds", str(seconds), "--motion", str(motion),
           "--reconnect-ms", str(reconnect_ms), "--progress-ms", str(progress_ms),
           "--connect-gap-ms", str(connect_gap_ms)] + urls
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=log or subprocess.DEVNULL,
                            text=True, env=env)


def run_pipeline(store, urls, seconds, motion=0, log=None, env=None, connect_gap_ms=0):
    """One measured pipeline run; its JSON report plus the wait4 figures."""
    proc = start_pipeline(store, urls, seconds, motion, log=log, env=env,
                          connect_gap_ms=connect_gap_ms)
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


def verify_store(store):
    r = subprocess.run([RECVAULT_TOOL, "verify", os.path.join(store, RECORD_FOLDER)],
                       capture_output=True, text=True)
    return r.returncode == 0, (r.stdout + r.stderr).strip()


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
