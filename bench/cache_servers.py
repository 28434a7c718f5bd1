"""The servers a realm may put in front of its patch tree, beside nginx
(tests/e2e/nginx.py), each started as a child process on a free loopback
port and stopped afterwards: Debian's varnish as a cache in front of a
backend port, and Debian's lighttpd serving a folder. Each keeps an access
log of what it sent where it can, read back as (status, body bytes)."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

from nginx import free_port


def wait_listening(port, proc, name):
    deadline = time.time() + 20
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{name} ended at start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    proc.terminate()
    raise RuntimeError(f"{name} did not start")


class Daemon:
    """A server program in the foreground on `self.port`, with a private
    working folder `self.dir`; stopped on leaving a `with` block."""

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Varnish(Daemon):
    """varnishd in the foreground with its default rules, caching in memory
    what `backend_port` serves; its working folder is private to this run."""

    def __init__(self, backend_port, memory="512m"):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="yd-varnish-")
        # -j none: no jail, so that a run as root needs no varnish user's folders.
        self.proc = subprocess.Popen(["/usr/sbin/varnishd", "-F", "-j", "none", "-a", f"127.0.0.1:{self.port}",
                                      "-b", f"127.0.0.1:{backend_port}", "-n", self.dir, "-s", f"malloc,{memory}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port, self.proc, "varnishd")


class Lighttpd(Daemon):
    """lighttpd serving `root`, logging each request's status and body bytes
    into `log`; lighttpd holds its log lines back, so read it once stopped."""

    def __init__(self, root, log):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="yd-lighttpd-")
        self.log = log
        conf = os.path.join(self.dir, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write(f'''server.document-root = "{os.path.abspath(root)}"
server.bind = "127.0.0.1"
server.port = {self.port}
server.errorlog = "{self.dir}/error.log"
server.modules += ("mod_accesslog")
accesslog.filename = "{self.log}"
accesslog.format = "\\"%r\\" %>s %b"
''')
        self.proc = subprocess.Popen(["/usr/sbin/lighttpd", "-D", "-f", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port, self.proc, "lighttpd")


def logged(log, seen=0, prefix="/"):
    """(requests, body bytes, statuses) logged after the first `seen` lines for
    paths under prefix, and the number of lines now; for nginx's log (ours:
    request, status, bytes after it) and lighttpd's alike."""
    if not os.path.exists(log):
        return 0, 0, {}, 0
    with open(log) as f:
        lines = f.readlines()
    count, total, statuses = 0, 0, {}
    for line in lines[seen:]:
        parts = line.split('"')
        if len(parts) < 3 or len(parts[1].split(" ")) < 2 or not parts[1].split(" ")[1].startswith(prefix):
            continue
        status, sent = parts[2].split()[:2]
        count += 1
        total += int(sent) if sent.isdigit() else 0
        statuses[status] = statuses.get(status, 0) + 1
    return count, total, statuses, len(lines)
