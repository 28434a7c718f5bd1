#!/usr/bin/env python3
"""End to end over TLS: nginx on loopback with a certificate from an authority
made for the run, which the console tool trusts through --cacert. An update
over HTTP/2 carries its requests on few connections; one from a server that
offers only HTTP/1.1 still completes; readers slower than the link, beside
fast ones on the same connection, get every byte; a certificate for another name, or from
an authority the tool was not told to trust, is refused with the TLS
library's words and leaves the client as it was, as is a redirect from https
to plain http; a --cacert file that cannot serve is refused before anything
is fetched.

usage: tls_e2e.py CLI FIXTURE_TOOL SLOW_READER
"""
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True)


def certificates(d):
    """An authority, certificates it signs for 127.0.0.1 and for another
    name, and a self-signed one for 127.0.0.1."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Test Realm CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign", cwd=d)
    for name, alt in (("good", "IP:127.0.0.1"), ("wrong-name", "DNS:elsewhere.example")):
        openssl("req", *ec, "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", "/CN=patch server", cwd=d)
        with open(os.path.join(d, f"{name}.ext"), "w") as f:
            f.write(f"subjectAltName={alt}\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=d)
    openssl("req", "-x509", *ec, "-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1", cwd=d)
    return {n: (os.path.join(d, n + ".pem"), os.path.join(d, n + ".key")) for n in ("good", "wrong-name", "self")}


def write_patch(srv, count):
    rng = random.Random(21)
    config = b"# tls build\n"
    build = hashlib.md5(config).hexdigest()
    d = os.path.join(srv, "tpr/wow/config", build[:2], build[2:4])
    os.makedirs(d)
    with open(os.path.join(d, build), "wb") as f:
        f.write(config)
    blobs = []
    for i in range(count):
        blob = b"BLTE\0\0\0\0N" + rng.randbytes(16 * 1024 - 9)
        key = hashlib.md5(blob).hexdigest()
        d = os.path.join(srv, "tpr/wow/data", key[:2], key[2:4])
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, key), "wb") as f:
            f.write(blob)
        blobs.append({"ekey": key, "size": len(blob), "name": f"blob {i}"})
    os.makedirs(os.path.join(srv, "launcher"))
    with open(os.path.join(srv, "launcher/manifest.json"), "w") as f:
        json.dump({"build": build, "blobs": blobs}, f)


def snapshot(folder):
    out = {}
    for base, _, files in os.walk(folder):
        for n in files:
            p = os.path.join(base, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, folder)] = hashlib.md5(f.read()).hexdigest()
    return out


class Run:
    def __init__(self, cli, fixture_tool, slow_reader):
        self.cli, self.fixture_tool, self.slow_reader = cli, fixture_tool, slow_reader
        self.work = tempfile.mkdtemp(prefix="yd-tls-e2e-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.srv = os.path.join(self.work, "srv")
        write_patch(self.srv, 120)
        self.certs = certificates(self.work)
        self.ca = self.certs["good"][0].replace("good.pem", "ca.pem")

    def fresh_client(self):
        client = os.path.join(self.work, "client")
        shutil.rmtree(client, ignore_errors=True)
        subprocess.run([self.fixture_tool, client], check=True, capture_output=True)
        return client

    def update(self, client, url, *more):
        return subprocess.run([self.cli, "update", "--dir", client, "--server", url, "--test", *more],
                              capture_output=True, timeout=120)

    def completes(self, http2):
        with Nginx(self.srv, tls=self.certs["good"], http2=http2) as web:
            client = self.fresh_client()
            r = self.update(client, web.url, "--cacert", self.ca)
            check(r.returncode == 0, f"update over TLS (HTTP/2 {http2}) failed: {r.stderr.decode()}")
            v = subprocess.run([self.cli, "verify", "--dir", client], capture_output=True)
            check(v.returncode == 0, f"verify after the update: {v.stdout.decode()}{v.stderr.decode()}")
            seen = web.connections()
            protocols = {p for p, _ in seen}
            used = {c for _, c in seen}
            check(len(seen) >= 122, f"{len(seen)} requests logged")
            if http2:
                # The blobs' requests go at once, a dozen at a time: over
                # HTTP/2 they share the connection the manifest came on.
                check(protocols == {"HTTP/2.0"}, f"protocols {protocols}")
                check(len(used) <= 2, f"{len(used)} connections for {len(seen)} requests over HTTP/2")
            else:
                check(protocols == {"HTTP/1.1"}, f"protocols {protocols}")
                check(len(used) <= 13, f"{len(used)} connections for {len(seen)} requests over HTTP/1.1")

    def slow_readers(self, http2):
        big = os.path.join(self.srv, "big.bin")
        with open(big, "wb") as f:
            f.write(random.Random(5).randbytes(6 << 20))
        with Nginx(self.srv, tls=self.certs["good"], http2=http2) as web:
            r = subprocess.run([self.slow_reader, web.url + "/big.bin", self.ca, big], capture_output=True,
                               timeout=120)
            out = r.stdout.decode().strip()
            check(r.returncode == 0 and out == ("http2" if http2 else "http1"),
                  f"slow readers (HTTP/2 {http2}): exit {r.returncode}, {out} {r.stderr.decode()}")
        os.remove(big)

    def refused(self):
        cases = [
            ("a certificate for another name", "wrong-name", ["--cacert", self.ca],
             "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"),
            ("an authority the tool was not told of", "good", [],
             "SSL certificate problem: unable to get local issuer certificate"),
            ("a self-signed certificate", "self", ["--cacert", self.ca],
             "SSL certificate problem: self-signed certificate"),
        ]
        for what, cert, more, words in cases:
            with Nginx(self.srv, tls=self.certs[cert]) as web:
                client = self.fresh_client()
                before = snapshot(client)
                r = self.update(client, web.url, *more)
                err = r.stderr.decode()
                expected = f"cannot download /launcher/manifest.json: {words} (is the server up?)"
                check(r.returncode == 1 and expected in err, f"{what}: exit {r.returncode}, {err!r}")
                # Beside it, the plain words the launcher's page shows too.
                check("\nThe connection to 127.0.0.1 is not trusted: its certificate does not check out." in err,
                      f"{what}: no plain-words line in {err!r}")
                check(web.requests() == [], f"{what}: requests reached the server: {web.requests()}")
                check(snapshot(client) == before, f"{what}: the client changed")

    def redirect_to_http(self):
        """What began on https stays there: a redirect to plain http, which
        would serve the same tree, is the answer rather than followed."""
        with Nginx(self.srv) as plain:
            to = f"location / {{ return 302 http://127.0.0.1:{plain.port}$request_uri; }}"
            with Nginx(self.srv, tls=self.certs["good"], server_extra=to) as web:
                client = self.fresh_client()
                before = snapshot(client)
                r = self.update(client, web.url, "--cacert", self.ca)
                err = r.stderr.decode()
                # The reason phrase is the client's own over HTTP/2, which carries none.
                expected = "cannot download /launcher/manifest.json: 302 "
                check(r.returncode == 1 and expected in err and err.rstrip().endswith("(is the server up?)"),
                      f"redirect to http: exit {r.returncode}, {err!r}")
                check(web.requests()[:1] == ["/launcher/manifest.json"], f"asked: {web.requests()}")
                check(plain.requests() == [], f"followed to plain http: {plain.requests()}")
                check(snapshot(client) == before, "redirect to http: the client changed")

    def bad_cacert(self):
        empty = os.path.join(self.work, "empty.pem")
        with open(empty, "w") as f:
            f.write("not a certificate\n")
        missing = os.path.join(self.work, "missing.pem")
        cases = [
            (missing, f"open {missing}: No such file or directory"),
            (self.work, f"read {self.work}: Is a directory"),
            (empty, f"{empty} holds no PEM certificate"),
        ]
        with Nginx(self.srv, tls=self.certs["good"]) as web:
            for path, words in cases:
                client = self.fresh_client()
                r = self.update(client, web.url, "--cacert", path)
                err = r.stderr.decode()
                check(r.returncode == 2 and err.startswith("yarrowdune-cli update: --cacert: ") and words in err,
                      f"--cacert {path}: exit {r.returncode}, {err!r}")
            check(web.requests() == [], f"fetched with a bad --cacert: {web.requests()}")

    def run(self):
        try:
            self.completes(http2=True)
            self.completes(http2=False)
            self.slow_readers(http2=True)
            self.slow_readers(http2=False)
            self.refused()
            self.redirect_to_http()
            self.bad_cacert()
        finally:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    Run(sys.argv[1], sys.argv[2], sys.argv[3]).run()
    print("tls e2e: ok")


if __name__ == "__main__":
    main()
