#!/usr/bin/python3
"""HTTPS servers on this machine's side for the Windows test programs that run under wine.

    host_tls_fixture.py start <state folder> <folder to serve>
    host_tls_fixture.py stop <state folder>
    host_tls_fixture.py check-host <state folder>

Why on this side: a test server inside the Windows test program would need wine's Schannel to
act as a TLS server, which it cannot do; the users' program is only ever a client. Windows
trusts a CA through its certificate store, not through a program's setting (Qt's Schannel
back-end does not offer Settings::extra_ca_certificates to Windows' chain check), so `start`
puts a CA into the root store of the tests' own wine prefix ($WINEPREFIX, which
scripts/test_windows.sh sets for its CTest run), and nowhere else: this machine's own store is
never touched, and no root is needed. The CA and the certificates are made afresh in the state
folder at every start, so that a trust left behind by a run that was killed names a key that
is gone by the next start. `start` then starts, on 127.0.0.1, in the background:

    trusted    a certificate signed by that CA: the one to trust
    untrusted  a certificate signed by nobody: must be refused

Each serves the files of the folder (GET only, HTTP/1.1, keep-alive, with Content-Length). The
trusted one also answers, under /until-close/<how>/<file>, with the file as a body that has
neither a length nor chunks and so ends with the connection; <how> is how the server ends it:

    notify       its TLS close_notify, then the TCP close at once
    cut          the TCP close with no close_notify (as an attacker or a broken network would)
    cut-half     only the first half of the file, then the TCP close with no close_notify
    notify-wait  its close_notify, then it waits for the client's before it closes

It writes <state folder>/servers.txt, which the test programs read: a line "trusted <base URL>"
and one "untrusted <base URL>", or one line "skip <why>" where it cannot run (not Linux, no
openssl or wine, no WINEPREFIX); then it exits 0 and the tests skip saying why.

The CA leaves the prefix's store again whatever happens: `stop` (the CTest clean-up) ends the
servers and takes it out; a failed `start` takes it out before it returns; and the servers end
on their own after LIFETIME seconds and take it out themselves. A server's pid is signalled only
once it is known to be that server's (its start time and command line), through a pidfd.

`check-host` compares this machine's certificate store with what `start` found before it did
anything, and fails when it changed.
"""

import contextlib
import hashlib
import http.server
import os
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import traceback

# Longer than a Windows test program may run under CTest (its time limit is 900 s).
LIFETIME = 30 * 60
READY_WAIT = 20
# How long the notify-wait route waits for the client's close_notify: far beyond any test's own
# wait, so that a client that never sends it is seen waiting, not served.
CLIENT_CLOSE_WAIT = 120
ROOT_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\SystemCertificates\Root\Certificates"
# This machine's certificate store, which nothing here may change.
HOST_STORE_FOLDERS = ("/etc/ssl/certs", "/usr/local/share/ca-certificates")
HOST_STORE_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
HOST_SNAPSHOT = "host_store_before.txt"
SKIP = 77  # check-host's exit status when there is nothing to compare


def path_in(state, name):
    return os.path.join(state, name)


def write_file(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def write_state(state, lines):
    write_file(path_in(state, "servers.txt"), "".join(line + "\n" for line in lines))


def remove_files(state, names):
    for name in names:
        with contextlib.suppress(FileNotFoundError):
            os.remove(path_in(state, name))


# --- this machine's store, looked at only ---------------------------------------------------

def host_store_snapshot():
    lines = []
    for folder in HOST_STORE_FOLDERS:
        if not os.path.isdir(folder):
            lines.append("%s: no folder" % folder)
            continue
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(root, d))]):
                path = os.path.join(root, name)
                link = os.readlink(path) if os.path.islink(path) else ""
                lines.append("%s -> %s" % (path, link) if link else path)
    try:
        with open(HOST_STORE_BUNDLE, "rb") as f:
            lines.append("%s sha256 %s" % (HOST_STORE_BUNDLE, hashlib.sha256(f.read()).hexdigest()))
    except FileNotFoundError:
        lines.append("%s: none" % HOST_STORE_BUNDLE)
    return "".join(line + "\n" for line in lines)


def check_host(state):
    try:
        with open(path_in(state, HOST_SNAPSHOT)) as f:
            before = f.read()
    except FileNotFoundError:
        print("nothing to compare: the HTTPS servers' start did not run or did not get that far")
        return SKIP
    after = host_store_snapshot()
    if before == after:
        print("this machine's certificate store is as it was before the HTTPS servers started")
        return 0
    import difflib
    sys.stderr.write("this machine's certificate store changed while the HTTPS servers ran:\n")
    sys.stderr.writelines(difflib.unified_diff(before.splitlines(True), after.splitlines(True),
                                               "before", "after"))
    return 1


# --- the wine prefix's root store -----------------------------------------------------------

def wine_command():
    return os.environ.get("WINE") or "wine"


def run_in_prefix(prefix, arguments):
    # Qt's variables and WINEPATH mean nothing to regedit.
    env = {k: v for k, v in os.environ.items() if not k.startswith("QT_") and k != "WINEPATH"}
    env["WINEPREFIX"] = prefix
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env.pop("DISPLAY", None)
    return subprocess.run([wine_command()] + arguments, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)


def der_of(pem_path):
    with open(pem_path) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


def root_key_of(der):
    return ROOT_KEY + "\\" + hashlib.sha1(der).hexdigest().upper()


def registry_file(path, lines):
    # regedit reads UTF-16 files with a BOM, in the format Windows' own regedit writes.
    text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n"
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


def regedit(prefix, state, name, lines):
    path = path_in(state, name)
    registry_file(path, lines)
    result = run_in_prefix(prefix, ["regedit", "/S", path])
    if result.returncode != 0:
        raise RuntimeError("wine regedit %s failed (%d): %s" % (name, result.returncode,
                                                                result.stdout.decode(errors="replace")))


def key_present(prefix, key):
    return run_in_prefix(prefix, ["reg", "query", key]).returncode == 0


def trust_in_prefix(state, ca_pem):
    """Puts the CA into the prefix's root store as Windows keeps it: the certificate's
    serialized property CERT_CERT_PROP_ID (0x20) under a key named by its SHA-1."""
    der = der_of(ca_pem)
    key = root_key_of(der)
    blob = (0x20).to_bytes(4, "little") + (1).to_bytes(4, "little") + \
        len(der).to_bytes(4, "little") + der
    prefix = os.environ["WINEPREFIX"]
    # Recorded first: whatever happens next, stop knows what to take out, and from where.
    write_file(path_in(state, "trusted_key.txt"), prefix + "\n" + key + "\n")
    regedit(prefix, state, "trust.reg",
            ["[%s]" % key, '"Blob"=hex:' + ",".join("%02x" % b for b in blob)])
    if not key_present(prefix, key):
        raise RuntimeError("the test CA is not in the wine prefix's root store after regedit")


def untrust_in_prefix(state):
    try:
        with open(path_in(state, "trusted_key.txt")) as f:
            prefix, key = (f.read().split("\n") + ["", ""])[:2]
    except FileNotFoundError:
        return
    if prefix and key:
        regedit(prefix, state, "untrust.reg", ["[-%s]" % key])
        if key_present(prefix, key):
            raise RuntimeError("the test CA is still in the wine prefix's root store: " + key)
    remove_files(state, ["trusted_key.txt", "trust.reg", "untrust.reg"])


# --- certificates ---------------------------------------------------------------------------

def openssl(arguments):
    subprocess.run(["openssl"] + arguments, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def new_key(path):
    openssl(["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-out", path])


SERVER_NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost"


def make_certificates(state):
    """A CA and a server certificate it signs; and a server certificate signed by nobody."""
    ca_key, ca = path_in(state, "ca.key"), path_in(state, "ca.crt")
    new_key(ca_key)
    openssl(["req", "-x509", "-new", "-key", ca_key, "-days", "2", "-subj",
             "/CN=Velmora test CA %d" % os.getpid(), "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", ca])
    key, request, cert = (path_in(state, n) for n in ("trusted.key", "trusted.csr", "trusted.crt"))
    new_key(key)
    openssl(["req", "-new", "-key", key, "-subj", "/CN=127.0.0.1", "-out", request])
    extensions = path_in(state, "trusted.ext")
    write_file(extensions, SERVER_NAMES + "\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n")
    openssl(["x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
             "-days", "2", "-extfile", extensions, "-out", cert])
    untrusted_key, untrusted = path_in(state, "untrusted.key"), path_in(state, "untrusted.crt")
    new_key(untrusted_key)
    openssl(["req", "-x509", "-new", "-key", untrusted_key, "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", SERVER_NAMES, "-out", untrusted])
    return ca, (cert, key), (untrusted, untrusted_key)


CERTIFICATE_FILES = ["ca.key", "ca.crt", "ca.srl", "trusted.key", "trusted.csr", "trusted.crt",
                     "trusted.ext", "untrusted.key", "untrusted.crt"]


# --- the servers ----------------------------------------------------------------------------

class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.server.name, format % args))

    # Files only: no folder listings, no other methods.
    def list_directory(self, path):
        self.send_error(404)
        return None

    def do_GET(self):
        parts = self.path.split("/")
        if self.server.name == "trusted" and len(parts) == 4 and parts[1] == "until-close":
            self.until_close(parts[2], parts[3])
        else:
            super().do_GET()

    def until_close(self, how, name):
        path = os.path.join(self.directory, os.path.basename(name))
        if how not in ("notify", "cut", "cut-half", "notify-wait") or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        if how == "cut-half":
            body = body[:len(body) // 2]
        self.close_connection = True
        self.log_request(200)
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Connection: close\r\n\r\n" + body)
        self.wfile.flush()
        connection = self.connection
        if how in ("cut", "cut-half"):
            # The TCP close alone; socketserver's own shutdown must not add a close_notify.
            socket.socket.shutdown(connection, socket.SHUT_RDWR)
        elif how == "notify":
            connection.settimeout(0)
            with contextlib.suppress(ssl.SSLWantReadError):
                connection.unwrap()  # sends the close_notify, and does not wait for the answer
            socket.socket.shutdown(connection, socket.SHUT_RDWR)
        else:
            connection.settimeout(CLIENT_CLOSE_WAIT)
            began = time.monotonic()
            try:
                connection.unwrap()
                self.log_message("notify-wait: the client's close_notify came after %.3f s",
                                 time.monotonic() - began)
            except (OSError, ssl.SSLError) as e:
                self.log_message("notify-wait: no close_notify from the client (%s) after %.3f s",
                                 e, time.monotonic() - began)
            with contextlib.suppress(OSError):
                socket.socket.shutdown(connection, socket.SHUT_RDWR)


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

    def shutdown_request(self, request):
        with contextlib.suppress(OSError):
            socket.socket.shutdown(request, socket.SHUT_WR)
        self.close_request(request)

    def handle_error(self, request, client_address):
        sys.stderr.write("%s: connection ended: %s\n" % (self.name, sys.exc_info()[1]))


def context_for(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


# --- which process is ours ------------------------------------------------------------------

def process_identity(pid):
    """The start time (field 22 of /proc/<pid>/stat) and command line of a live process, or None
    when there is none by that pid (an ended one that nobody has reaped yet counts as none)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            command = f.read().split(b"\0")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None
    if fields[0] == "Z":
        return None
    # fields[0] is field 3 (the state), so field 22 is fields[19].
    return fields[19], [c.decode(errors="replace") for c in command if c]


def own_identity_line():
    started, command = process_identity(os.getpid())
    return "%d %s %s\n" % (os.getpid(), started, "\0".join(command))


def is_our_server(pid, started, state):
    identity = process_identity(pid)
    if identity is None or identity[0] != started:
        return False
    command = identity[1]
    return (any(os.path.basename(c) == os.path.basename(__file__) for c in command) and
            os.path.realpath(state) in [os.path.realpath(c) for c in command])


def stop_process(pid_file, state):
    """Ends the server named in the pid file, if it is still that server; it takes the CA out
    and its pid file away as it ends."""
    try:
        with open(pid_file) as f:
            pid_text, started = f.read().split()[:2]
        pid = int(pid_text)
    except (FileNotFoundError, ValueError):
        return
    try:
        pidfd = os.pidfd_open(pid)
    except ProcessLookupError:
        pidfd = None
    try:
        # Checked after the pidfd is open: from here on it can only name this very process.
        if pidfd is not None and is_our_server(pid, started, state):
            signal.pidfd_send_signal(pidfd, signal.SIGTERM)
            if not select.select([pidfd], [], [], 10)[0]:
                signal.pidfd_send_signal(pidfd, signal.SIGKILL)
                select.select([pidfd], [], [], 10)
    finally:
        if pidfd is not None:
            os.close(pidfd)
    # A server that ended on its own removed the file; one that was killed could not.
    with contextlib.suppress(FileNotFoundError):
        os.remove(pid_file)


def serve(state, folder):
    """The background process: serves until told to stop or until LIFETIME, then takes the CA
    out of the prefix's store and its pid file away."""
    def stop(signum, frame):
        raise SystemExit(0)

    pid_file = path_in(state, "servers.pid")
    identity = own_identity_line()
    write_file(pid_file, identity)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGALRM, stop)
    signal.alarm(LIFETIME)
    try:
        ca, trusted, untrusted = make_certificates(state)
        trust_in_prefix(state, ca)
        servers = {
            "trusted": Server("trusted", context_for(*trusted), folder),
            "untrusted": Server("untrusted", context_for(*untrusted), folder),
        }
        for server in servers.values():
            threading.Thread(target=server.serve_forever, daemon=True).start()
        write_state(state, ["%s https://127.0.0.1:%d" % (name, server.server_address[1])
                            for name, server in servers.items()])
        while True:
            time.sleep(3600)
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        try:
            untrust_in_prefix(state)
        finally:
            # The tests must not be sent to ports nobody serves any more.
            remove_files(state, CERTIFICATE_FILES + ["servers.txt"])
            with contextlib.suppress(FileNotFoundError):
                with open(pid_file) as f:
                    mine = f.read() == identity
                if mine:
                    os.remove(pid_file)


def why_not_here():
    if not sys.platform.startswith("linux"):
        return "the servers run on the Linux side of a wine run only"
    if not os.environ.get("WINEPREFIX"):
        return ("WINEPREFIX is not set: the test CA goes only into the tests' own wine prefix, "
                "never the default one (scripts/test_windows.sh sets it)")
    if not shutil.which(wine_command()):
        return "wine is not installed (Debian: wine wine64)"
    if not shutil.which("openssl"):
        return "openssl is not installed (Debian: openssl)"
    return None


def start(state, folder):
    os.makedirs(state, exist_ok=True)
    stop_servers(state)
    # Before anything else, so that check-host sees whatever this run might change.
    write_file(path_in(state, HOST_SNAPSHOT), host_store_snapshot())
    why = why_not_here()
    if why:
        write_state(state, ["skip " + why])
        print("HTTPS servers for the Windows tests not started: " + why)
        return 0

    pid = os.fork()
    if pid == 0:
        # Detached from CTest: its own session, and none of CTest's pipes held open.
        os.setsid()
        if os.fork():
            os._exit(0)
        log = os.open(path_in(state, "servers.log"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        os.closerange(3, 1024)
        try:
            serve(state, folder)
        except SystemExit:
            pass
        except BaseException:
            # Into the log, which `start` shows when the servers do not come up.
            traceback.print_exc()
        finally:
            os._exit(0)
    os.waitpid(pid, 0)

    deadline = time.monotonic() + READY_WAIT + 60  # the certificates and regedit come first
    servers = path_in(state, "servers.txt")
    seen = False
    while time.monotonic() < deadline:
        if os.path.exists(servers):
            with open(servers) as f:
                print("HTTPS servers for the Windows tests, their CA trusted in %s:\n%s"
                      % (os.environ["WINEPREFIX"], f.read()), end="")
            return 0
        # The server writes its pid file first thing and removes it as it ends.
        if os.path.exists(path_in(state, "servers.pid")):
            seen = True
        elif seen:
            break
        time.sleep(0.1)
    sys.stderr.write("the HTTPS servers did not start; their log:\n")
    with open(path_in(state, "servers.log")) as f:
        sys.stderr.write(f.read())
    stop_servers(state)
    return 1


def stop_servers(state):
    """Ends the servers of an earlier start (if any) and makes sure the CA is out of the
    prefix's store."""
    stop_process(path_in(state, "servers.pid"), state)
    remove_files(state, ["servers.txt"])
    untrust_in_prefix(state)
    remove_files(state, CERTIFICATE_FILES)


def main(argv):
    if len(argv) == 4 and argv[1] == "start":
        return start(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "stop":
        stop_servers(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "check-host":
        return check_host(argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
