#!/usr/bin/env python3
"""End to end: `mirrors` against nginx mirrors of a published tree: one in
step, one serving no ranges (whole files, 200), one under a path that lacks
two blobs, one with a blob cut short and one emptied, and one whose port is
closed. Then the same tree with only the good ones listed, a tree without
mirrors, and the usage and tree errors.

usage: mirrors_e2e.py CLI [--wine --native NATIVE_CLI]
  CLI         the yarrowdune-cli whose mirrors command is tested (the .exe runs under wine)
  NATIVE_CLI  the native yarrowdune-cli that publishes (CLI itself unless given)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED:", what)


class Run:
    def __init__(self, cli, native_cli, wine):
        self.cli, self.native_cli, self.wine = cli, native_cli, wine
        self.work = tempfile.mkdtemp(prefix="yd-mirrors-e2e-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.srv = os.path.join(self.work, "srv")

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def publish(self, *mirrors):
        args = ["publish", "--out", self.srv, "--build-config", self.config, "--exe", self.exe]
        for b in self.inputs:
            args += ["--blob", b]
        for m in mirrors:
            args += ["--mirror", m]
        r = subprocess.run([self.native_cli] + args, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise AssertionError(f"publish exited {r.returncode}: {r.stderr}")
        return r.stdout

    def mirrors(self, *args):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [self.cli, "mirrors"] + list(args)
        r = subprocess.run(cmd, capture_output=True, timeout=300)
        return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), \
            r.stderr.decode("utf-8", "replace").replace("\r\n", "\n").strip()

    def blob_file(self, root, key):
        return os.path.join(root, "tpr", "wow", "data", key[:2], key[2:4], key)

    def main(self):
        self.config = os.path.join(self.work, "build.config")
        with open(self.config, "w") as f:
            f.write("root = 00\n")
        self.exe = os.path.join(self.work, "game.exe")
        with open(self.exe, "wb") as f:
            f.write(b"MZ" + bytes(100))
        self.inputs = []
        for n in range(6):
            p = os.path.join(self.work, f"patch-{n}.bin")
            with open(p, "wb") as f:
                f.write(os.urandom(3000 + 500 * n))
            self.inputs.append(p)

        roots = {name: os.path.join(self.work, name) for name in ["full", "whole", "behind", "sizes"]}
        for r in roots.values():
            os.makedirs(r)
        behind_tree = os.path.join(roots["behind"], "yarrowdune")
        down = f"http://127.0.0.1:{free_port()}"
        with Nginx(roots["full"]) as full, Nginx(roots["whole"], server_extra="max_ranges 0;") as whole, \
                Nginx(roots["behind"]) as behind, Nginx(roots["sizes"]) as sizes:
            listed = [full.url + "/", whole.url, behind.url + "/yarrowdune", sizes.url, down]
            out = self.publish(*listed)
            check(f"sync the mirrors, then check them: yarrowdune-cli mirrors --out {self.srv}\n" in out,
                  f"publish reminds of the sync and the check: {out!r}")
            manifest = json.load(open(os.path.join(self.srv, "launcher", "manifest.json")))
            keys = [b["ekey"] for b in manifest["blobs"]]
            sizes_of = {b["ekey"]: b["size"] for b in manifest["blobs"]}
            check(len(keys) == 6, f"six blobs published: {keys}")
            tpr = os.path.join(self.srv, "tpr")
            for name, root in roots.items():
                shutil.copytree(tpr, os.path.join(behind_tree if name == "behind" else root, "tpr"))
            os.remove(self.blob_file(behind_tree, keys[1]))
            os.remove(self.blob_file(behind_tree, keys[4]))
            with open(self.blob_file(roots["sizes"], keys[2]), "r+b") as f:
                f.truncate(sizes_of[keys[2]] - 7)
            open(self.blob_file(roots["sizes"], keys[5]), "wb").close()

            rc, out, err = self.mirrors("--out", self.host_path(self.srv))
            check(rc == 1, f"a mirror behind: exit 1, not {rc} ({err})")
            lines = out.splitlines()
            check(len(lines) == 5, f"a line per mirror: {out!r}")
            took = r", \d+\.\d s"
            expected = [
                re.escape(f"{full.url}: 6 of 6 blobs") + took,
                re.escape(f"{whole.url}: 6 of 6 blobs") + took,
                re.escape(f"{behind.url}/yarrowdune: 4 of 6 blobs, 2 missing ({keys[1]}, {keys[4]})") + took,
                re.escape(f"{sizes.url}: 4 of 6 blobs, 2 of another size ({keys[2]}: {sizes_of[keys[2]] - 7} bytes, "
                          f"not {sizes_of[keys[2]]}, {keys[5]}: 0 bytes, not {sizes_of[keys[5]]})") + took,
                re.escape(f"{down}: unreachable (") + r".+\)",
            ]
            for line, pattern in zip(lines, expected):
                check(re.fullmatch(pattern, line), f"{line!r} is not {pattern!r}")
            asked = [p for p in behind.requests() if p.startswith("/yarrowdune/tpr/wow/data/")]
            check(len(asked) == 6, f"each blob asked once of a mirror: {len(asked)}")

            # A mirror that lacks more blobs than a line shows names the first few.
            for k in [keys[0], keys[2], keys[3]]:
                os.remove(self.blob_file(behind_tree, k))
            rc, out, err = self.mirrors("--out", self.host_path(self.srv))
            check(f"{behind.url}/yarrowdune: 1 of 6 blobs, 5 missing ({keys[0]}, {keys[1]}, {keys[2]}, …), " in out,
                  f"the first three of five missing: {out!r}")

            self.publish(full.url, whole.url)
            rc, out, err = self.mirrors("--out", self.host_path(self.srv))
            check(rc == 0 and len(out.splitlines()) == 2 and not err, f"mirrors in step: exit 0, not {rc}: {out}{err}")

        self.publish()
        rc, out, err = self.mirrors("--out", self.host_path(self.srv))
        check(rc == 0 and out == f"the current build of {self.host_path(self.srv)} lists no mirrors\n",
              f"no mirrors: {rc} {out!r}")

        empty = os.path.join(self.work, "empty")
        rc, out, err = self.mirrors("--out", self.host_path(empty))
        check(rc == 1 and err == f"{self.host_path(empty)} holds no published manifest (launcher/manifest.signed or "
              "launcher/manifest.json)", f"no tree: {rc} {err!r}")
        check(not os.path.exists(empty), "no folder made where none was")
        for args, message in [([], "yarrowdune-cli mirrors: --out is required"),
                              (["--out"], "yarrowdune-cli: unexpected argument --out"),
                              (["--out", "x", "--keep", "3"], "yarrowdune-cli: unexpected argument --keep")]:
            rc, out, err = self.mirrors(*args)
            check(rc == 2 and err == message, f"{args}: {rc} {err!r}")
        rc, out, err = self.mirrors("--help")
        check(rc == 0 and out.startswith("usage:\n  yarrowdune-cli mirrors --out DIR [--cacert FILE]\n\n")
              and "--cacert FILE" in out and "Example:" in out, f"--help: {out!r}")

        if failures:
            print(f"mirrors end to end: {len(failures)} failed")
            sys.exit(1)
        shutil.rmtree(self.work)
        print("mirrors end to end: passed")


if __name__ == "__main__":
    args = sys.argv[1:]
    wine = "--wine" in args
    native_cli = args[args.index("--native") + 1] if "--native" in args else args[0]
    Run(args[0], native_cli, wine).main()
