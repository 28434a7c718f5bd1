#!/usr/bin/env python3
"""End to end: the index versions and archives that updates write on clients
the launcher keeps for a long time, byte for byte against the storage model.

  full client  16 nearly full index files (one unsorted, with a key twice, and
               one record a new blob replaces): every new index version is the
               model's merge of the held records and the new ones
  many builds  builds that drop blobs and change them: records of blobs no
               build names go from the archives the launcher wrote; when the
               dead bytes of those archives exceed 1/25 of the live data, the
               ones with the most move their live entries into an archive of
               their own and go; the original client's records always stay,
               also when the launcher's record of its archives names one of
               the client's own

usage: storage_flat_e2e.py CLI FIXTURE_TOOL
"""
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402
import storage_model as m  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def archive_of(value):
    return (value[0] << 32 | struct.unpack(">I", value[1:5])[0]) >> 30


def location(value):
    loc = value[0] << 32 | struct.unpack(">I", value[1:5])[0]
    return loc >> 30, loc & ((1 << 30) - 1), struct.unpack("<I", value[5:9])[0]


def versions_of(shmem):
    return list(struct.unpack_from("<16I", shmem, 272))


class Model:
    """What one update must write, from the client before it and the build."""

    def __init__(self, client, blobs):
        data = os.path.join(client, "Data", "data")
        self.data = data
        self.versions = versions_of(read(os.path.join(data, "shmem")))
        self.indexes = [m.Index.read(read(os.path.join(data, m.idx_name(b, self.versions[b])))) for b in range(16)]
        backup = os.path.join(data, "shmem.launcher-backup")
        original = versions_of(read(backup)) if os.path.exists(backup) else self.versions
        self.original = [m.Index.read(read(os.path.join(data, m.idx_name(b, original[b])))).records
                         for b in range(16)]
        record = os.path.join(data, "launcher-files.txt")
        names = read(record).decode().split() if os.path.exists(record) else []
        self.written = {int(n[5:]) for n in names if n.startswith("data.")}
        self.blobs = blobs  # [(ekey bytes, blob bytes)] in manifest order

    def held(self, key, blob):
        r = self.indexes[m.bucket(key)].records.get(key[:9])
        if r is None:
            return None
        a, off, size = location(r)
        p = os.path.join(self.data, "data.%03d" % a)
        if size != len(blob) + 30 or not os.path.exists(p):
            return None
        stored = read(p)[off:off + size]
        return (a, off, size) if stored == m.local_header(key, size, a, off) + blob else None

    def expect(self):
        named = {k[:9] for k, _ in self.blobs}
        held = [self.held(k, b) for k, b in self.blobs]
        fetched = [n for n, h in enumerate(held) if h is None]
        fetched_keys = {self.blobs[n][0][:9] for n in fetched}
        live, unmovable, dropped, marked = {}, set(), {}, set()
        live_total = sum(len(self.blobs[n][1]) + 30 for n in fetched)
        for b, ix in enumerate(self.indexes):
            for k, v in ix.records.items():
                a = archive_of(v)
                if k in fetched_keys:
                    continue
                if a in self.written and k not in named and self.original[b].get(k) != v:
                    dropped.setdefault(b, []).append(k)
                    marked.add(b)
                    continue
                live_total += location(v)[2]
                if a in self.written:
                    live[a] = live.get(a, 0) + location(v)[2]
                    if k not in named:
                        unmovable.add(a)
        # Dead bytes of the movable archives may take 1/25 of the live data;
        # beyond that the archives with the most go first.
        dead = {}
        for a, n in live.items():
            p = os.path.join(self.data, "data.%03d" % a)
            if a not in unmovable and os.path.exists(p) and os.path.getsize(p) > n:
                dead[a] = os.path.getsize(p) - n
        waste, compacted = sum(dead.values()), set()
        for a in sorted(dead, key=lambda a: (-dead[a], a)):
            if waste <= live_total // 25:
                break
            compacted.add(a)
            waste -= dead[a]
        moved, seen = [], set()
        for n, h in enumerate(held):
            if h and h[0] in compacted and h[:2] not in seen:
                seen.add(h[:2])
                moved.append(n)
        out = {}

        # New archives take the lowest number above the original client's
        # archives that no file holds and no record in use names: numbers
        # freed by the launcher's own archives come back.
        recorded = {archive_of(v) for ix in self.indexes for v in ix.records.values()}

        def free(a):
            while a in recorded or os.path.exists(os.path.join(self.data, "data.%03d" % a)):
                a += 1
            return a

        above_original = max((archive_of(v) for records in self.original for v in records.values()), default=-1) + 1
        archive = max(1, min(max(recorded, default=0) + 1, above_original))
        new = {}
        # Fetched blobs in one archive, moved entries in the next of their own.
        for group in (fetched, moved):
            if not group:
                continue
            # Moved entries fill archives of 40 MiB at most, fetched ones 1 GiB.
            limit = (40 << 20) if group is moved else (1 << 30)
            archive = free(archive)
            arch = bytearray()
            for n in group:
                if len(arch) >= limit:
                    out["data.%03d" % archive] = bytes(arch)
                    archive, arch = free(archive + 1), bytearray()
                key, blob = self.blobs[n]
                new[n] = (archive, len(arch), len(blob) + 30)
                arch += m.local_header(key, len(blob) + 30, archive, len(arch)) + blob
            out["data.%03d" % archive] = bytes(arch)
            archive += 1
        for n in moved + fetched:  # a fetched blob's record wins
            key = self.blobs[n][0]
            self.indexes[m.bucket(key)].set(key, *new[n])
            marked.add(m.bucket(key))
        for b, keys in dropped.items():
            for k in keys:
                del self.indexes[b].records[k]
        for b in sorted(marked):
            out[m.idx_name(b, self.versions[b] + 1)] = self.indexes[b].bytes()
        # Archives the launcher wrote that neither the new index versions nor
        # the original client's name go after the switch.
        in_use = {archive_of(v) for ix in self.indexes for v in ix.records.values()}
        in_use |= {archive_of(v) for records in self.original for v in records.values()}
        gone = {"data.%03d" % a for a in self.written
                if a not in in_use and os.path.exists(os.path.join(self.data, "data.%03d" % a))}
        return out, gone, len(fetched), len(moved)


class Run:
    def __init__(self, cli, fixture):
        self.cli, self.fixture = cli, fixture
        self.work = tempfile.mkdtemp(prefix="yd-flat-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.srv = os.path.join(self.work, "srv")
        self.rng = random.Random(21)

    def blob(self, n):
        return b"BLTE\0\0\0\0N" + self.rng.randbytes(n)

    def publish(self, blobs, tag):
        config = b"# flat storage build " + tag.encode() + b"\n"
        build = hashlib.md5(config).hexdigest()
        d = os.path.join(self.srv, "tpr/wow/config", build[:2], build[2:4])
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, build), "wb") as f:
            f.write(config)
        entries = []
        for i, b in enumerate(blobs):
            key = hashlib.md5(b).hexdigest()
            d = os.path.join(self.srv, "tpr/wow/data", key[:2], key[2:4])
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, key), "wb") as f:
                f.write(b)
            entries.append({"ekey": key, "size": len(b), "name": f"blob {i}"})
        os.makedirs(os.path.join(self.srv, "launcher"), exist_ok=True)
        with open(os.path.join(self.srv, "launcher/manifest.json"), "w") as f:
            json.dump({"build": build, "blobs": entries}, f)
        return [(hashlib.md5(b).digest(), b) for b in blobs]

    def client(self, name):
        client = os.path.join(self.work, name)
        subprocess.run([self.fixture, client], check=True, capture_output=True)
        return client

    def update(self, client, built, where):
        """Runs the update and compares every file it writes or removes with
        the model; returns (fetched, moved)."""
        data = os.path.join(client, "Data", "data")
        model = Model(client, built)
        exp, gone, fetched, moved = model.expect()
        before = set(os.listdir(data))
        r = subprocess.run([self.cli, "update", "--dir", client, "--server", self.url, "--test"],
                           capture_output=True, timeout=300)
        check(r.returncode == 0, f"{where}: the update failed: {r.stderr.decode()[-1000:]}")
        after = set(os.listdir(data))
        for name, want in exp.items():
            got = read(os.path.join(data, name)) if name in after else None
            check(got is not None, f"{where}: {name} was not written")
            if got != want:
                first = next(i for i in range(min(len(got), len(want)) + 1)
                             if i == min(len(got), len(want)) or got[i] != want[i])
                raise AssertionError(f"{where}: {name} differs from the model at byte {first}")
        new = {n for n in after - before if n.endswith(".idx") or n.startswith("data.")}
        check(new == set(exp), f"{where}: wrote {sorted(new)}, the model {sorted(exp)}")
        removed = {n for n in before - after if n.startswith("data.")}
        check(removed == gone, f"{where}: removed archives {sorted(removed)}, the model {sorted(gone)}")
        return fetched, moved

    def verify(self, client, where):
        v = subprocess.run([self.cli, "verify", "--dir", client, "--deep"], capture_output=True)
        check(v.returncode == 0, f"{where}: verify --deep:\n{v.stdout.decode()[-2000:]}")

    def full_client(self):
        client = self.client("full")
        data = os.path.join(client, "Data", "data")
        versions = versions_of(read(os.path.join(data, "shmem")))
        built = self.publish([self.blob(4000 + 97 * i) for i in range(40)], "full")
        rng = random.Random(4)

        def plant(b, count):
            keys = set()
            while len(keys) < count:
                k = rng.randbytes(8)
                x = 0
                for c in k:
                    x ^= c
                keys.add(k + bytes([x ^ b]))
            entries = [k + struct.pack(">BI", 0, rng.randrange(1 << 30) & ~0xF) + struct.pack("<I", 100)
                       for k in sorted(keys)]
            if b == 3:
                # A record of a blob the build brings, pointing elsewhere: replaced.
                key = next(k for k, _ in built if m.bucket(k) == 3)
                entries[1000] = key[:9] + entries[1000][9:]
                entries.sort()
            if b == 5:
                # Out of order, one key twice: the later entry counts.
                rng.shuffle(entries)
                entries.append(entries[7][:9] + struct.pack(">BI", 0, 0x1230) + struct.pack("<I", 200))
            body = b"".join(entries)
            header = bytes([0, 0, 0, 0, 4, 5, 9, 30]) + bytes(8)
            raw = struct.pack("<II", 16, m.hashlittle2(header)[0]) + header + bytes(8)
            raw += struct.pack("<II", len(body), 0) + body
            with open(os.path.join(data, m.idx_name(b, versions[b])), "wb") as f:
                f.write(raw + bytes(0x110000 - len(raw)))

        for b in range(16):
            plant(b, 61000)
        # A bucket with room for no more records refuses the update before
        # anything is written.
        full = m.bucket(built[0][0])
        plant(full, 61892)
        before = sorted(os.listdir(data))
        r = subprocess.run([self.cli, "update", "--dir", client, "--server", self.url, "--test"],
                           capture_output=True, timeout=300)
        check(r.returncode == 1 and b"would hold more records than its file can" in r.stderr,
              f"a full bucket: {r.returncode} {r.stderr.decode()[-300:]}")
        left = sorted(n for n in os.listdir(data) if not n.endswith(".launcher-backup"))
        check(left == before, f"a full bucket: the failed update left {sorted(set(left) - set(before))}")
        plant(full, 61000)
        before = {n: read(os.path.join(data, n)) for n in os.listdir(data)}
        fetched, _ = self.update(client, built, "full client")
        check(fetched == 40, f"full client: fetched {fetched} blobs of 40")
        written = [b for b in range(16) if m.idx_name(b, versions[b] + 1) not in before
                   and os.path.exists(os.path.join(data, m.idx_name(b, versions[b] + 1)))]
        check({3, 5, full} <= set(written), f"full client: new versions of buckets {written} only")

    def many_builds(self):
        client = self.client("builds")
        data = os.path.join(client, "Data", "data")
        blobs = [self.blob(20000) for _ in range(10)]
        steps = [
            ("build 1", lambda bl: bl, (10, 0)),
            # Two blobs change: 8 of the first archive's 10 entries stay in
            # use, above half, yet its dead bytes exceed the budget: the 8 move
            # into an archive of their own.
            ("build 2", lambda bl: bl[:8] + [self.blob(20000), self.blob(20000)], (2, 8)),
            # The same two again: their archive dies whole and goes without a
            # move; the moved entries stay where they are.
            ("build 3", lambda bl: bl[:8] + [self.blob(20000), self.blob(20000)], (2, 0)),
            # One moved entry dropped without a successor and a blob added:
            # its dead bytes fit the budget, nothing moves.
            ("build 4", lambda bl: bl[1:] + [self.blob(20000)], (1, 0)),
            # Another moved entry changes: over the budget again, the moved
            # archive is compacted into a new one (never written in place).
            ("build 5", lambda bl: [self.blob(20000)] + bl[1:], (1, 6)),
        ]
        for where, change, counts in steps:
            blobs = change(blobs)
            built = self.publish(blobs, where)
            got = self.update(client, built, where)
            check(got == counts, f"{where}: fetched and moved {got}, meant {counts}")
            self.verify(client, where)
        # The launcher's record naming the client's own archives must not
        # cost the client a record.
        with open(os.path.join(data, "launcher-files.txt"), "a") as f:
            f.write("".join("data.%03d\n" % a for a in range(4)))
        original = [m.Index.read(read(os.path.join(data, m.idx_name(b, v))))
                    for b, v in enumerate(versions_of(read(os.path.join(data, "shmem.launcher-backup"))))]
        blobs = [self.blob(20000) for _ in range(6)] + blobs[6:]
        self.update(client, self.publish(blobs, "build 6"), "build 6")
        self.verify(client, "build 6")
        versions = versions_of(read(os.path.join(data, "shmem")))
        for b in range(16):
            now = m.Index.read(read(os.path.join(data, m.idx_name(b, versions[b])))).records
            lost = [k.hex() for k, v in original[b].records.items() if now.get(k) != v]
            check(not lost, f"build 6: bucket {b} lost original records {lost}")

    def large_moves(self):
        client = self.client("large")
        blobs = [self.blob(4 << 20) for _ in range(12)]
        self.update(client, self.publish(blobs, "large 1"), "large 1")
        # One blob of twelve changes: eleven entries, 44 MiB, move, and fill
        # two archives.
        blobs = blobs[:11] + [self.blob(4 << 20)]
        got = self.update(client, self.publish(blobs, "large 2"), "large 2")
        check(got == (1, 11), f"large 2: fetched and moved {got}, meant (1, 11)")
        self.verify(client, "large 2")

    def main(self):
        os.makedirs(self.srv)
        with Nginx(self.srv) as web:
            self.url = web.url
            self.full_client()
            self.many_builds()
            self.large_moves()
        shutil.rmtree(self.work)
        print("flat storage: full client and many builds against the model passed")


if __name__ == "__main__":
    Run(sys.argv[1], sys.argv[2]).main()
