#!/usr/bin/env python3
"""End to end: patch day with the real console tool. The realm announces its
next build (publish --preload); `update --preload` fetches that build's
blobs into an archive of their own, checked against the storage model, while
every file of the current build stays byte for byte as it was and
`verify --deep all` passes; an update of the current build in between keeps
what was pre-loaded; at the release the update fetches no blob; a withdrawn
announcement takes what was pre-loaded with it. Natively, a kill at every
rename, removal, sync and size change of a pre-load, and at a spread of its
positioned writes, leaves the current build whole and the next run finishes
the pre-load.

usage: preload_e2e.py CLI FIXTURE_TOOL NATIVE_CLI [--wine]
  NATIVE_CLI publishes and verifies.
"""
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

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYSCALLS = ["rename", "renameat", "renameat2", "unlink", "unlinkat", "fsync", "fdatasync", "ftruncate", "pwrite64"]
# The launcher's own records, which a pre-load adds to.
# The launcher's own records: what it wrote, what it pre-loaded, and the
# documents it keeps to ask for them conditionally.
OWN = {"Data/data/launcher-files.txt", "Data/data/launcher-preload.txt", ".launcher-manifest", ".launcher-keys"}
failures = []


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED:", what)


def files(folder):
    out = {}
    for d, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(d, n)
            out[os.path.relpath(p, folder)] = read(p)
    return out


def location(value):
    loc = value[0] << 32 | struct.unpack(">I", value[1:5])[0]
    return loc >> 30, loc & ((1 << 30) - 1), struct.unpack("<I", value[5:9])[0]


class Run:
    def __init__(self, cli, fixture, native_cli, wine):
        self.cli, self.fixture, self.native_cli, self.wine = cli, fixture, native_cli, wine
        self.work = tempfile.mkdtemp(prefix="yd-preload-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.site = os.path.join(self.work, "site")
        self.key = os.path.join(self.work, "realm.key")
        self.exe = b"MZ" + os.urandom(2000)

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def operator(self, *args, expect=0):
        r = subprocess.run([self.native_cli, *args], capture_output=True, text=True, timeout=300)
        check(r.returncode == expect, f"{' '.join(args)} exited {r.returncode}, wanted {expect}\n{r.stdout}{r.stderr}")
        return r

    def command(self, client, *extra):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [self.cli]
        return cmd + ["update", "--dir", self.host_path(client), "--server", self.url, "--key", self.public,
                      "--test"] + list(extra)

    def update(self, client, *extra, where=""):
        r = subprocess.run(self.command(client, *extra), capture_output=True, timeout=600)
        check(r.returncode == 0, f"{where}: update {' '.join(extra)} failed: {r.stderr.decode()[-1500:]}")
        return r.stdout.decode("utf-8", "replace")

    def publish(self, tag, blobs, *mode):
        src = os.path.join(self.work, "src-" + tag)
        os.makedirs(src, exist_ok=True)
        write(os.path.join(src, "build.config"), b"# pre-load test build " + tag.encode() + b"\n")
        write(os.path.join(src, "Wow-64_Custom.exe"), self.exe)
        args = ["publish", *mode, "--out", self.site, "--sign", self.key,
                "--build-config", os.path.join(src, "build.config"), "--exe", os.path.join(src, "Wow-64_Custom.exe")]
        for name, data in sorted(blobs.items()):
            write(os.path.join(src, name), data)
            args += ["--blob", os.path.join(src, name) + "=" + name]
        self.operator(*args)

    def next_blobs(self):
        """(ekey bytes, blob bytes) of the announced build, in manifest order."""
        doc = read(os.path.join(self.site, "launcher", "next.json"))
        out = []
        for b in json.loads(doc)["blobs"]:
            k = b["ekey"]
            out.append((bytes.fromhex(k), read(os.path.join(self.site, "tpr/wow/data", k[:2], k[2:4], k))))
        return out

    def indexes(self, client):
        data = os.path.join(client, "Data", "data")
        versions = struct.unpack_from("<16I", read(os.path.join(data, "shmem")), 272)
        return [m.Index.read(read(os.path.join(data, m.idx_name(b, versions[b])))) for b in range(16)]

    def held(self, client, key, blob):
        data = os.path.join(client, "Data", "data")
        r = self.indexes(client)[m.bucket(key)].records.get(key[:9])
        if r is None:
            return False
        a, off, size = location(r)
        p = os.path.join(data, "data.%03d" % a)
        return os.path.exists(p) and read(p)[off:off + size] == m.local_header(key, size, a, off) + blob

    def expect_preloaded(self, client, where):
        """The pre-load record against the model: every blob of the next build
        that the current index versions do not hold intact, one after another
        in manifest order in archives that no index version names."""
        data = os.path.join(client, "Data", "data")
        rec = os.path.join(data, "launcher-preload.txt")
        check(os.path.exists(rec), f"{where}: no pre-load record")
        if not os.path.exists(rec):
            return
        lines = read(rec).decode().splitlines()
        check(lines[0] == "yarrowdune preload 1", f"{where}: the record's first line {lines[0]!r}")
        entries = {bytes.fromhex(k): bytes.fromhex(v) for k, v in (line.split() for line in lines[2:])}
        named = {location(v)[0] for ix in self.indexes(client) for v in ix.records.values()}
        wanted = [(k, b) for k, b in self.next_blobs() if not self.held(client, k, b)]
        check(set(entries) == {k for k, _ in wanted},
              f"{where}: the record holds {len(entries)} blobs, the model {len(wanted)}")
        at = {}
        for k, b in wanted:
            if k not in entries:
                continue
            a, off, size = location(entries[k])
            check(a not in named, f"{where}: data.{a:03d} is named by an index version in use")
            check(off == at.get(a, 0), f"{where}: blob {k.hex()} at {off} of data.{a:03d}, the model {at.get(a, 0)}")
            at[a] = off + size
            p = os.path.join(data, "data.%03d" % a)
            stored = read(p)[off:off + size] if os.path.exists(p) else b""
            check(stored == m.local_header(k, len(b) + 30, a, off) + b, f"{where}: blob {k.hex()} differs from the model")

    def untouched(self, before, client, where, new_allowed=True, killed=False):
        """Every file of the current build as it was; only the launcher's own
        records changed and only archives no index names came (and, after a
        kill, temporary files the next run removes)."""
        after = files(client)
        for name, data in before.items():
            if name not in OWN:
                check(after.get(name) == data, f"{where}: {name} changed")
        named = {location(v)[0] for ix in self.indexes(client) for v in ix.records.values()}
        for name in set(after) - set(before) - OWN:
            base = os.path.basename(name)
            ok = new_allowed and base.startswith("data.") and (
                base[5:].isdigit() and int(base[5:]) not in named or base.endswith(".preload"))
            ok = ok or (killed and base.endswith(".partial"))
            check(ok, f"{where}: {name} came")
        v = subprocess.run([self.native_cli, "verify", "--dir", client, "--deep", "all"], capture_output=True)
        check(v.returncode == 0, f"{where}: verify --deep all:\n{v.stdout.decode()[-2000:]}")

    def fetched(self, seen):
        return [p for p in self.web.requests()[seen:] if p.startswith("/tpr/wow/data/")]

    def unnamed_archives(self, client):
        data = os.path.join(client, "Data", "data")
        named = {location(v)[0] for ix in self.indexes(client) for v in ix.records.values()}
        backup = os.path.join(data, "shmem.launcher-backup")
        for b, v in enumerate(struct.unpack_from("<16I", read(backup), 272)):
            named |= {location(r)[0] for r in m.Index.read(read(os.path.join(data, m.idx_name(b, v)))).records.values()}
        return sorted(n for n in os.listdir(data) if n.startswith("data.") and n[5:].isdigit() and int(n[5:]) not in named)

    def kills(self, current):
        """Kills at every point of a pre-load natively; returns the points."""
        log = os.path.join(self.work, "strace.log")
        ref = self.copy(current, "ref")
        subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(SYSCALLS)]
                       + self.command(ref, "--preload"), check=True, capture_output=True, timeout=600)
        counts = {}
        for line in open(log):
            for s in SYSCALLS:
                if f" {s}(" in line or line.split(" ", 1)[-1].startswith(s + "("):
                    counts[s] = counts.get(s, 0) + 1
                    break
        points = []
        for s, n in counts.items():
            points += [(s, k) for k in (range(1, n + 1) if s != "pwrite64" else
                                        sorted({1 + (n - 1) * i // 11 for i in range(12)}))]
        killed = 0
        before = files(current)
        for sc, k in points:
            client = self.copy(current, "killed")
            where = f"pre-load killed before {sc} #{k}"
            r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + sc,
                                "-e", f"inject={sc}:signal=KILL:when={k}"] + self.command(client, "--preload"),
                               capture_output=True, timeout=600)
            killed += r.returncode in (-9, 137)
            self.untouched(before, client, where, killed=True)
            self.update(client, "--preload", where=where)
            self.untouched(before, client, where + ", then run again")
            self.expect_preloaded(client, where + ", then run again")
        check(killed * 2 >= len(points), f"only {killed} of {len(points)} points cut a pre-load short")
        return len(points), killed

    def copy(self, folder, name):
        to = os.path.join(self.work, name)
        shutil.rmtree(to, ignore_errors=True)
        shutil.copytree(folder, to, symlinks=True)
        return to

    def main(self):
        self.public = self.operator("keygen", "--out", self.key).stdout.strip()
        rnd = os.urandom
        a = {f"a{i}": rnd(20000 + i * 90000) for i in range(6)}
        self.publish("A", a)
        pristine = os.path.join(self.work, "pristine")
        subprocess.run([self.fixture, pristine], check=True, capture_output=True)
        with Nginx(self.site) as web:
            self.web, self.url = web, web.url
            current = self.copy(pristine, "current")
            self.update(current, "--preload", where="the update to the current build")
            check(not os.path.exists(os.path.join(current, "Data/data/launcher-preload.txt")),
                  "a pre-load record with nothing announced")

            # The next build keeps a0, a1 and a4, edits a2 and a3 (fetched by
            # chunks from the held ones), drops a5 and adds b6, b7.
            nxt = dict(a)
            del nxt["a5"]
            for n in ("a2", "a3"):
                d = bytearray(a[n])
                d[len(d) // 2:len(d) // 2 + 4096] = rnd(4096)
                nxt[n] = bytes(d)
            nxt["b6"], nxt["b7"] = rnd(150000), rnd(70000)
            self.publish("B", nxt, "--preload", "--release-at", "2027-03-12 18:00")

            before = files(current)
            unloaded = self.copy(current, "unloaded")
            seen = len(web.requests())
            out = self.update(current, "--preload", where="the pre-load")
            check("ready for release on 2027-03-12 18:00 UTC" in out, f"the pre-load's last line: {out[-300:]}")
            check(not [p for p in web.requests()[seen:] if p.startswith("/tpr/wow/config/")
                       or p.endswith(".exe")], "the pre-load fetched the next build's config or executable")
            self.untouched(before, current, "after the pre-load")
            self.expect_preloaded(current, "after the pre-load")
            seen = len(web.requests())
            self.update(current, "--preload", where="a second pre-load")
            check(not self.fetched(seen), f"a second pre-load fetched {self.fetched(seen)}")

            points = killed = 0
            if not self.wine:
                points, killed = self.kills(unloaded)

            # A withdrawn announcement: what was pre-loaded goes.
            gone = self.copy(current, "withdrawn")
            shutil.move(os.path.join(self.site, "launcher/next.signed"), os.path.join(self.work, "next.signed"))
            self.update(gone, "--preload", where="after the withdrawal")
            check(not os.path.exists(os.path.join(gone, "Data/data/launcher-preload.txt")),
                  "the record of a withdrawn build stays")
            check(not self.unnamed_archives(gone), f"archives of a withdrawn build stay: {self.unnamed_archives(gone)}")
            self.untouched(before, gone, "after the withdrawal", new_allowed=False)
            shutil.move(os.path.join(self.work, "next.signed"), os.path.join(self.site, "launcher/next.signed"))

            # A restore takes what was pre-loaded with the rest the launcher wrote.
            restored = self.copy(current, "restored")
            preloaded = set(os.listdir(os.path.join(restored, "Data/data"))) - set(os.listdir(os.path.join(unloaded, "Data/data")))
            cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [
                self.cli, "restore", "--dir", self.host_path(restored)]
            r = subprocess.run(cmd, capture_output=True, timeout=300)
            check(r.returncode == 0, f"restore failed: {r.stderr.decode()[-1000:]}")
            left = preloaded & set(os.listdir(os.path.join(restored, "Data/data")))
            check(not left, f"a restore left what was pre-loaded: {sorted(left)}")

            # An update of the current build keeps what was pre-loaded, also
            # through the compaction of the archive whose largest blob it drops.
            hotfix = dict(a)
            hotfix["a5"] = rnd(len(a["a5"]))
            self.publish("A2", hotfix)
            record = read(os.path.join(current, "Data/data/launcher-preload.txt"))
            archives = {n for n in os.listdir(os.path.join(current, "Data/data")) if n.startswith("data.")}
            self.update(current, where="the hotfix")
            compacted = archives - set(os.listdir(os.path.join(current, "Data/data")))
            check(compacted, "the hotfix compacted no archive")
            check(read(os.path.join(current, "Data/data/launcher-preload.txt")) == record,
                  "the hotfix changed the pre-load record")
            self.expect_preloaded(current, "after the hotfix")
            seen = len(web.requests())
            self.update(current, "--preload", where="a pre-load after the hotfix")
            check(not self.fetched(seen), f"a pre-load after the hotfix fetched {self.fetched(seen)}")

            # Patch day: the release fetches no blob.
            self.operator("publish", "--release", "--out", self.site, "--sign", self.key)
            seen = len(web.requests())
            self.update(current, where="the release")
            check(not self.fetched(seen), f"the release fetched {self.fetched(seen)}")
            v = subprocess.run([self.native_cli, "verify", "--dir", current, "--deep", "all"], capture_output=True)
            check(v.returncode == 0, f"verify --deep all after the release:\n{v.stdout.decode()[-2000:]}")
            check(read(os.path.join(current, ".build.info")) != before[".build.info"], "the release did not switch")
            check(not os.path.exists(os.path.join(current, "Data/data/launcher-preload.txt")),
                  "the pre-load record stays after the release")
            check(not self.unnamed_archives(current), f"archives no index names: {self.unnamed_archives(current)}")
            seen = len(web.requests())
            self.update(current, "--repair", where="a repair after the release")
            check(not self.fetched(seen), f"a repair after the release fetched {self.fetched(seen)}")
        print(f"pre-load, hotfix, withdrawal and release checked; {points} kill points, {killed} runs killed")
        if failures:
            print(f"{len(failures)} checks failed")
            sys.exit(1)
        shutil.rmtree(self.work, ignore_errors=True)


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--wine"]
    Run(args[0], args[1], args[2], "--wine" in sys.argv).main()
