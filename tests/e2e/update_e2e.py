#!/usr/bin/env python3
"""End to end: publish a patch, serve it with nginx, update a realistic client
with yarrowdune-cli, and check every changed file byte for byte against what
the storage model computes; then update again, restore, and update once more.

usage: update_e2e.py CLI FIXTURE_TOOL [--wine]
  CLI           the yarrowdune-cli to test (the .exe runs under wine)
  FIXTURE_TOOL  make-client-fixture (native) and the native yarrowdune-cli
                beside it publish the patch
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402
import storage_model as m  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PORTAL = "logon.e2e.test"


def md5hex(b):
    return hashlib.md5(b).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Run:
    def __init__(self, cli, native_cli, fixture_tool, wine):
        self.cli, self.native_cli, self.fixture_tool, self.wine = cli, native_cli, fixture_tool, wine
        self.work = tempfile.mkdtemp(prefix="yd-e2e-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user

    def host_path(self, p):
        # wine maps the Unix root to drive Z:.
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def cli_run(self, *args, expect=0):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [self.cli] + list(args)
        r = subprocess.run(cmd, capture_output=True, timeout=600)
        out = r.stdout.decode("utf-8", "replace")
        err = r.stderr.decode("utf-8", "replace")
        if r.returncode != expect:
            raise AssertionError(f"{' '.join(cmd)} exited {r.returncode}\n{out}\n{err}")
        return out, err

    def make_patch(self):
        src = os.path.join(self.work, "src")
        os.makedirs(src)
        files = {
            "build.config": b"# build configuration\nroot = 0123\nencoding = 4567 89ab\n",
            "plain.bin": bytes(range(256)) * 40,            # encoded by publish
            "text.txt": b"Yarrowdune " * 5000,               # compresses well
            "empty.txt": b"",
            "Wow-64_Custom.exe": b"MZ" + os.urandom(3000),
        }
        # A blob that is BLTE already: published as it is.
        raw = b"N" + b"pre-encoded blob"
        files["ready.blte"] = b"BLTE" + struct.pack(">I", 0) + raw
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        # The realm's signing key, made the way an operator makes it.
        key_file = os.path.join(self.work, "realm.key")
        r = subprocess.run([self.native_cli, "keygen", "--out", key_file], check=True, capture_output=True)
        self.key = r.stdout.decode().strip()
        check(os.stat(key_file).st_mode & 0o777 == 0o600, "the secret key file is the owner's alone")
        again = subprocess.run([self.native_cli, "keygen", "--out", key_file], capture_output=True)
        check(again.returncode == 1 and b"already exists" in again.stderr, "keygen never replaces a key")
        out = os.path.join(self.work, "srv")
        subprocess.run([self.native_cli, "publish", "--out", out, "--sign", key_file,
                        "--build-config", os.path.join(src, "build.config"),
                        "--blob", os.path.join(src, "plain.bin"),
                        "--blob", os.path.join(src, "text.txt") + "=Interface text",
                        "--blob", os.path.join(src, "ready.blte"),
                        "--blob", os.path.join(src, "empty.txt"),
                        "--exe", os.path.join(src, "Wow-64_Custom.exe"),
                        "--message", "Welcome to the realm"], check=True, capture_output=True)
        return out, files

    def snapshot(self, client):
        snap = {}
        for dirpath, _, names in os.walk(client):
            for n in names:
                p = os.path.join(dirpath, n)
                snap[os.path.relpath(p, client)] = read(p)
        return snap

    def expected(self, before, manifest, srv):
        """The files an update must change or add, computed from the client
        before the update and the served patch."""
        exp = {}
        shmem = bytearray(before["Data/data/shmem"])
        versions = list(struct.unpack_from("<16I", shmem, 272))
        indexes = [m.Index.read(before["Data/data/" + m.idx_name(b, versions[b])]) for b in range(16)]
        archive = max(max([r[0] << 32 | struct.unpack(">I", r[1:5])[0] for r in ix.records.values()] or [0]) >> 30
                      for ix in indexes) + 1
        while f"Data/data/data.{archive:03d}" in before:
            archive += 1
        arch = bytearray()
        marked = set()
        for bl in manifest["blobs"]:
            e = bl["ekey"]
            blob = read(os.path.join(srv, "tpr/wow/data", e[:2], e[2:4], e))
            key = bytes.fromhex(e)
            check(m.blte_key(blob) == key, f"published key of {bl['name']}")
            offset = len(arch)
            arch += m.local_header(key, len(blob) + 30, archive, offset) + blob
            b = m.bucket(key)
            indexes[b].set(key, archive, offset, len(blob) + 30)
            marked.add(b)
        exp[f"Data/data/data.{archive:03d}"] = bytes(arch)
        for b in sorted(marked):
            versions[b] += 1
            exp["Data/data/" + m.idx_name(b, versions[b])] = indexes[b].bytes()
            struct.pack_into("<I", shmem, 272 + 4 * b, versions[b])
        exp["Data/data/shmem"] = bytes(shmem)
        # The launcher's record of what it wrote: after a clean-up, just this update's files.
        written = [f"data.{archive:03d}"] + [m.idx_name(b, versions[b]) for b in sorted(marked)]
        exp["Data/data/launcher-files.txt"] = "".join(n + "\n" for n in sorted(written)).encode()
        B = manifest["build"]
        exp[f"Data/config/{B[:2]}/{B[2:4]}/{B}"] = read(os.path.join(srv, "tpr/wow/config", B[:2], B[2:4], B))
        info = before[".build.info"].decode("latin-1")
        lines = info.replace("\r", "").split("\n")
        head = lines[0].split("|")
        col = lambda name: next(i for i, f in enumerate(head) if f.startswith(name + "!"))
        active, keycol = col("Active"), col("Build Key")
        old = next(r.split("|")[keycol] for r in lines[1:] if len(r.split("|")) > keycol and r.split("|")[active] == "1")
        exp[".build.info"] = info.replace(old, B).encode("latin-1")
        for name in (".build.info", "Data/data/shmem"):
            if name + ".launcher-backup" not in before:
                exp[name + ".launcher-backup"] = before[name]
        return exp, archive

    def compare(self, before, after, exp, ignore=()):
        for name, data in exp.items():
            check(name in after, f"{name} was not written")
            if after[name] != data:
                first = next(i for i in range(min(len(data), len(after[name])) + 1)
                             if i == min(len(data), len(after[name])) or data[i] != after[name][i])
                raise AssertionError(f"{name} differs from the expectation at byte {first} "
                                     f"(length {len(after[name])}, expected {len(data)})")
        for name in after:
            # The launcher's copies of the server's documents, which it keeps as it likes.
            if name in exp or name in ignore or name in (".launcher-manifest", ".launcher-keys"):
                continue
            check(name in before, f"unexpected new file {name}")
            check(after[name] == before[name], f"{name} changed")

    def main(self):
        client = os.path.join(self.work, "client")
        subprocess.run([self.fixture_tool, client], check=True)
        srv, files = self.make_patch()
        manifest = json.loads(read(os.path.join(srv, "launcher/manifest.json")))
        with Nginx(srv) as web:
            update = ("update", "--dir", self.host_path(client), "--server", web.url, "--portal", PORTAL,
                      "--key", self.key)
            before = self.snapshot(client)
            out, _ = self.cli_run(*update)
            check(out.splitlines()[0] == "Checking for updates...", "first status line")
            check(out.splitlines()[-1] == "Welcome to the realm", "last status line: " + out.splitlines()[-1])
            after = self.snapshot(client)
            exp, archive = self.expected(before, manifest, srv)
            exp["Wow-64_Custom.exe"] = files["Wow-64_Custom.exe"]
            wtf = before.get("WTF/Config.wtf", b"").decode().replace("\r\n", "\n").split("\n")
            wtf = [f'SET portal "{PORTAL}"' if l.strip().lower().startswith("set portal ") else l for l in wtf]
            if f'SET portal "{PORTAL}"' not in wtf:
                wtf.insert(len(wtf) - 1 if wtf[-1] == "" else len(wtf), f'SET portal "{PORTAL}"')
            exp["WTF/Config.wtf"] = "\r\n".join(wtf).encode()
            check(json.loads(after.get(".launcher-serials", b"{}")) == {self.key: manifest["serial"]},
                  "the accepted serial is remembered")
            exp[".launcher-serials"] = after[".launcher-serials"]
            check(json.loads(after.get(".launcher-checked", b"{}")) ==
                  {"build": manifest["build"], "exe_md5": hashlib.md5(files["Wow-64_Custom.exe"]).hexdigest()},
                  "the completed check is remembered for playing without the server")
            exp[".launcher-checked"] = after[".launcher-checked"]
            self.compare(before, after, exp)

            # Nothing to do the second time: no blob or executable requested,
            # the portal line is ensured again.
            seen = len(web.requests())
            os.remove(os.path.join(client, "WTF", "Config.wtf"))
            self.cli_run(*update)
            again = web.requests()[seen:]
            check(again == ["/launcher/manifest.signed"], f"second run requested {again}")
            check(read(os.path.join(client, "WTF", "Config.wtf")) == f'SET portal "{PORTAL}"\r\n'.encode(), "portal")

            # Restore puts the two switch files back and removes the archive
            # and index versions the update wrote: the client is byte for byte
            # as it was, but for the launcher's backups, its build config,
            # executable and portal line, and its own records.
            self.cli_run("restore", "--dir", self.host_path(client))
            restored = self.snapshot(client)
            for name, data in before.items():
                if name not in ("WTF/Config.wtf", "Wow-64_Custom.exe"):  # the realm's, not the original's
                    check(restored.get(name) == data, f"{name} is not restored to the original")
            kept = {name for name in restored if name not in before}
            allowed = {".build.info.launcher-backup", "Data/data/shmem.launcher-backup", ".launcher-serials",
                       ".launcher-checked", "Wow-64_Custom.exe", "WTF/Config.wtf",
                       f"Data/config/{manifest['build'][:2]}/{manifest['build'][2:4]}/{manifest['build']}"}
            check(kept <= allowed, f"the restore left {sorted(kept - allowed)}")
            # The next update writes its archive and index versions on top of
            # the restored state, under the numbers the restore freed.
            self.cli_run(*update)
            exp2, archive2 = self.expected(restored, manifest, srv)
            check(archive2 == archive, "the next update reuses the freed archive number")
            after2 = self.snapshot(client)
            self.compare(restored, after2, exp2)
        verify = subprocess.run([self.native_cli, "verify", "--dir", client, "--deep"], capture_output=True)
        check(verify.returncode == 0, "verify --deep: " + verify.stdout.decode() + verify.stderr.decode())
        leftovers = [n for n in os.listdir(os.path.join(client, "Data", "data")) if n.endswith(".partial")]
        check(not leftovers, f"temporary files left: {leftovers}")
        shutil.rmtree(self.work)
        print("end-to-end update: 1 passed, 0 failed")


if __name__ == "__main__":
    args = sys.argv[1:]
    wine = "--wine" in args
    native_cli = args[args.index("--native") + 1] if "--native" in args else args[0]
    Run(args[0], native_cli, args[1], wine).main()
