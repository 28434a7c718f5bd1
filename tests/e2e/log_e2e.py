#!/usr/bin/env python3
"""The log for support with the real console tool and nginx: what a signed
publish writes with --log, then the lines of an update that succeeds past a
dead mirror, one that fails on a blob the server answers
with 500, and one refused for its key; no log ever holds a key, the signing
secret or the command line.

usage: log_e2e.py CLI FIXTURE_TOOL [--wine --native NATIVE_CLI]
  CLI           the yarrowdune-cli whose update is tested (the .exe runs under wine)
  FIXTURE_TOOL  make-client-fixture
  NATIVE_CLI    the native yarrowdune-cli that publishes (CLI itself unless given)
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx, free_port  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z ")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED:", what)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class Run:
    def __init__(self, cli, native_cli, fixture_tool, wine):
        self.cli, self.native_cli, self.fixture_tool, self.wine = cli, native_cli, fixture_tool, wine
        self.work = tempfile.mkdtemp(prefix="yd-log-e2e-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.site = os.path.join(self.work, "site")
        self.client = os.path.join(self.work, "client")
        self.secrets = []  # every key's digits, which no log may hold

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def operator(self, *args, expect=0):
        r = subprocess.run([self.native_cli, *args], capture_output=True, text=True, timeout=300)
        check(r.returncode == expect, f"{' '.join(args)} exited {r.returncode}, wanted {expect}\n{r.stdout}{r.stderr}")
        return r

    def keygen(self, name):
        path = os.path.join(self.work, name)
        public = self.operator("keygen", "--out", path).stdout.strip()
        secret = [line for line in read(path).splitlines() if line.startswith("ed25519-secret:")][0]
        self.secrets += [public.split(":", 1)[1], secret.split(":", 1)[1]]
        return path, public

    def publish(self, n, *more):
        src = os.path.join(self.work, f"src{n}")
        os.makedirs(src, exist_ok=True)
        write(os.path.join(src, "build.config"), f"root = build {n}\n".encode())
        blobs = []
        for b in range(8):
            blobs += ["--blob", os.path.join(src, f"part{b}.bin")]
            # Bytes that do not compress: eight blobs of 64 KB.
            write(blobs[-1], b"".join(hashlib.sha256(f"{n}/{b}/{i}".encode()).digest() for i in range(2000)))
        write(os.path.join(src, "Wow-64_Custom.exe"), f"MZ game of build {n}".encode())
        self.operator("publish", "--out", self.site, "--sign", self.key, "--build-config",
                      os.path.join(src, "build.config"), *blobs, "--exe", os.path.join(src, "Wow-64_Custom.exe"),
                      "--mirror", self.dead_mirror, *more)
        doc = read(os.path.join(self.site, "launcher", "manifest.signed"))
        return json.loads(doc.split("\n\n", 1)[1])

    def update(self, web, log, key, expect):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [
            self.cli, "update", "--dir", self.host_path(self.client), "--server", web.url, "--key", key, "--test",
            "--log", self.host_path(log)]
        r = subprocess.run(cmd, capture_output=True, timeout=600)
        err = r.stderr.decode("utf-8", "replace").strip()
        check(r.returncode == expect, f"update exited {r.returncode}, wanted {expect}: {err}")
        return err

    def lines(self, log):
        """The log's entries without their time stamps; every line has one."""
        text = read(log)
        out = []
        for line in text.splitlines():
            if line.startswith("    "):
                out[-1] += "\n" + line[4:]
                continue
            check(STAMP.match(line), f"a line of {os.path.basename(log)} without its time stamp: {line!r}")
            out.append(STAMP.sub("", line, count=1))
        for digits in self.secrets:
            check(digits not in text, f"{os.path.basename(log)} holds a key: {digits[:8]}…")
        check("--key" not in text and "--sign" not in text, f"{os.path.basename(log)} holds the command line")
        return out

    def has(self, lines, pattern, what):
        check(any(re.search(pattern, line) for line in lines), f"{what}: no line like {pattern!r} in\n" +
              "\n".join(lines))

    def main(self):
        self.dead_mirror = f"http://127.0.0.1:{free_port()}"
        self.key, self.public = self.keygen("realm.key")
        _, other = self.keygen("other.key")

        # The operator's log: the command, the tree and the outcome.
        oplog = os.path.join(self.work, "publish.log")
        build = self.publish(1, "--log", oplog)
        ops = self.lines(oplog)
        check(ops and ops[0].startswith("yarrowdune-cli ") and ops[0].endswith(" publish"), f"the first line: {ops}")
        self.has(ops, r"^publish into .*site, signed$", "the publish")
        self.has(ops, r"^outcome: build [0-9a-f]{32}, serial 1: 8 blobs", "the publish's outcome")

        subprocess.run([self.fixture_tool, self.client], check=True, capture_output=True)
        log = os.path.join(self.work, "update.log")
        with Nginx(self.site) as web:
            self.update(web, log, self.public, 0)
        got = self.lines(log)
        check(got and got[0].startswith("yarrowdune-cli ") and got[0].endswith(" update"), f"the first line: {got}")
        self.has(got, r"^update of .*client from http://127\.0\.0\.1:\d+$", "the folder and server")
        self.has(got, r"^Checking for updates\.\.\.$", "the status lines")
        self.has(got, r"^Downloading part\d\.bin$", "the status lines")
        self.has(got, "^request failed: " + re.escape(self.dead_mirror) + r"/tpr/wow/data/.*\(mirror: another host "
                 r"takes it\)$", "the dead mirror's requests")
        self.has(got, "^host left out for the rest of the update .*: " + re.escape(self.dead_mirror) + "$",
                 "the dead mirror left out")
        check(got and got[-1] == "outcome: up to date", f"the outcome: {got[-1:]}")

        # The next build with a blob the server fails: three attempts, then the update's failure.
        build = self.publish(2)
        ekey = build["blobs"][0]["ekey"]
        path = f"/tpr/wow/data/{ekey[:2]}/{ekey[2:4]}/{ekey}"
        with Nginx(self.site, server_extra=f"location = {path} {{ return 500; }}") as web:
            err = self.update(web, log, self.public, 1)
            url = web.url
        got = self.lines(log)
        for n in (1, 2, 3):
            self.has(got, "^request failed: " + re.escape(url + path) + rf": 500 Internal Server Error \(attempt {n} "
                     r"of 3\)$", f"attempt {n}")
        check(got and got[-1].startswith("advice: ") and got[-2] == "outcome: failed: " + err.splitlines()[0],
              f"the failure and its advice: {got[-2:]} for {err}")
        check(any(line.endswith(" update") and line.startswith("yarrowdune-cli ") for line in got[1:]),
              "a second run appends")

        # Refused for its key: the message names the key, the log leaves it out.
        with Nginx(self.site) as web:
            err = self.update(web, log, other, 1)
        check(self.public in err, f"the failure names the signer: {err}")
        got = self.lines(log)
        self.has(got, r"^outcome: failed: the server's manifest is not signed by this realm's key \(it names the key "
                 r"ed25519:\[key left out\]", "the key left out")

        if not failures:
            shutil.rmtree(self.work)
        print(f"log end to end: {'passed' if not failures else f'{len(failures)} failed'}")
        return 1 if failures else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    wine = "--wine" in args
    native_cli = args[args.index("--native") + 1] if "--native" in args else args[0]
    sys.exit(Run(args[0], native_cli, args[1], wine).main())
