#!/usr/bin/env python3
"""A test channel with the real console tool and nginx: builds published
into a channel and the realm's own side by side, a folder that opts in
takes the channel's build (and its own game executable), keeps rollback
protection on the channel, leaves it for the realm's build of a lower
serial, takes a channel build made current without fetching a blob, and
prune keeps what the channel's builds use.

usage: channel_e2e.py CLI FIXTURE_TOOL [--wine --native NATIVE_CLI]
  CLI           the yarrowdune-cli whose update is tested (the .exe runs under wine)
  FIXTURE_TOOL  make-client-fixture
  NATIVE_CLI    the native yarrowdune-cli that publishes (CLI itself unless given)
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED:", what)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Run:
    def __init__(self, cli, native_cli, fixture_tool, wine):
        self.cli, self.native_cli, self.fixture_tool, self.wine = cli, native_cli, fixture_tool, wine
        self.work = tempfile.mkdtemp(prefix="yd-channel-e2e-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.site = os.path.join(self.work, "site")
        self.client = os.path.join(self.work, "client")

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def operator(self, *args, expect=0):
        r = subprocess.run([self.native_cli, *args], capture_output=True, text=True, timeout=300)
        check(r.returncode == expect, f"{' '.join(args)} exited {r.returncode}, wanted {expect}\n{r.stdout}{r.stderr}")
        return r

    def publish(self, n, *more):
        """Build n: its own config, a shared blob and one of its own."""
        src = os.path.join(self.work, f"src{n}")
        os.makedirs(src, exist_ok=True)
        write(os.path.join(src, "build.config"), f"root = build {n}\n".encode())
        write(os.path.join(src, "common.bin"), b"shared " * 3000)
        write(os.path.join(src, "own.bin"), hashlib.sha256(str(n).encode()).digest() * 1500)
        write(os.path.join(src, "Wow-64_Custom.exe"), f"MZ game of build {n}".encode())
        r = self.operator("publish", "--out", self.site, "--sign", self.key, "--build-config",
                          os.path.join(src, "build.config"), "--blob", os.path.join(src, "common.bin"),
                          "--blob", os.path.join(src, "own.bin"), "--exe", os.path.join(src, "Wow-64_Custom.exe"),
                          *more)
        return r.stdout.splitlines()[-1] if r.stdout else ""

    def update(self, web, *more, expect=0):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [
            self.cli, "update", "--dir", self.host_path(self.client), "--server", web.url, "--key", self.public,
            *more]
        r = subprocess.run(cmd, capture_output=True, timeout=600)
        out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace").strip()
        check(r.returncode == expect, f"update {' '.join(more)} exited {r.returncode}, wanted {expect}: {err}\n{out}")
        return out, err

    def build_of(self, folder):
        doc = open(os.path.join(self.site, folder, "manifest.signed")).read()
        return json.loads(doc.split("\n\n", 1)[1])

    def client_build(self):
        return open(os.path.join(self.client, ".build.info")).read()

    def main(self):
        self.key = os.path.join(self.work, "realm.key")
        self.public = self.operator("keygen", "--out", self.key).stdout.strip()
        beta = "launcher/channels/beta"
        self.publish(1)
        self.publish(2)
        for n in (11, 12, 13):
            self.publish(n, "--channel", "beta")
        main, chan = self.build_of("launcher"), self.build_of(beta)
        check(main["serial"] == 2 and chan["serial"] == 3, f"serials of their own: {main['serial']}, {chan['serial']}")
        check(chan["exe"] == "/" + beta + "/Wow-64_Custom.exe", f"the channel's executable: {chan['exe']}")
        check(sorted(os.listdir(os.path.join(self.site, beta, "history"))) == ["1.signed", "2.signed", "3.signed"],
              "the channel's history")
        r = self.operator("publish", "--out", self.site, "--sign", self.key, "--channel", "Beta!", "--refresh",
                          expect=2)
        check("--channel: the channel name \"Beta!\" must be" in r.stderr, f"a bad name: {r.stderr}")
        # prune keeps the channel's builds beside the realm's.
        self.operator("prune", "--out", self.site, "--keep", "2")
        for b in chan["blobs"]:
            k = b["ekey"]
            check(os.path.isfile(os.path.join(self.site, "tpr/wow/data", k[:2], k[2:4], k)),
                  f"prune removed the channel's blob {b['name']}")

        subprocess.run([self.fixture_tool, self.client], check=True, capture_output=True)
        with Nginx(self.site) as web:
            self.update(web, "--test")
            check(main["build"] in self.client_build(), "the folder took the realm's build")
            # Opted in: the channel's build and its game executable, though
            # nothing of the realm's changed.
            out, _ = self.update(web, "--channel", "beta")
            check(chan["build"] in self.client_build(), f"the folder took the channel's build: {out}")
            exe = open(os.path.join(self.client, "Wow-64_Custom.exe"), "rb").read()
            check(exe == b"MZ game of build 13", f"the channel's game executable: {exe!r}")
            # Rollback protection on the channel: its older build is a replay.
            saved = open(os.path.join(self.site, beta, "manifest.signed"), "rb").read()
            shutil.copy(os.path.join(self.site, beta, "history", "2.signed"),
                        os.path.join(self.site, beta, "manifest.signed"))
            _, err = self.update(web, "--channel", "beta", "--test", expect=1)
            check("(serial 2, accepted 3)" in err, f"an older channel build: {err}")
            write(os.path.join(self.site, beta, "manifest.signed"), saved)
            # Left: the realm's build of serial 2 after the channel's 3.
            _, err = self.update(web, "--test")
            check(main["build"] in self.client_build(), f"leaving the channel: {err}")
            # Back on the channel, then its build made current: nothing to fetch.
            self.update(web, "--channel", "beta", "--test")
            current = self.publish(13)
            check(", 0 new (0.0 MB), 2 unchanged;" in current, f"the channel's build published as current: {current}")
            before = len(web.requests())
            self.update(web, "--test")
            fetched = [p for p in web.requests()[before:] if p.startswith("/tpr/wow/data/")]
            check(chan["build"] in self.client_build() and not fetched,
                  f"the channel's build made current fetched {fetched}")
            _, err = self.update(web, "--channel", "gamma", "--test", expect=1)
            check(err.startswith("the realm has no test channel \"gamma\""), f"a channel the realm lacks: {err}")
        if not failures:
            shutil.rmtree(self.work)
        print(f"channel end to end: {'passed' if not failures else f'{len(failures)} failed'}")
        return 1 if failures else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    wine = "--wine" in args
    native_cli = args[args.index("--native") + 1] if "--native" in args else args[0]
    sys.exit(Run(args[0], native_cli, args[1], wine).main())
