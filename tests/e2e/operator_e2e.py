#!/usr/bin/env python3
"""The realm operator's path with the real console tool and nginx: help and
version, a tree published under umask 077 inside a private (0700) folder
and served, the input cache beside the key, an expiry kept from build to
build, a server URL with a trailing slash, a repair's closing line,
prune while a player is still updating to a kept build, and a rollback
with publish --again.

usage: operator_e2e.py CLI FIXTURE_TOOL
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED:", what)


class Run:
    def __init__(self, cli, fixture_tool):
        self.cli, self.fixture_tool = cli, fixture_tool
        # A private folder, as /root is: only a web server whose workers run as
        # this user can serve a tree inside it.
        self.work = tempfile.mkdtemp(prefix="yd-operator-")
        os.chmod(self.work, 0o700)

    def run(self, *args, expect=0, umask=None):
        def strict():
            if umask is not None:
                os.umask(umask)
        r = subprocess.run([self.cli, *args], capture_output=True, text=True, timeout=600, preexec_fn=strict)
        check(r.returncode == expect, f"{' '.join(args)} exited {r.returncode}, wanted {expect}\n{r.stdout}{r.stderr}")
        return r

    def conventions(self):
        usage = self.run("--help")
        check(usage.stdout.startswith("usage:\n") and not usage.stderr, "--help prints the usage to standard output")
        check("yarrowdune-cli prune --out DIR --keep N [--dry-run]" in usage.stdout, "the usage names prune")
        check(self.run("-h").stdout == usage.stdout, "-h is --help")
        for command in ["update", "restore", "publish", "prune", "verify", "keygen", "keys"]:
            for flag in ["--help", "-h"]:
                r = self.run(command, flag)
                check(r.stdout.startswith(f"usage:\n  yarrowdune-cli {command} ") and not r.stderr, f"{command} {flag}")
        r = self.run("update", "--dir", "x", "--help")
        check(r.stdout.startswith("usage:\n  yarrowdune-cli update "), "--help after other options")
        version = self.run("--version")
        check(version.stdout.startswith("yarrowdune-cli ") and version.stdout.strip().count(".") == 3,
              f"--version: {version.stdout!r}")
        r = self.run("frobnicate", expect=2)
        check(r.stderr.startswith("usage:") and not r.stdout, "an unknown command: the usage on standard error")
        self.run("update", "--nonsense", expect=2)
        r = self.run("update", "--dir", "x", "--server", "", expect=2)
        check(r.stderr == "yarrowdune-cli update: this build has no patch server: give --server URL\n",
              f"update without a server: {r.stderr!r}")

    def publish(self, site, n, extra=()):
        src = os.path.join(self.work, "src")
        os.makedirs(src, exist_ok=True)
        files = {"build.config": f"root = build {n}\n".encode(), "common.bin": b"shared " * 3000,
                 "own.bin": os.urandom(40000 + n), "Wow-64_Custom.exe": b"MZ game"}
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        r = self.run("publish", "--out", site, "--build-config", os.path.join(src, "build.config"),
                     "--blob", os.path.join(src, "common.bin"), "--blob", os.path.join(src, "own.bin"),
                     "--exe", os.path.join(src, "Wow-64_Custom.exe"), "--sign", self.key, *extra, umask=0o077)
        return r.stdout

    def main(self):
        self.conventions()
        self.key = os.path.join(self.work, "realm.key")
        public = self.run("keygen", "--out", self.key).stdout.strip()
        site = os.path.join(self.work, "site")
        out = self.publish(site, 1)
        first = out.splitlines()[-1]
        check(first.startswith("build ") and ", serial 1: 2 blobs, 2 new (" in first
              and first.endswith(" MB), 0 unchanged; never expires"), f"the first summary: {out}")
        out = self.publish(site, 2, ["--expires", "30"])
        second = out.splitlines()[-1]
        check(": 2 blobs, 1 new (0.0 MB), 1 unchanged; expires 20" in out.splitlines()[-1], f"second summary: {out}")
        check(os.path.isfile(self.key + ".input-cache") and not os.path.exists(os.path.join(site, "input-cache.txt")),
              "the input cache lives beside the key, not in the tree")

        client = os.path.join(self.work, "client")
        subprocess.run([self.fixture_tool, client], check=True, capture_output=True)
        with Nginx(site) as web:
            update = ["update", "--dir", client, "--server", web.url + "/", "--key", public, "--test"]
            out = self.run(*update).stdout
            check(out.splitlines()[-1] == "Ready to play", f"update from a private folder: {out}")
            doubled = [p for p in web.requests() if p.startswith("//")]
            check(not doubled, f"a trailing slash on --server doubled the paths: {doubled}")

            r = self.run(*update, "--repair")
            check(r.stdout.splitlines()[-1] == "checked 2 blobs, fetched 0 (0.0 MB)", f"intact repair: {r.stdout}")
            check(r.stdout.splitlines()[-2] == "Ready to play", "the repair's status line before its counts")
            v = self.run("verify", "--dir", client)
            check("(entry headers only: --deep also reads" in v.stdout, f"plain verify: {v.stdout}")

            # Build 3 is published and the tree pruned to two builds while a
            # player who fetched build 2's manifest is still updating to it.
            out = self.publish(site, 3)
            check(out.splitlines()[-1].endswith(" UTC (kept)") and
                  out.splitlines()[-1].split("expires ")[1] == second.split("expires ")[1] + " (kept)",
                  f"a publish without --expires keeps the expiry: {out}")
            shutil.copy(os.path.join(site, "launcher/history/2.signed"), os.path.join(self.work, "2.signed"))
            r = self.run("prune", "--out", site, "--keep", "2", "--dry-run")
            check("would remove tpr/wow/data/" in r.stdout, f"dry run: {r.stdout}")
            r = self.run("prune", "--out", site, "--keep", "2")
            last = r.stdout.splitlines()[-1]
            check(last.startswith("kept 2 builds (serial 3, 2); removed 3 files, freed "), f"prune: {r.stdout}")
            print("prune:", last)
        # The player's launcher got build 2's manifest before the prune.
        late = os.path.join(self.work, "late-site")
        shutil.copytree(site, late)
        shutil.copy(os.path.join(self.work, "2.signed"), os.path.join(late, "launcher/manifest.signed"))
        player = os.path.join(self.work, "player")
        subprocess.run([self.fixture_tool, player], check=True, capture_output=True)
        with Nginx(late) as web:
            out = self.run("update", "--dir", player, "--server", web.url, "--key", public, "--test").stdout
            check(out.splitlines()[-1] == "Ready to play", f"a player updating to a kept build: {out}")
        info = open(os.path.join(player, ".build.info")).read()
        check(json.loads(open(os.path.join(late, "launcher/manifest.json")).read())["build"] not in info,
              "the late player got build 2, not 3")

        # Build 3 is broken: build 2 goes out again above the serial players took.
        build2 = json.loads(open(os.path.join(self.work, "2.signed")).read().split("\n\n", 1)[1])["build"]
        with Nginx(site) as web:
            update = ["update", "--dir", client, "--server", web.url, "--key", public, "--test"]
            self.run(*update)
            again = ["publish", "--again", "2", "--out", site, "--sign", self.key]
            self.run(*again, "--exe", os.path.join(self.work, "src", "Wow-64_Custom.exe"), expect=2)
            r = self.run("publish", "--again", "1", "--out", site, "--sign", self.key, expect=1)
            check("holds no build 1" in r.stderr, f"a pruned history entry: {r.stderr}")
            out = self.run(*again).stdout.splitlines()[-1]
            check(out.startswith(f"serial 2 released again as build {build2}, serial 4: 2 blobs, 0 new (0.0 MB), "
                                 "2 unchanged; expires "), f"the re-release's summary: {out}")
            out = self.run(*update).stdout
            check(out.splitlines()[-1] == "Ready to play" and build2 in open(os.path.join(client, ".build.info")).read(),
                  f"a client on build 3 takes build 2 again: {out}")
        if not failures:
            shutil.rmtree(self.work)
        print(f"operator end to end: {'passed' if not failures else f'{len(failures)} failed'}")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(Run(sys.argv[1], sys.argv[2]).main())
