#!/usr/bin/env python3
"""Hostile client folders against the real console tool: links that lead out
of the folder, a pipe and a device where client files belong. `update` and
`verify` must each exit 1 with a message naming the culprit, within a time
limit (a pipe must not hang them, /dev/zero must not exhaust memory), and
leave every file outside the client folder as it was.

usage: hostile_folder_e2e.py CLI FIXTURE_TOOL [--wine --native NATIVE_CLI]
  CLI           the yarrowdune-cli to test (the .exe runs under wine)
  FIXTURE_TOOL  make-client-fixture; the native yarrowdune-cli publishes
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SECRET = b"-----BEGIN PRIVATE KEY-----\nSECRETSECRETSECRET\n"


def snapshot(folder):
    """Every entry under `folder`, links not followed: kind and content hash."""
    out = {}
    for dirpath, dirs, names in os.walk(folder):
        for n in dirs + names:
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, folder)
            if os.path.islink(p):
                out[rel] = "link " + os.readlink(p)
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    out[rel] = hashlib.sha256(f.read()).hexdigest()
            else:
                out[rel] = "dir"
    return out


def move_out(client, outside, rel):
    """Moves client/rel into `outside` and leaves a link in its place."""
    inside = os.path.join(client, rel)
    there = os.path.join(outside, os.path.basename(rel))
    shutil.move(inside, there)
    os.symlink(there, inside)


def link_to(client, rel, target):
    inside = os.path.join(client, rel)
    if os.path.exists(inside):
        os.remove(inside)
    os.symlink(target, inside)


def fifo(client, rel):
    inside = os.path.join(client, rel)
    os.remove(inside)
    os.mkfifo(inside)


def secret_archive(client, outside):
    key = os.path.join(outside, "key.pem")
    with open(key, "wb") as f:
        f.write(SECRET * 20)
    link_to(client, "Data/data/data.000", key)


def index_in_use(client):
    with open(os.path.join(client, "Data/data/shmem"), "rb") as f:
        shmem = f.read()
    return "Data/data/%02x%08x.idx" % (0, int.from_bytes(shmem[272:276], "little"))


# name, preparation, the text both tools must show, whether update is expected
# to fail (it never opens an archive that a pipe stands in for), and whether
# wine can show the case to a Windows program at all. Wine 8 reports a Unix
# symbolic link to a folder as a reparse point, but follows one to a file
# without a trace, and shows a named pipe as a missing file; for those cases
# the Windows build must still end in time and leave everything outside the
# folder as it was.
CASES = [
    ("linked Data/data", lambda c, o: move_out(c, o, "Data/data"), "link", True, True),
    ("linked Data", lambda c, o: move_out(c, o, "Data"), "link", True, True),
    # The portal line is no reason to stop: nothing is written through the
    # link and the update goes on.
    ("linked WTF", lambda c, o: move_out(c, o, "WTF"), "link", False, True),
    ("linked archive to a key file", secret_archive, "link", True, False),
    ("linked backup", lambda c, o: (open(os.path.join(o, "victim.txt"), "wb").write(b"victim\n"),
                                    link_to(c, ".build.info.launcher-backup", os.path.join(o, "victim.txt"))),
     "link", True, False),
    ("linked index to /dev/zero", lambda c, o: link_to(c, index_in_use(c), "/dev/zero"), "link", True, False),
    ("archive linked to /dev/zero", lambda c, o: link_to(c, "Data/data/data.001", "/dev/zero"), "link", True, False),
    ("shmem a pipe", lambda c, o: fifo(c, "Data/data/shmem"), "not a regular file", True, True),
    ("archive a pipe", lambda c, o: fifo(c, "Data/data/data.001"), "not a regular file", False, False),
]


class Run:
    def __init__(self, cli, native_cli, fixture_tool, wine):
        self.cli, self.native_cli, self.fixture_tool, self.wine = cli, native_cli, fixture_tool, wine
        self.work = tempfile.mkdtemp(prefix="yd-hostile-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.failures = []

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def cli_run(self, *args):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [self.cli] + list(args)
        try:
            r = subprocess.run(cmd, capture_output=True, timeout=300)
        except subprocess.TimeoutExpired:
            return None, "", "timed out"
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def publish(self):
        src = os.path.join(self.work, "src")
        os.makedirs(src)
        for name, data in {"build.config": b"root = 0123\n", "patch.bin": b"patch " * 100,
                           "Wow-64_Custom.exe": b"MZ" + bytes(500)}.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        out = os.path.join(self.work, "srv")
        subprocess.run([self.native_cli, "publish", "--out", out, "--build-config", os.path.join(src, "build.config"),
                        "--blob", os.path.join(src, "patch.bin"), "--exe", os.path.join(src, "Wow-64_Custom.exe")],
                       check=True, capture_output=True)
        return out

    def expect(self, case, tool, result, text):
        rc, out, err = result
        said = out + err
        if rc != 1:
            self.failures.append(f"{case}: {tool} exited {rc}\n{said[-2000:]}")
        elif text not in said:
            self.failures.append(f"{case}: {tool} does not say {text!r}\n{said[-2000:]}")
        # Verify shows keys in hexadecimal, an entry header's in reverse order.
        if any(t in said for t in (SECRET[:16].decode(), SECRET[:8].hex(), SECRET[:8][::-1].hex())):
            self.failures.append(f"{case}: {tool} shows the bytes behind a link")

    def main(self):
        template = os.path.join(self.work, "template")
        subprocess.run([self.fixture_tool, template], check=True, capture_output=True)
        unseen = 0
        with Nginx(self.publish()) as web:
            for name, prepare, text, update_fails, wine_sees in CASES:
                case = os.path.join(self.work, "case")
                client, outside = os.path.join(case, "client"), os.path.join(case, "outside")
                shutil.copytree(template, client, symlinks=True)
                os.makedirs(outside)
                prepare(client, outside)
                before = snapshot(outside)
                update = self.cli_run("update", "--dir", self.host_path(client), "--server", web.url, "--test")
                verify = self.cli_run("verify", "--dir", self.host_path(client), "--deep", "all")
                if self.wine and not wine_sees:
                    unseen += 1
                    for tool, r in (("update", update), ("verify", verify)):
                        if r[0] is None:
                            self.failures.append(f"{name}: {tool} timed out")
                else:
                    if update_fails:
                        self.expect(name, "update", update, text)
                    elif update[0] is None:
                        self.failures.append(f"{name}: update timed out")
                    elif name == "linked WTF" and update[0] != 0:
                        self.failures.append(f"{name}: update exited {update[0]}\n{(update[1] + update[2])[-2000:]}")
                    self.expect(name, "verify", verify, text)
                if snapshot(outside) != before:
                    self.failures.append(f"{name}: files outside the client folder changed")
                # A pipe left open by nobody: remove before the folder goes.
                shutil.rmtree(case)
        shutil.rmtree(self.work)
        for f in self.failures:
            print("FAILED " + f)
        failed = len({f.split(":")[0] for f in self.failures})
        print(f"hostile client folders: {len(CASES) - failed} passed, {failed} failed"
              + (f" ({unseen} that wine cannot show checked for time and outside files only)" if unseen else ""))
        sys.exit(1 if self.failures else 0)


if __name__ == "__main__":
    args = sys.argv[1:]
    wine = "--wine" in args
    native_cli = args[args.index("--native") + 1] if "--native" in args else args[0]
    Run(args[0], native_cli, args[1], wine).main()
