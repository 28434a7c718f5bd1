"""Debian's nginx serving a folder on a free loopback port, for end-to-end
tests and benchmarks; started as a child process and stopped afterwards."""
import grp
import os
import pwd
import socket
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def worker_user():
    """Started by root, nginx runs its workers as "nobody", who cannot read a
    tree under a private folder such as /root: they run as the user who
    started it instead. Other users' workers are theirs anyway."""
    if os.geteuid() != 0:
        return ""
    return f"user {pwd.getpwuid(os.geteuid()).pw_name} {grp.getgrgid(os.getegid()).gr_name};"


class Nginx:
    def __init__(self, root, port=None, limit_conn=None, limit_rate=None, tls=None, http2=True, server_extra=""):
        """limit_conn: how many requests one address may have under way at
        once under /tpr/; any more are answered 503, as a shared host does.
        limit_rate: the bytes a second of each answer under /tpr/, as a
        distant server's connections have ("8m").
        tls: (certificate file, key file) to serve https, offering HTTP/2
        (ALPN) unless http2 is False.
        server_extra: more of the server block, as nginx reads it."""
        self.root = os.path.abspath(root)
        self.port = port or free_port()
        self.dir = tempfile.mkdtemp(prefix="yd-nginx-")
        self.log = os.path.join(self.dir, "access.log")
        conf = os.path.join(self.dir, "nginx.conf")
        zone = "limit_conn_zone $binary_remote_addr zone=peraddr:1m;" if limit_conn else ""
        tpr = (f"limit_conn peraddr {limit_conn};" if limit_conn else "") + \
            (f"limit_rate {limit_rate};" if limit_rate else "")
        limit = f"location /tpr/ {{ {tpr} }}" if tpr else ""
        self.tls = tls
        listen = f"127.0.0.1:{self.port}"
        if tls:
            listen += " ssl http2" if http2 else " ssl"
            # As the README's example: Debian's nginx leaves TLS 1.3 out by default.
            listen += f"; ssl_certificate {tls[0]}; ssl_certificate_key {tls[1]}; ssl_protocols TLSv1.2 TLSv1.3"
        with open(conf, "w") as f:
            f.write(f"""
{worker_user()}
daemon off;
worker_processes 1;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 256; }}
http {{
  log_format timed '$remote_addr - - [$time_local] "$request" $status $body_bytes_sent $server_protocol $connection $msec $request_time';
  access_log {self.log} timed;
  client_body_temp_path {self.dir};
  proxy_temp_path {self.dir};
  fastcgi_temp_path {self.dir};
  uwsgi_temp_path {self.dir};
  scgi_temp_path {self.dir};
  types {{ application/json json; }}
  default_type application/octet-stream;
  sendfile on;
  {zone}
  server {{
    listen {listen};
    root {self.root};
    {limit}
    {server_extra}
  }}
}}
""")
        self.proc = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-p", self.dir],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not start")

    @property
    def url(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}"

    def requests(self):
        """The request paths logged so far, in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split('"')[1].split(" ")[1] for line in f if '"' in line]

    def connections(self):
        """(protocol, connection number) of every request logged so far."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [tuple(line.split()[-4:-2]) for line in f if '"' in line]

    def spans(self, prefix):
        """(start, end) in seconds of every logged request whose path starts with prefix."""
        out = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                for line in f:
                    if '"' not in line or not line.split('"')[1].split(" ")[1].startswith(prefix):
                        continue
                    end, took = (float(v) for v in line.split()[-2:])
                    out.append((end - took, end))
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
