#!/usr/bin/env python3
"""The catalogue server under load and under hostile clients, side by side with an older build.

    bench/catalogue_load.py [--new BINARY] [--old BINARY | --old-ref REF] [--duration SECONDS]

--new defaults to build/tools/catalogue_server/velmora-catalogue. Without --old, the older
server is built from the git ref --old-ref (default main) in a temporary folder outside the
repository (with ccache when there is one); --old none measures the new server alone.

Measured for each server, each started afresh on a folder of small pictures plus one 200 MB one:
  - requests/s and p99 with wrk at 1, 50 and 400 connections (known code, picture, unknown code);
  - peak resident memory while 10 clients download the 200 MB picture, and while 4 clients
    POST 500 MB each, with the p99 of a small API request (wrk, one connection) meanwhile;
  - 500 slowloris connections (headers a line a second): p99 of normal requests meanwhile, and
    how many slow connections are still open after 14 s;
  - 10,000 idle connections: how many were taken, the server's memory and open descriptors, and
    whether a fresh request is answered, at once and after the idle time-out.
Needs wrk (Debian: wrk) and curl. Traffic stays on 127.0.0.1. Runs take a few minutes.
"""

import argparse
import http.client
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KNOWN = "/api.php?juego=SLUS_200.62"
PICTURE = "/art/SLUS_200.62_COV.jpg"
UNKNOWN = "/api.php?juego=SLES_999.99"
BIG = "/art/SLUS_999.00_BIG.png"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_folder(root):
    art = os.path.join(root, "art")
    os.makedirs(art)
    for name in ("SLUS_200.62_COV.jpg", "SLUS_200.62_BG.png", "SLUS_200.62_LAB.jpg"):
        with open(os.path.join(art, name), "wb") as f:
            f.write(os.urandom(64 * 1024))
    for g in range(2000):  # a folder of some size: 2,000 other pictures
        with open(os.path.join(art, "SLES_%03d.%02d_COV.jpg" % (g // 100, g % 100)), "wb") as f:
            f.write(b"x")
    with open(os.path.join(art, "SLUS_999.00_BIG.png"), "wb") as f:
        f.truncate(200 * 1024 * 1024)
    return art


class Server:
    def __init__(self, binary, folder):
        self.port = free_port()
        self.proc = subprocess.Popen([binary, folder, "--port", str(self.port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("server did not start: " + binary)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def picture_url(self, path):
        """The address a picture is served at now: pictures carry their version in the path,
        and the plain address only redirects there."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", path)
            answer = conn.getresponse()
            answer.read()
            location = answer.getheader("Location")
        finally:
            conn.close()
        if answer.status in (301, 302, 307, 308) and location:
            return location if location.startswith("http") else self.url(location)
        return self.url(path)

    def rss_mb(self):
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return 0.0

    def open_fds(self):
        try:
            return len(os.listdir("/proc/%d/fd" % self.proc.pid))
        except OSError:
            return -1

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class PeakMemory:
    """Samples a server's resident memory every 20 ms while in use."""

    def __init__(self, server):
        self.server, self.peak, self.running = server, 0.0, True
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while self.running:
            self.peak = max(self.peak, self.server.rss_mb())
            time.sleep(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()


def wrk(url, connections, duration):
    threads = min(2, connections)
    out = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % duration,
                          "--timeout", "5s", "--latency", url],
                         capture_output=True, text=True).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p99 = re.search(r"\s99%\s+([\d.]+)(us|ms|s)\b", out)
    errors = re.search(r"Socket errors: (.*)", out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    total = re.search(r"(\d+) requests in", out)
    ms = None
    if p99 and total and int(total.group(1)) > 0:
        ms = float(p99.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[p99.group(2)]
    return {
        "rps": float(rps.group(1)) if rps else 0.0,
        "p99_ms": ms,
        "requests": int(total.group(1)) if total else 0,
        "errors": errors.group(1).strip() if errors else "",
        "non2xx": int(non2xx.group(1)) if non2xx else 0,
    }


def fmt_ms(ms):
    return "none answered" if ms is None else ("%.2f" % ms if ms < 10 else "%.0f" % ms)


def throughput(server, duration, rows, label):
    for url, name in ((server.url(KNOWN), "known code"),
                      (server.picture_url(PICTURE), "picture 64 KB"),
                      (server.url(UNKNOWN), "unknown")):
        for c in (1, 50, 400):
            r = wrk(url, c, duration)
            note = r["errors"] or ""
            if r["non2xx"]:
                note += (" " if note else "") + "%d non-2xx" % r["non2xx"]
            rows.append((label, name, c, "%.0f" % r["rps"], fmt_ms(r["p99_ms"]), note))


def big_downloads(server, duration):
    big = server.picture_url(BIG)
    with PeakMemory(server) as mem:
        curls = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--limit-rate", "25M",
                                   "-m", "60", "-w", "%{http_code} %{size_download}",
                                   big], stdout=subprocess.PIPE, text=True)
                 for _ in range(10)]
        time.sleep(1)
        small = wrk(server.url(KNOWN), 1, duration)
        results = [c.communicate()[0] for c in curls]
    whole = sum(1 for r in results if r == "200 %d" % (200 * 1024 * 1024))
    return mem.peak, small["p99_ms"], "%d of 10 whole" % whole


def post_bodies(server, duration):
    head = ("POST /api.php HTTP/1.1\r\nHost: h\r\nContent-Length: %d\r\n\r\n"
            % (500 * 1024 * 1024)).encode()
    answers = []

    def client():
        start = time.time()
        s = socket.create_connection(("127.0.0.1", server.port), 10)
        s.sendall(head)
        chunk = bytes(1024 * 1024)
        sent, status = 0, "no answer"
        s.setblocking(False)
        try:
            while sent < 500 * 1024 * 1024 and time.time() - start < 60:
                try:
                    got = s.recv(4096)
                    status = got.split(b" ")[1].decode() if got else "closed"
                    break
                except BlockingIOError:
                    pass
                try:
                    sent += s.send(chunk)
                except BlockingIOError:
                    time.sleep(0.001)
        except OSError as e:
            status = "ended (%s)" % e.__class__.__name__
        if status == "no answer":  # all sent: wait for the answer
            s.setblocking(True)
            s.settimeout(30)
            try:
                got = s.recv(4096)
                status = got.split(b" ")[1].decode() if got else "closed"
            except OSError as e:
                status = "ended (%s)" % e.__class__.__name__
        answers.append((status, time.time() - start, sent))
        s.close()

    with PeakMemory(server) as mem:
        threads = [threading.Thread(target=client) for _ in range(4)]
        for t in threads:
            t.start()
        time.sleep(0.2)
        small = wrk(server.url(KNOWN), 1, duration)
        for t in threads:
            t.join()
    statuses = sorted(set(a[0] for a in answers))
    slowest = max(a[1] for a in answers)
    sent_mb = max(a[2] for a in answers) / 1024 / 1024
    return mem.peak, small["p99_ms"], "%s in %.2f s (%.0f MB sent at most)" % (
        "/".join(statuses), slowest, sent_mb)


def slowloris(server, duration, count=500, hold=14):
    socks = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", server.port), 5)
            s.sendall(b"GET " + KNOWN.encode() + b" HTTP/1.1\r\nHost: h\r\n")
            socks.append(s)
        except OSError:
            pass
    stop = threading.Event()

    def trickle():
        while not stop.is_set():
            for s in list(socks):
                try:
                    s.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    socks.remove(s)
                    s.close()
            stop.wait(1)

    t = threading.Thread(target=trickle, daemon=True)
    start = time.time()
    t.start()
    time.sleep(1)
    small = wrk(server.url(KNOWN), 1, duration)
    time.sleep(max(0, hold - (time.time() - start)))
    stop.set()
    t.join()
    still = 0
    for s in socks:
        try:
            s.setblocking(False)
            if s.recv(1, socket.MSG_PEEK) == b"":
                continue
        except BlockingIOError:
            still += 1
            continue
        except OSError:
            continue
    for s in socks:
        s.close()
    return small["p99_ms"], small["requests"], "%d of %d still open after %d s" % (still, count,
                                                                                   hold)


def one_request_ms(server, timeout=5):
    start = time.time()
    try:
        s = socket.create_connection(("127.0.0.1", server.port), timeout)
        s.settimeout(timeout)
        s.sendall(b"GET " + KNOWN.encode() + b" HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
        got = s.recv(64)
        s.close()
        if got.startswith(b"HTTP/1.1 200"):
            return "%.1f ms" % ((time.time() - start) * 1000)
        return "answered %r" % got[:12]
    except OSError as e:
        return "no answer in %d s (%s)" % (timeout, e.__class__.__name__)


def idle_flood(server, count=10000, idle_wait=18):
    socks, refused = [], 0
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", server.port))
        except BlockingIOError:
            pass
        except OSError:
            refused += 1
            s.close()
            continue
        socks.append(s)
    time.sleep(3)

    def open_count():
        n = 0
        for s in socks:
            try:
                if s.recv(1, socket.MSG_PEEK) == b"":
                    continue
            except BlockingIOError:
                n += 1
            except OSError:
                pass
        return n

    at_once = open_count()
    rss, fds = server.rss_mb(), server.open_fds()
    fresh = one_request_ms(server)
    time.sleep(idle_wait)
    later = open_count()
    fresh_later = one_request_ms(server)
    for s in socks:
        s.close()
    return ("%d open on the client side (%d refused); server: %.0f MB, %d descriptors; fresh "
            "request: %s" % (at_once, refused, rss, fds, fresh),
            "after %d s: %d still open; fresh request: %s" % (idle_wait, later, fresh_later))


def build_old(ref):
    work = os.path.join(tempfile.gettempdir(), "velmora-catalogue-" + re.sub(r"\W", "_", ref))
    binary = os.path.join(work, "build", "tools", "catalogue_server", "velmora-catalogue")
    if os.path.exists(binary):
        return binary
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)
    archive = subprocess.run(["git", "-C", REPO, "archive", ref], capture_output=True,
                             check=True).stdout
    subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    env = dict(os.environ)
    configure = ["cmake", "-S", src, "-B", os.path.join(work, "build"), "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=Release", "-DVELMORA_BUILD_TESTS=OFF"]
    if shutil.which("ccache"):
        configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        env.setdefault("CCACHE_BASEDIR", work)
    subprocess.run(configure, check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", os.path.join(work, "build"), "--parallel", "2",
                    "--target", "velmora-catalogue"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    return binary


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--new", default=os.path.join(REPO, "build", "tools", "catalogue_server",
                                                      "velmora-catalogue"))
    parser.add_argument("--old", help="an older server binary, or 'none'")
    parser.add_argument("--old-ref", default="main")
    parser.add_argument("--duration", type=int, default=5, help="seconds of each wrk run")
    phases = ("throughput", "big", "post", "slowloris", "idle")
    parser.add_argument("--only", action="append", choices=phases,
                        help="run only this part (may be repeated)")
    args = parser.parse_args()
    run = set(args.only or phases)
    for tool in ("wrk", "curl"):
        if not shutil.which(tool):
            sys.exit("needs %s (Debian: apt-get install %s)" % (tool, tool))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    servers = [("new", args.new)]
    if args.old != "none":
        servers.insert(0, ("old", args.old or build_old(args.old_ref)))

    with tempfile.TemporaryDirectory() as root:
        folder = make_folder(root)
        rows, hostile = [], []
        print("load average at the start: %.1f" % os.getloadavg()[0], file=sys.stderr)
        for label, binary in servers:
            print("measuring the %s server (%s)" % (label, binary), file=sys.stderr)
            if "throughput" in run:
                s = Server(binary, folder)
                throughput(s, args.duration, rows, label)
                s.stop()
            if "big" in run:
                s = Server(binary, folder)
                peak, p99, note = big_downloads(s, args.duration)
                hostile.append((label, "10 clients × 200 MB picture", "%.0f MB" % peak,
                                fmt_ms(p99), note))
                s.stop()
            if "post" in run:
                s = Server(binary, folder)
                peak, p99, note = post_bodies(s, args.duration)
                hostile.append((label, "4 POSTs of 500 MB", "%.0f MB" % peak, fmt_ms(p99), note))
                s.stop()
            if "slowloris" in run:
                s = Server(binary, folder)
                with PeakMemory(s) as mem:
                    p99, done, note = slowloris(s, args.duration)
                hostile.append((label, "500 slowloris connections", "%.0f MB" % mem.peak,
                                fmt_ms(p99), "%d requests answered; %s" % (done, note)))
                s.stop()
            if "idle" in run:
                s = Server(binary, folder)
                with PeakMemory(s) as mem:
                    first, later = idle_flood(s)
                hostile.append((label, "10,000 idle connections", "%.0f MB" % mem.peak, "—",
                                first + "; " + later))
                s.stop()

    print("Load average of the machine at the end: %.1f %.1f %.1f (%d processors)" %
          (os.getloadavg() + (os.cpu_count(),)))
    print()
    print("| server | request | connections | requests/s | p99 ms | errors |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %d | %s | %s | %s |" % r)
    print()
    print("| server | load | peak resident | p99 ms of a small request meanwhile | outcome |")
    print("|---|---|---|---|---|")
    for r in hostile:
        print("| %s | %s | %s | %s | %s |" % r)


if __name__ == "__main__":
    main()
