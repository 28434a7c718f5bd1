#!/usr/bin/env python3
"""End to end: a realm replaces its keys while a launcher built with the first
root key keeps updating one client from nginx. First a release key leaks and
its holder serves the last serial there is; the realm replaces the key as the
README says: the launcher takes the next build and refuses a manifest signed
by the old release key, and the older keys document. Then the root key itself is
replaced: the launcher walks the link to the new root, takes the next build,
and refuses a manifest signed by the old root. Along the way the operator's
tools refuse what would carry the leaked key's build over, and say when a
keys document leaves the tree's build signed by a key it no longer names.

usage: key_rotation_e2e.py CLI FIXTURE_TOOL [--wine --native NATIVE_CLI]
  CLI           the yarrowdune-cli whose update is tested (the .exe runs under wine)
  FIXTURE_TOOL  make-client-fixture; the native yarrowdune-cli (CLI itself
                unless --native names it) runs the operator's commands
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Run:
    def __init__(self, cli, native_cli, fixture_tool, wine):
        self.cli, self.native_cli, self.fixture_tool, self.wine = cli, native_cli, fixture_tool, wine
        self.work = tempfile.mkdtemp(prefix="yd-keys-e2e-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.srv = os.path.join(self.work, "srv")
        self.client = os.path.join(self.work, "client")

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def operator(self, *args, expect=0):
        r = subprocess.run([self.native_cli] + list(args), capture_output=True, timeout=120)
        self.stderr = r.stderr.decode().strip()
        if r.returncode != expect:
            raise AssertionError(f"{' '.join(args)} exited {r.returncode}: {self.stderr}")
        return r.stdout.decode().strip()

    def keygen(self, name):
        return self.operator("keygen", "--out", os.path.join(self.work, name))

    def key(self, name):
        return os.path.join(self.work, name)

    def update(self, web, root_key, expect):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [
            self.cli, "update", "--dir", self.host_path(self.client), "--server", web.url, "--test",
            "--key", root_key]
        r = subprocess.run(cmd, capture_output=True, timeout=600)
        out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace").strip()
        if expect is None:
            check(r.returncode == 0, f"update refused: {err}\n{out}")
            return out
        check(r.returncode == 1 and err == expect, f"update gave {r.returncode} {err!r}, not {expect!r}")
        return err

    def build(self, n, sign, *more, expect=0):
        cfg = os.path.join(self.work, f"build{n}.config")
        blob = os.path.join(self.work, f"blob{n}.bin")
        write(cfg, f"# build {n}\nroot = {n:04x}\n".encode())
        write(blob, os.urandom(5000 + n))
        self.last_config = cfg
        self.operator("publish", "--out", self.srv, "--sign", self.key(sign), "--build-config", cfg,
                      "--blob", blob, "--message", f"Build {n} is live", *more, expect=expect)
        if expect:
            return None
        return json.loads(read(os.path.join(self.srv, "launcher", "manifest.json")))

    def forged(self, sign, previous):
        """The current build signed by a key the realm no longer trusts, with
        the next serial: what the holder of a leaked key would serve. Made in a
        copy of the tree without the keys document, which would stop the tool."""
        copy = os.path.join(self.work, "forged")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.srv, copy)
        os.remove(os.path.join(copy, "launcher", "keys.signed"))
        self.operator("publish", "--out", copy, "--sign", self.key(sign), "--previous-key", previous,
                      "--build-config", self.last_config, "--exe", self.game)
        return read(os.path.join(copy, "launcher", "manifest.signed"))

    def signed_by(self, key_name, manifest):
        """The manifest (a dict) signed with a key file, as its holder would
        sign it without the realm's tools (openssl signs Ed25519 too)."""
        text = read(self.key(key_name)).decode()
        public = next(l.split()[-1] for l in text.splitlines() if l.startswith("# public key "))
        secret = bytes.fromhex(next(l for l in text.splitlines() if l.startswith("ed25519-secret:")).split(":")[1])
        pem = os.path.join(self.work, "leaked.pem")
        der = bytes.fromhex("302e020100300506032b657004220420") + secret  # PKCS #8 around the 32 key bytes
        write(pem, b"-----BEGIN PRIVATE KEY-----\n" + base64.b64encode(der) + b"\n-----END PRIVATE KEY-----\n")
        body = (json.dumps(manifest, indent=2) + "\n").encode()
        message, signature = os.path.join(self.work, "message"), os.path.join(self.work, "signature")
        write(message, body)
        subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", pem, "-in", message, "-out", signature],
                       check=True)
        return b"yarrowdune signed manifest 1\nkey " + public.encode() + b"\nsignature " + \
            read(signature).hex().encode() + b"\n\n" + body

    def refused(self, web, root_key, served, expect):
        """Serves `served` (path to bytes) in place of the realm's files for one
        update, which must be refused without changing a client file."""
        saved = {p: read(os.path.join(self.srv, p)) for p in served}
        before = self.snapshot()
        for p, data in served.items():
            write(os.path.join(self.srv, p), data)
        try:
            self.update(web, root_key, expect)
        finally:
            for p, data in saved.items():
                write(os.path.join(self.srv, p), data)
        check(self.snapshot() == before, "a refused update changed the client")

    def snapshot(self):
        snap = {}
        for dirpath, _, names in os.walk(self.client):
            for n in names:
                snap[os.path.relpath(os.path.join(dirpath, n), self.client)] = read(os.path.join(dirpath, n))
        return snap

    def record(self):
        return json.loads(read(os.path.join(self.client, ".launcher-serials")))

    def main(self):
        subprocess.run([self.fixture_tool, self.client], check=True)
        game = self.game = os.path.join(self.work, "game.exe")
        write(game, b"MZ" + os.urandom(2000))
        root0 = self.keygen("root0.key")
        release1 = self.keygen("release1.key")
        self.operator("keys", "--out", self.srv, "--root", self.key("root0.key"), "--release", release1)
        self.build(1, "release1.key", "--exe", game)
        keys_v1 = read(os.path.join(self.srv, "launcher", "keys.signed"))
        not_listed = "the server's manifest is not signed by this realm's key (it names the key {}, which the realm's " \
                     "keys document does not list)"

        with Nginx(self.srv) as web:
            # The launcher pins root0 and takes a build signed by a release key.
            out = self.update(web, root0, None)
            check(out.splitlines()[-1] == "Build 1 is live", out)
            check(self.record() == {root0: 1, "keys": {root0: {"version": 1}}, "signers": {root0: {release1: 1}}},
                  f"record {self.record()}")

            # A leaked release key: its holder serves the build again with the
            # last serial there is, and the launcher takes it.
            last = dict(json.loads(read(os.path.join(self.srv, "launcher", "manifest.json"))), serial=2**63 - 1)
            saved = read(os.path.join(self.srv, "launcher", "manifest.signed"))
            write(os.path.join(self.srv, "launcher", "manifest.signed"), self.signed_by("release1.key", last))
            self.update(web, root0, None)
            write(os.path.join(self.srv, "launcher", "manifest.signed"), saved)
            check(self.record()[root0] == 2**63 - 1, f"record {self.record()}")
            # The root names a new key; the next build is signed with it,
            # giving every file again, and the launcher, unchanged, takes it:
            # the leaked key's serial holds it back no more.
            release2 = self.keygen("release2.key")
            self.operator("keys", "--out", self.srv, "--root", self.key("root0.key"), "--release", release2)
            check(f"is signed by {release1}, which this keys document does not name: every player's check fails"
                  in self.stderr, f"keys said: {self.stderr!r}")
            # Nothing the leaked key signed is carried over to the new one.
            self.operator("publish", "--refresh", "--out", self.srv, "--sign", self.key("release2.key"),
                          "--previous-key", release1, expect=1)
            check("publish it in full first" in self.stderr, f"refresh said: {self.stderr!r}")
            self.operator("publish", "--refresh", "--out", self.srv, "--sign", self.key("release1.key"), expect=1)
            check("does not name the key " + release1 in self.stderr, f"refresh said: {self.stderr!r}")
            self.build(2, "release2.key", "--previous-key", release1, expect=1)
            check("give --exe FILE again" in self.stderr, f"publish said: {self.stderr!r}")
            # The leaked key's serials no longer count: the new key's come after
            # the builds of the tree's history, which never held the forgery.
            b2 = self.build(2, "release2.key", "--previous-key", release1, "--exe", game)
            self.update(web, root0, None)
            check(self.record() == {root0: 2, "keys": {root0: {"version": 2}}, "signers": {root0: {release2: 2}}}
                  and b2["serial"] == 2, f"record {self.record()}")
            # The old release key signs nothing any more, and the keys document
            # that named it is not taken back.
            self.refused(web, root0, {"launcher/manifest.signed": self.forged("release1.key", release2)},
                         not_listed.format(release1))
            self.refused(web, root0, {"launcher/manifest.signed": self.forged("release1.key", release2),
                                      "launcher/keys.signed": keys_v1},
                         "the server's keys document is older than one this client already has (version 1, seen 2); "
                         "the server may be replaying a revoked key")

            # The root itself replaced: the old root hands over to the new one.
            root1 = self.keygen("root1.key")
            release3 = self.keygen("release3.key")
            self.operator("keys", "--out", self.srv, "--root", self.key("root0.key"),
                          "--new-root", self.key("root1.key"), "--release", release3)
            self.build(3, "release3.key", "--previous-key", release2, "--exe", game)
            self.update(web, root0, None)
            check(self.record() == {root0: 3, "keys": {root0: {"version": 3, "root": root1}},
                                    "signers": {root0: {release3: 3}}}, f"record {self.record()}")
            # Neither the old root nor the old release key signs for it now.
            self.refused(web, root0, {"launcher/manifest.signed": self.forged("root0.key", release3)},
                         not_listed.format(root0))
            self.refused(web, root0, {"launcher/manifest.signed": self.forged("release2.key", release3)},
                         not_listed.format(release2))
            # Later keys documents are the new root's; the launcher follows.
            self.operator("keys", "--out", self.srv, "--root", self.key("root1.key"), "--release", release3)
            self.build(4, "release3.key")
            out = self.update(web, root0, None)
            check(out.splitlines()[-1] == "Build 4 is live", out)
            # A launcher built with the new root takes the same build.
            self.update(web, root1, None)
        shutil.rmtree(self.work)
        print("end-to-end key rotation: 1 passed, 0 failed")


if __name__ == "__main__":
    args = sys.argv[1:]
    wine = "--wine" in args
    native_cli = args[args.index("--native") + 1] if "--native" in args else args[0]
    Run(args[0], native_cli, args[1], wine).main()
