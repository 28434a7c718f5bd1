#!/usr/bin/env python3
"""End to end: the real console tool killed at many points of an update, and
natively of a restore. Natively the update runs twice over: on the original
client, and on a client the launcher brought to an earlier build, where the
update also drops records and compacts that build's archive.
After every kill the client must look to the game as before or as after the
update (its storage consistent, .build.info on the old or the new build), and
the next run must finish the update; a repair afterwards finds nothing to
fetch, and no archive that no index names is left behind.

Natively the kills land exactly before a chosen rename, removal, sync, size
change or positioned write (strace injects SIGKILL at that system call).
Under wine, whose system calls are not the program's own, the kills land at
spread moments of a run.

usage: kill_e2e.py CLI FIXTURE_TOOL NATIVE_CLI [--wine]
  NATIVE_CLI publishes the patch and verifies the client after each kill.
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402
import storage_model  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYSCALLS = ["rename", "renameat", "renameat2", "unlink", "unlinkat", "fsync", "fdatasync", "ftruncate", "pwrite64"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Run:
    def __init__(self, cli, fixture, native_cli, wine):
        self.cli, self.fixture, self.native_cli, self.wine = cli, fixture, native_cli, wine
        self.work = tempfile.mkdtemp(prefix="yd-kill-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.points = self.killed = 0
        self.exe = b"MZ" + os.urandom(3000)

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def command(self, client, *extra):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [self.cli]
        return cmd + ["update", "--dir", self.host_path(client), "--server", self.url, "--test"] + list(extra)

    def publish(self, tag, blobs):
        """Publishes a build of `blobs` (name: bytes) into the server tree;
        the manifest names the last build published."""
        src = os.path.join(self.work, "src-" + tag)
        os.makedirs(src)
        self.published = dict(blobs)
        files = dict(blobs)
        files["build.config"] = b"# kill test build " + tag.encode() + b"\n"
        files["Wow-64_Custom.exe"] = self.exe
        for name, data in files.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        srv = os.path.join(self.work, "srv")
        cmd = [self.native_cli, "publish", "--out", srv, "--build-config", os.path.join(src, "build.config"),
               "--exe", os.path.join(src, "Wow-64_Custom.exe")]
        for name in sorted(blobs):
            cmd += ["--blob", os.path.join(src, name)]
        subprocess.run(cmd, check=True, capture_output=True)
        return srv

    def publish_edited(self):
        """The next build: every blob of more than one chunk edited in two
        places, so that a client on the build before fetches it by chunks."""
        edited = {}
        for name, blob in self.published.items():
            data = bytearray(blob)
            if len(data) > 200000:
                data[len(data) // 3:len(data) // 3 + 4096] = os.urandom(4096)
                data[2 * len(data) // 3:2 * len(data) // 3] = os.urandom(1024)
            edited[name] = bytes(data)
        self.publish("edited", edited)

    def chunked_points(self, srv, updated):
        """Kills at a spread of the positioned writes of an update fetched by
        chunks (from the client's blobs of the build before): the next run
        continues from what the killed one assembled and checked."""
        self.publish_edited()
        self.pristine, self.old_info = os.path.join(self.work, "pristine2"), self.new_info
        shutil.copytree(updated, self.pristine, symlinks=True)
        ref = self.fresh()
        seen = len(self.web.requests())
        log = os.path.join(self.work, "chunked-strace.log")
        subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=pwrite64"] + self.command(ref),
                       check=True, capture_output=True, timeout=600)
        self.new_info = read(os.path.join(ref, ".build.info"))
        check(self.new_info != self.old_info, "the chunked update did not switch the build")
        # By chunks: far fewer bytes than the blobs hold.
        fetched = sum(int(line.split('"')[2].split()[1]) for line in open(self.web.log).readlines()[seen:]
                      if line.split('"')[1].split(" ")[1].startswith("/tpr/wow/data/"))
        manifest = json.loads(read(os.path.join(srv, "launcher", "manifest.json")))
        check(fetched * 2 < sum(b["size"] for b in manifest["blobs"]), f"the update fetched {fetched} bytes")
        # strace counts an injection's calls per thread: spread the points
        # over the calls of the thread that writes most.
        per_thread = {}
        for line in open(log):
            if "pwrite64(" in line:
                per_thread[line.split()[0]] = per_thread.get(line.split()[0], 0) + 1
        n = max(per_thread.values())
        points = sorted({1 + (n - 1) * i // 9 for i in range(10)})
        killed = 0
        for k in points:
            client = self.fresh()
            where = f"chunked update killed before pwrite64 #{k}"
            r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                                "-e", f"inject=pwrite64:signal=KILL:when={k}"] + self.command(client),
                               capture_output=True, timeout=600)
            killed += r.returncode in (-9, 137)
            self.consistent(client, where)
            self.finish(client, where)
        check(killed * 2 >= len(points), f"only {killed} of {len(points)} points cut a chunked update short")
        print(f"kills during an update by chunks: {len(points)} points passed, {killed} runs killed")

    def fresh(self):
        client = os.path.join(self.work, "client")
        shutil.rmtree(client, ignore_errors=True)
        shutil.copytree(self.pristine, client, symlinks=True)
        return client

    def consistent(self, client, where):
        info = read(os.path.join(client, ".build.info"))
        check(info in (self.old_info, self.new_info), f"{where}: .build.info is neither the old nor the new one")
        v = subprocess.run([self.native_cli, "verify", "--dir", client], capture_output=True)
        check(v.returncode == 0, f"{where}: the client's storage is inconsistent:\n{v.stdout.decode()[-2000:]}")

    def finish(self, client, where, fetches_nothing=False):
        """The next run finishes the update; `fetches_nothing`: the killed
        run had every blob in place already, and the next one fetches none."""
        seen = len(self.web.requests())
        r = subprocess.run(self.command(client), capture_output=True, timeout=600)
        check(r.returncode == 0, f"{where}: the next run failed: {r.stderr.decode()[-1000:]}")
        if fetches_nothing:
            fetched = [p for p in self.web.requests()[seen:] if p.startswith("/tpr/wow/data/")]
            check(not fetched, f"{where}: the next run fetched again what was in place: {fetched}")
        check(read(os.path.join(client, ".build.info")) == self.new_info, f"{where}: not on the new build")
        v = subprocess.run([self.native_cli, "verify", "--dir", client, "--deep"], capture_output=True)
        check(v.returncode == 0, f"{where}: verify --deep after the next run:\n{v.stdout.decode()[-2000:]}")
        seen = len(self.web.requests())
        r = subprocess.run(self.command(client, "--repair"), capture_output=True, timeout=600)
        check(r.returncode == 0, f"{where}: the repair failed: {r.stderr.decode()[-1000:]}")
        fetched = [p for p in self.web.requests()[seen:] if p.startswith("/tpr/wow/data/")]
        check(not fetched, f"{where}: a repair after the finished update fetched {fetched}")
        # What the killed run wrote and nothing came to name is gone by now.
        left = self.unnamed_archives(client)
        check(not left, f"{where}: archives that no index names stay behind: {left}")
        self.points += 1

    def unnamed_archives(self, client):
        data = os.path.join(client, "Data", "data")
        named = set()
        for shmem in ("shmem", "shmem.launcher-backup"):
            p = os.path.join(data, shmem)
            if not os.path.exists(p):
                continue
            for b, v in enumerate(struct.unpack_from("<16I", read(p), 272)):
                ix = storage_model.Index.read(read(os.path.join(data, storage_model.idx_name(b, v))))
                named |= {(r[0] << 32 | struct.unpack(">I", r[1:5])[0]) >> 30 for r in ix.records.values()}
        return sorted(n for n in os.listdir(data)
                      if n.startswith("data.") and n[5:].isdigit() and int(n[5:]) not in named)

    def native_points(self):
        """(system call, invocation) pairs: every rename, removal, sync and
        size change of a full run, and a spread of its positioned writes;
        and of those the ones that come after the last archive took its name
        (from the rename window before shmem switches on), where everything
        fetched is in place."""
        log = os.path.join(self.work, "strace.log")
        client = self.fresh()
        subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(SYSCALLS)] + self.command(client),
                       check=True, capture_output=True, timeout=600)
        counts, order = {}, []
        archive_named = shmem_switched = None
        for line in open(log):
            for s in SYSCALLS:
                if f" {s}(" in line or line.split(" ", 1)[-1].startswith(s + "("):
                    counts[s] = counts.get(s, 0) + 1
                    order.append((s, counts[s]))
                    if s.startswith("rename") and re.search(r'/Data/data/data\.\d+"', line):
                        archive_named = len(order)
                    if s.startswith("rename") and '/Data/data/shmem"' in line:
                        shmem_switched = len(order)
                    break
        check(archive_named and shmem_switched and archive_named < shmem_switched,
              "no archive took its name before shmem switched")
        in_place = set(order[archive_named:])
        # The kill just before shmem's rename lands in the rename window.
        check(order[shmem_switched - 1] in in_place, "no kill point in the rename window")
        self.window_points = getattr(self, "window_points", 0) + shmem_switched - archive_named
        points = []
        for s, n in counts.items():
            ks = range(1, n + 1) if s != "pwrite64" else sorted({1 + (n - 1) * i // 11 for i in range(12)})
            points += [(s, k) for k in ks]
        check(any(s.startswith("rename") for s, _ in points), f"no renames seen: {counts}")
        return points, in_place

    def native_kills(self, label):
        """Kills at every point of native_points; returns their number."""
        points, in_place = self.native_points()
        for sc, k in points:
            client = self.fresh()
            where = f"{label}killed before {sc} #{k}"
            r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + sc,
                                "-e", f"inject={sc}:signal=KILL:when={k}"] + self.command(client),
                               capture_output=True, timeout=600)
            self.killed += r.returncode in (-9, 137)
            self.consistent(client, where)
            self.finish(client, where, fetches_nothing=(sc, k) in in_place)
        return len(points)

    def refused_switch(self):
        """Under wine the wine server makes the renames, so no kill lands
        between two of them: a shmem that cannot be replaced (read-only, which
        Windows never replaces) stops the run there instead, with every new
        archive and index version in place under its name, as a kill just
        before the switch leaves them."""
        client = self.fresh()
        where = "stopped before shmem switched"
        data = os.path.join(client, "Data", "data")
        os.chmod(os.path.join(data, "shmem"), 0o444)
        r = subprocess.run(self.command(client), capture_output=True, timeout=600)
        os.chmod(os.path.join(data, "shmem"), 0o644)
        check(r.returncode != 0, f"{where}: the run replaced a read-only shmem")
        written = read(os.path.join(data, "launcher-files.txt")).decode().split()
        check(any(re.fullmatch(r"data\.\d+", n) for n in written) and any(n.endswith(".idx") for n in written),
              f"{where}: the run recorded {written}")
        check(all(os.path.exists(os.path.join(data, n)) for n in written),
              f"{where}: not everything recorded took its name: {written}")
        self.consistent(client, where)
        check(read(os.path.join(client, ".build.info")) == self.old_info, f"{where}: .build.info switched")
        self.finish(client, where, fetches_nothing=True)
        self.window_points = 1

    def files(self, folder):
        out = {}
        for dirpath, _, names in os.walk(folder):
            for n in names:
                p = os.path.join(dirpath, n)
                out[os.path.relpath(p, folder)] = read(p)
        return out

    def restored(self, client, where):
        """The client as it was before the launcher's first change, byte for
        byte: only the launcher's backups, its build config, the portal line
        and its own records beside the client files may stay."""
        now, before = self.files(client), self.files(self.pristine)
        for rel, data in before.items():
            if rel != "WTF/Config.wtf":  # the realm's portal line stays
                check(now.get(rel) == data, f"{where}: {rel} is not the original")
        extra = sorted(rel for rel in now if rel not in before)
        allowed = lambda rel: (rel.endswith(".launcher-backup") or rel.startswith("Data/config/")
                               or rel == "WTF/Config.wtf" or rel.startswith(".launcher-"))
        check(all(allowed(rel) for rel in extra), f"{where}: the restore left {extra}")
        # A reader that takes the highest index version of each bucket finds
        # the ones shmem names.
        shmem = now["Data/data/shmem"]
        for b in range(16):
            v = struct.unpack_from("<I", shmem, 272 + 4 * b)[0]
            higher = [n for n in now if n.startswith("Data/data/%02x" % b) and n.endswith(".idx")
                      and int(n[-12:-4], 16) > v]
            check(not higher, f"{where}: index versions above {storage_model.idx_name(b, v)}: {higher}")

    def restore_points(self, updated):
        """Kills at every rename, removal and sync of a restore of the
        updated client: the client stays whole on one build or the other, and
        a restore run again brings back the original folder."""
        restore = lambda client: [self.native_cli, "restore", "--dir", client]
        def fresh_updated():
            client = os.path.join(self.work, "restored")
            shutil.rmtree(client, ignore_errors=True)
            shutil.copytree(updated, client, symlinks=True)
            return client
        client = fresh_updated()
        check(any(n.endswith(".idx") and n not in self.files(self.pristine)
                  for n in self.files(client)), "the update wrote no index file of its own")
        log = os.path.join(self.work, "restore-strace.log")
        subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(SYSCALLS)] + restore(client),
                       check=True, capture_output=True, timeout=120)
        self.restored(client, "an uninterrupted restore")
        counts = {}
        for line in open(log):
            for sc in SYSCALLS:
                if f" {sc}(" in line or line.split(" ", 1)[-1].startswith(sc + "("):
                    counts[sc] = counts.get(sc, 0) + 1
                    break
        check(counts.get("unlink", 0) + counts.get("unlinkat", 0) > 0, f"the restore removed nothing: {counts}")
        killed = points = 0
        for sc, n in counts.items():
            for k in range(1, n + 1):
                client = fresh_updated()
                where = f"restore killed before {sc} #{k}"
                r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + sc,
                                    "-e", f"inject={sc}:signal=KILL:when={k}"] + restore(client),
                                   capture_output=True, timeout=120)
                killed += r.returncode in (-9, 137)
                self.consistent(client, where)
                r = subprocess.run(restore(client), capture_output=True, timeout=120)
                check(r.returncode == 0, f"{where}: the next restore failed: {r.stderr.decode()[-1000:]}")
                self.restored(client, where)
                points += 1
        check(killed * 2 >= points, f"only {killed} of {points} points cut a restore short")
        print(f"kills during a restore: {points} points passed, {killed} runs killed")

    def main(self):
        self.pristine = os.path.join(self.work, "pristine")
        subprocess.run([self.fixture, self.pristine], check=True, capture_output=True)
        pristine = self.pristine
        self.old_info = read(os.path.join(self.pristine, ".build.info"))
        # Sizes from one chunk to several, so that kills land inside blobs too.
        earlier = {f"blob{i}.bin": os.urandom(20000 + i * 150000) for i in range(8)}
        srv = self.publish("earlier", earlier)
        with Nginx(srv) as web:
            self.web, self.url = web, web.url
            if not self.wine:
                self.earlier = os.path.join(self.work, "earlier")
                shutil.copytree(self.pristine, self.earlier, symlinks=True)
                r = subprocess.run(self.command(self.earlier), capture_output=True, timeout=600)
                check(r.returncode == 0, "the update to the earlier build failed: " + r.stderr.decode())
                self.earlier_archives = set(os.listdir(os.path.join(self.earlier, "Data", "data"))) - set(
                    os.listdir(os.path.join(self.pristine, "Data", "data")))
            # The next build keeps the four smallest blobs and changes the
            # others: the earlier build's archive is mostly dead.
            current = {n: (b if n < "blob4" else os.urandom(len(b))) for n, b in earlier.items()}
            self.publish("current", current)
            # Two uninterrupted runs: the first may also start wine; the
            # second, warm, times the kills.
            for _ in range(2):
                ref = self.fresh()
                start = time.monotonic()
                r = subprocess.run(self.command(ref), capture_output=True, timeout=600)
                duration = time.monotonic() - start
                check(r.returncode == 0, "the uninterrupted update failed: " + r.stderr.decode())
            self.new_info = read(os.path.join(ref, ".build.info"))
            check(self.new_info != self.old_info, "the update did not switch the build")

            if not self.wine:
                intended = self.native_kills("")
                # A client the launcher brought to an earlier build: the update
                # drops the records of the blobs that build alone had and
                # compacts its archive, which then goes.
                self.pristine, self.old_info = self.earlier, read(os.path.join(self.earlier, ".build.info"))
                ref = self.fresh()
                r = subprocess.run(self.command(ref), capture_output=True, timeout=600)
                check(r.returncode == 0, "the update of the earlier build failed: " + r.stderr.decode())
                after = set(os.listdir(os.path.join(ref, "Data", "data")))
                gone = self.earlier_archives - after
                check(any(n.startswith("data.") for n in gone), "the update from the earlier build compacted no archive")
                # The fetched blobs and the moved entries each in an archive of their own.
                new = [n for n in after - set(os.listdir(os.path.join(self.earlier, "Data", "data")))
                       if n.startswith("data.")]
                check(len(new) == 2, f"the update from the earlier build wrote the archives {sorted(new)}")
                intended += self.native_kills("from the earlier build, ")
                self.pristine, self.old_info = pristine, read(os.path.join(pristine, ".build.info"))
                ref = self.fresh()
                subprocess.run(self.command(ref), check=True, capture_output=True, timeout=600)
            else:
                # Runs on a loaded machine vary in speed: a run that ended before
                # its kill shortens the time scale, and the point is tried again.
                scale = 1.0
                intended = 12
                for i in range(1, intended + 1):
                    for _ in range(4):
                        client = self.fresh()
                        at = scale * duration * i / 13
                        where = f"killed {at:.2f} s into the run"
                        p = subprocess.Popen(self.command(client), stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
                        time.sleep(at)
                        alive = p.poll() is None
                        # The program's own process alone (wine-run execs it): wine's
                        # services, which it may have started, must live on.
                        p.send_signal(signal.SIGKILL)
                        p.wait()
                        self.consistent(client, where)
                        self.finish(client, where)
                        if alive:
                            self.killed += 1
                            break
                        scale *= 0.6
                self.refused_switch()
            if not self.wine:
                self.restore_points(ref)
                self.chunked_points(srv, ref)
        shutil.rmtree(self.work)
        # Most points must really have cut a run short, or the test proves little.
        check(self.killed * 2 >= intended, f"only {self.killed} of {intended} points cut a run short")
        print(f"kills during an update: {self.points} points passed, {self.killed} runs killed, "
              f"{self.window_points} in the rename window fetched nothing again")


if __name__ == "__main__":
    args = sys.argv[1:]
    Run(args[0], args[1], args[2], "--wine" in args).main()
