#!/usr/bin/python3
"""HTTPS servers on this machine's side for the Windows test programs that run under wine.

    host_tls_fixture.py start <state folder> <certs folder> <folder to serve>
    host_tls_fixture.py stop <state folder>

Why on this side: a test server inside the Windows test program would need wine's Schannel to
act as a TLS server, which it cannot do; the users' program is only ever a client. And why the
certificate store: Windows trusts a CA through its store, not through a program's setting (Qt's
Schannel back-end does not offer Settings::extra_ca_certificates to Windows' chain check), and
wine fills its store from this machine's CAs when a program starts. So `start`, as root on
Linux only, installs the test CA into the machine's store (/usr/local/share/ca-certificates,
then update-ca-certificates) and starts two servers on 127.0.0.1 in the background:

    trusted    certs/server.crt, signed by the test CA: the one to trust
    untrusted  a certificate made on the spot and signed by nobody: must be refused

Each serves the files of the folder (GET only, HTTP/1.1, keep-alive, with Content-Length).
It writes <state folder>/servers.txt, which the test programs read: a line "trusted <base URL>"
and one "untrusted <base URL>", or one line "skip <why>" where it cannot run (not root, not
Linux, no update-ca-certificates or openssl); then it exits 0 and the tests skip saying why.

The CA leaves the store again whatever happens: `stop` (the CTest clean-up) ends the servers,
which take it out as they end; `stop` takes it out itself if they could not; a failed `start`
takes it out before it returns; and the servers end on their own after LIFETIME seconds, so a
run that was killed leaves nothing behind for long. The CA's file name is unique to the state
folder, so that two builds running at once never take out each other's.
"""

import errno
import fcntl
import hashlib
import http.server
import os
import shutil
import signal
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import traceback

CA_FOLDER = "/usr/local/share/ca-certificates"
# update-ca-certificates rewrites one bundle from every file: two at once would race.
STORE_LOCK = "/run/lock/velmora-test-ca.lock"
# Longer than a Windows test program may run under CTest (its time limit is 900 s).
LIFETIME = 30 * 60
READY_WAIT = 20


def ca_path(state):
    tag = hashlib.sha256(os.path.realpath(state).encode()).hexdigest()[:16]
    return os.path.join(CA_FOLDER, "velmora-test-ca-%s.crt" % tag)


def update_store():
    os.makedirs(os.path.dirname(STORE_LOCK), exist_ok=True)
    with open(STORE_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        subprocess.run(["update-ca-certificates"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def remove_ca(state):
    try:
        os.remove(ca_path(state))
    except FileNotFoundError:
        return
    update_store()


def write_state(state, lines):
    path = os.path.join(state, "servers.txt")
    with open(path + ".tmp", "w") as f:
        f.write("".join(line + "\n" for line in lines))
    os.replace(path + ".tmp", path)


def why_not_here():
    if not sys.platform.startswith("linux"):
        return "the test CA goes into the certificate store only on Linux"
    if os.geteuid() != 0:
        return ("not root: the test CA cannot go into this machine's certificate store, which "
                "is how wine's Schannel trusts it")
    for tool in ("update-ca-certificates", "openssl"):
        if not shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            return "%s is not installed (Debian: ca-certificates, openssl)" % tool
    return None


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.server.name, format % args))

    # Files only: no folder listings, no other methods.
    def list_directory(self, path):
        self.send_error(404)
        return None


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, name, context, folder):
        self.name = name
        self.context = context
        super().__init__(("127.0.0.1", 0),
                         lambda *a: Handler(*a, directory=folder))

    # The handshake happens on the connection's own thread, so that a client that refuses the
    # certificate (or never speaks) cannot hold up the others.
    def get_request(self):
        connection, address = self.socket.accept()
        return self.context.wrap_socket(connection, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        sys.stderr.write("%s: connection ended: %s\n" % (self.name, sys.exc_info()[1]))


def context_for(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def make_untrusted_certificate(state):
    cert = os.path.join(state, "untrusted.crt")
    key = os.path.join(state, "untrusted.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def serve(state, certs, folder):
    """The background process: serves until told to stop or until LIFETIME, then takes the CA
    out of the store."""
    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGALRM, stop)
    signal.alarm(LIFETIME)
    try:
        untrusted_cert, untrusted_key = make_untrusted_certificate(state)
        servers = {
            "trusted": Server("trusted", context_for(os.path.join(certs, "server.crt"),
                                                     os.path.join(certs, "server.key")), folder),
            "untrusted": Server("untrusted", context_for(untrusted_cert, untrusted_key), folder),
        }
        for server in servers.values():
            threading.Thread(target=server.serve_forever, daemon=True).start()
        write_state(state, ["%s https://127.0.0.1:%d" % (name, server.server_address[1])
                            for name, server in servers.items()])
        while True:
            time.sleep(3600)
    finally:
        remove_ca(state)


def start(state, certs, folder):
    os.makedirs(state, exist_ok=True)
    stop_servers(state)
    why = why_not_here()
    if why:
        write_state(state, ["skip " + why])
        print("HTTPS servers for the Windows tests not started: " + why)
        return 0

    shutil.copyfile(os.path.join(certs, "ca.crt"), ca_path(state))
    try:
        update_store()
    except Exception:
        remove_ca(state)
        raise

    pid = os.fork()
    if pid == 0:
        # Detached from CTest: its own session, and none of CTest's pipes held open.
        os.setsid()
        if os.fork():
            os._exit(0)
        log = os.open(os.path.join(state, "servers.log"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        os.closerange(3, 1024)
        with open(os.path.join(state, "servers.pid"), "w") as f:
            f.write("%d\n" % os.getpid())
        try:
            serve(state, certs, folder)
        except SystemExit:
            pass
        except BaseException:
            # Into the log, which `start` shows when the servers do not come up.
            traceback.print_exc()
        finally:
            os._exit(0)
    os.waitpid(pid, 0)

    deadline = time.monotonic() + READY_WAIT
    servers = os.path.join(state, "servers.txt")
    while time.monotonic() < deadline:
        if os.path.exists(servers):
            with open(servers) as f:
                print("HTTPS servers for the Windows tests, the test CA in the store:\n" + f.read(),
                      end="")
            return 0
        time.sleep(0.1)
    sys.stderr.write("the HTTPS servers did not start; their log:\n")
    with open(os.path.join(state, "servers.log")) as f:
        sys.stderr.write(f.read())
    stop_servers(state)
    return 1


def running(pid):
    # An ended process that nobody has reaped yet (a container's first process may never do
    # it) counts as ended.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def stop_servers(state):
    """Ends the servers of an earlier start (if any) and makes sure the CA is out of the store."""
    pid_file = os.path.join(state, "servers.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (FileNotFoundError, ValueError):
        pid = None
    if pid:
        try:
            os.kill(pid, signal.SIGTERM)
            # They take the CA out before they end.
            for _ in range(200):
                if not running(pid):
                    break
                time.sleep(0.05)
            else:
                os.kill(pid, signal.SIGKILL)
        except OSError as e:
            if e.errno != errno.ESRCH:
                raise
        os.remove(pid_file)
    for name in ("servers.txt", "untrusted.key", "untrusted.crt"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass
    if sys.platform.startswith("linux") and os.geteuid() == 0:
        remove_ca(state)


def main(argv):
    if len(argv) == 5 and argv[1] == "start":
        return start(argv[2], argv[3], argv[4])
    if len(argv) == 3 and argv[1] == "stop":
        stop_servers(argv[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
