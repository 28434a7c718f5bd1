#!/usr/bin/env python3
"""End to end: the real console tool killed at many points of a signed
publish of the next build over a tree that serves the build before, with
--jobs 4 and with --jobs 1.

After every kill the tree must serve one whole build, the old or the new:
its manifests are the old build's or the new one's, and an update of a
client against the tree (the game executable included) succeeds and leaves
a client that verify passes. The same publish run again then finishes: the
tree serves the new build, every file the uninterrupted publish wrote is
there byte for byte, and an update takes it.

Natively the kills land exactly before a chosen rename, removal, sync or
write (strace injects SIGKILL at that system call). Under wine, whose system
calls are not the program's own, they land at spread moments of a run.

usage: publish_kill_e2e.py CLI FIXTURE_TOOL [NATIVE_CLI --wine]
  NATIVE_CLI makes the key, updates and verifies the clients.
"""
import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import signal
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SYSCALLS = ["rename", "renameat", "renameat2", "unlink", "unlinkat", "fsync", "fdatasync", "ftruncate"]
# What a run killed before its rename leaves beside the target (files.h).
TEMP = re.compile(r"\.\d+-\d+\.partial$")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def files(folder):
    out = {}
    for dirpath, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(dirpath, n)
            out[os.path.relpath(p, folder)] = read(p)
    return out


class Run:
    def __init__(self, cli, fixture, native_cli=None):
        self.publisher, self.fixture = cli, fixture
        self.wine = native_cli is not None
        self.cli = native_cli or cli
        self.work = tempfile.mkdtemp(prefix="yd-publish-kill-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.srv = os.path.join(self.work, "srv")
        self.cache = os.path.join(self.work, "cache")
        self.key = os.path.join(self.work, "realm.key")
        os.makedirs(self.cache)
        self.points = self.killed = 0

    def inputs(self, tag, blobs, exe):
        src = os.path.join(self.work, "src-" + tag)
        os.makedirs(src)
        named = dict(blobs)
        named["build.config"] = b"# publish kill test build " + tag.encode() + b"\n"
        named["Wow-64_Custom.exe"] = exe
        for name, data in named.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        h = self.host_path
        cmd = ["publish", "--out", h(self.srv), "--sign", h(self.key), "--cache", h(self.cache),
               "--build-config", h(os.path.join(src, "build.config")), "--exe", h(os.path.join(src, "Wow-64_Custom.exe"))]
        for name in sorted(blobs):
            cmd += ["--blob", h(os.path.join(src, name))]
        return cmd

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def publish_command(self, cmd):
        """The tool under test publishing: natively, or under wine."""
        return ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [self.publisher] + cmd

    def publish(self, cmd, check_rc=True):
        r = subprocess.run(self.publish_command(cmd), capture_output=True, timeout=600)
        if check_rc:
            check(r.returncode == 0, f"publish failed: {r.stderr.decode()[-1500:]}")
        return r

    def tool(self, *args, check_rc=True):
        """The native console tool, for the key and the clients."""
        r = subprocess.run([self.cli] + list(args), capture_output=True, timeout=600)
        if check_rc:
            check(r.returncode == 0, f"{args[0]} failed: {r.stderr.decode()[-1500:]}")
        return r

    def manifest_build(self, name):
        p = os.path.join(self.srv, "launcher", name)
        text = read(p)
        if name.endswith(".signed"):  # the signed document carries the manifest as its payload
            return text
        return json.loads(text)["build"]

    def restore_old(self):
        for p in (self.srv, self.cache):
            shutil.rmtree(p, ignore_errors=True)
        shutil.copytree(self.old_tree, self.srv, symlinks=True)
        shutil.copytree(self.old_cache, self.cache, symlinks=True)

    def servable(self, where, want=None):
        """An update of a fresh client against the tree succeeds, on the old
        build or the new, and the client checks out; returns its build."""
        client = os.path.join(self.work, "client")
        shutil.rmtree(client, ignore_errors=True)
        shutil.copytree(self.pristine, client, symlinks=True)
        r = self.tool("update", "--dir", client, "--server", self.url, "--key", self.public, check_rc=False)
        check(r.returncode == 0, f"{where}: an update against the tree failed: {r.stderr.decode()[-1500:]}")
        info = read(os.path.join(client, ".build.info"))
        check(info in (self.old_info, self.new_info), f"{where}: the client is on neither build")
        if want is not None:
            check(info == want, f"{where}: the client is not on the new build")
        check(read(os.path.join(client, "Wow-64_Custom.exe")) == self.exe,
              f"{where}: the client's game executable is not the build's")
        v = self.tool("verify", "--dir", client, "--deep", check_rc=False)
        check(v.returncode == 0, f"{where}: verify after the update:\n{v.stdout.decode()[-1500:]}")
        return info

    def whole(self, where):
        """The tree's documents name one build or the other, each whole."""
        for name in ("manifest.json", "manifest.signed"):
            check(self.manifest_build(name) in (self.old_docs[name], self.new_docs[name]),
                  f"{where}: launcher/{name} is neither the old build's nor the new one's")

    def finished(self, where, switched):
        """The same publish again finishes. After a kill before the switch
        it writes exactly what the uninterrupted publish wrote; after one
        that left the tree on the new build it publishes that build again:
        the next serial, and no blob its own base."""
        r = self.publish(self.next_publish, check_rc=False)
        check(r.returncode == 0, f"{where}: the next publish failed: {r.stderr.decode()[-1500:]}")
        now = files(self.srv)
        for rel, data in self.new_tree.items():
            doc = rel[:-3] if rel.endswith(".gz") else rel  # a document's gzip copy goes with it
            if switched and doc.startswith("launcher/") and (doc.endswith(".signed") or doc == "launcher/manifest.json"):
                continue
            check(now.get(rel) == data, f"{where}: after the next publish {rel} is not what publish writes")
        for rel in now:
            if rel.endswith(".gz"):
                check(gzip.decompress(now[rel]) == now.get(rel[:-3]), f"{where}: {rel} is not its document's copy")
        if switched:
            doc = json.loads(now["launcher/manifest.json"])
            want = json.loads(self.new_tree["launcher/manifest.json"])
            check(doc["serial"] == want["serial"] + 1, f"{where}: the publish again has the serial {doc['serial']}")
            for d in (doc, want):
                del d["serial"]
                for b in d["blobs"]:
                    b.pop("base", None)
            check(doc == want, f"{where}: the publish again is not the same build")
        extra = sorted(rel for rel in now if rel not in self.new_tree and not (switched and rel.startswith("launcher/history/")))
        # A killed run's temporary file of an entry may stay; nothing else.
        check(all(TEMP.search(rel) and TEMP.sub("", rel) in self.new_tree for rel in extra),
              f"{where}: the tree holds {extra} besides")
        self.servable(where + ", then published again", want=self.new_info)

    def kills(self, jobs, syscalls, spread):
        """Kills a publish with `jobs` threads before every call of
        `syscalls` of a whole run, and at `spread` points of its writes."""
        cmd = self.next_publish[:1] + ["--jobs", str(jobs)] + self.next_publish[1:]
        self.restore_old()
        log = os.path.join(self.work, f"strace-{jobs}.log")
        subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(syscalls + ["write"]),
                        self.publisher] + cmd, check=True, capture_output=True, timeout=600)
        # strace counts the calls of an injection per thread: the points run
        # to the count of the thread that makes most.
        counts = {}
        for line in open(log):
            tid, call = line.split(" ", 1)[0], line.split(" ", 1)[-1].lstrip()
            for s in syscalls + ["write"]:
                if call.startswith(s + "("):
                    counts[(s, tid)] = counts.get((s, tid), 0) + 1
        most = {}
        for (s, _), n in counts.items():
            most[s] = max(most.get(s, 0), n)
        check(most.get("renameat", 0) + most.get("rename", 0) + most.get("renameat2", 0) > 0, f"no renames: {most}")
        points = [(s, k) for s in syscalls for k in range(1, most.get(s, 0) + 1)]
        n = most.get("write", 0)
        points += [("write", k) for k in sorted({1 + (n - 1) * i // (spread - 1) for i in range(spread)})]
        killed = 0
        builds = set()
        for s, k in points:
            self.restore_old()
            where = f"publish --jobs {jobs} killed before {s} #{k}"
            r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + s,
                                "-e", f"inject={s}:signal=KILL:when={k}", self.publisher] + cmd,
                               capture_output=True, timeout=600)
            killed += r.returncode in (-9, 137)
            self.whole(where)
            builds.add(self.servable(where))
            self.finished(where, switched=self.manifest_build("manifest.signed") == self.new_docs["manifest.signed"])
            self.points += 1
        check(killed * 2 >= len(points), f"only {killed} of {len(points)} points cut a publish --jobs {jobs} short")
        # The kills landed on both sides of the switch.
        check(builds == {self.old_info, self.new_info}, f"publish --jobs {jobs}: every kill left one build")
        self.killed += killed
        return len(points)

    def main(self):
        self.pristine = os.path.join(self.work, "pristine")
        subprocess.run([self.fixture, self.pristine], check=True, capture_output=True)
        self.public = self.tool("keygen", "--out", self.key).stdout.decode().strip().split()[-1]
        # Blobs from one chunk to many, text and noise, one left unchanged.
        # The game executable is the same in both builds: it has one served
        # name, so between its rename and the manifest's the old manifest
        # would name a file that is no longer there.
        # Under wine the blobs are larger, so that the run outlasts wine's start by far.
        scale = 40 if self.wine else 1
        words = b" ".join(b"word%d" % (i * 7919 % 1000) for i in range(60000 * scale))
        old = {"same.bin": os.urandom(30000), "noise.bin": os.urandom(400000 * scale), "text.txt": words}
        self.exe = b"MZ" + os.urandom(5000)
        first = self.inputs("old", old, self.exe)
        new = {"same.bin": old["same.bin"], "noise.bin": os.urandom(400000 * scale),
               "text.txt": words.replace(b"word5", b"WORD5")}
        self.next_publish = self.inputs("new", new, self.exe)
        with Nginx(self.srv) as web:
            self.url = web.url
            self.publish(first)
            self.old_tree, self.old_cache = os.path.join(self.work, "old-tree"), os.path.join(self.work, "old-cache")
            shutil.copytree(self.srv, self.old_tree, symlinks=True)
            shutil.copytree(self.cache, self.old_cache, symlinks=True)
            self.old_docs = {n: self.manifest_build(n) for n in ("manifest.json", "manifest.signed")}
            self.old_info = self.updated_build()
            self.publish(self.next_publish)
            self.new_tree = files(self.srv)
            self.new_docs = {n: self.manifest_build(n) for n in ("manifest.json", "manifest.signed")}
            self.new_info = self.updated_build()
            check(self.new_info != self.old_info, "the next publish did not change the build")
            if self.wine:
                points = self.timed_kills(4, 10)
            else:
                points = self.kills(4, SYSCALLS, 12)
                points += self.kills(1, ["renameat", "rename", "renameat2"], 6)
        shutil.rmtree(self.work)
        print(f"kills during a publish: {points} points passed, {self.killed} runs killed")

    def timed_kills(self, jobs, n):
        """Kills a publish with `jobs` threads at `n` spread moments of its
        run. Runs on a loaded machine vary in speed: a run that ended before
        its kill shortens the time scale, and the point is tried again."""
        cmd = self.next_publish[:1] + ["--jobs", str(jobs)] + self.next_publish[1:]
        durations = []
        for _ in range(2):  # the first run may start wine's services too
            self.restore_old()
            start = time.monotonic()
            self.publish(cmd)
            durations.append(time.monotonic() - start)
        scale, killed = 1.0, 0
        for i in range(1, n + 1):
            for _ in range(4):
                self.restore_old()
                at = scale * durations[-1] * i / (n + 1)
                where = f"publish --jobs {jobs} killed {at:.2f} s into the run"
                p = subprocess.Popen(self.publish_command(cmd), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(at)
                alive = p.poll() is None
                # The program's own process alone (wine-run execs it): wine's
                # services must live on.
                p.send_signal(signal.SIGKILL)
                p.wait()
                self.whole(where)
                self.servable(where)
                self.finished(where, switched=self.manifest_build("manifest.signed") == self.new_docs["manifest.signed"])
                self.points += 1
                if alive:
                    killed += 1
                    break
                scale *= 0.6
        check(killed * 2 >= n, f"only {killed} of {n} points cut a publish short")
        self.killed += killed
        return n

    def updated_build(self):
        """The .build.info of a client updated against the tree as it is."""
        client = os.path.join(self.work, "client")
        shutil.rmtree(client, ignore_errors=True)
        shutil.copytree(self.pristine, client, symlinks=True)
        self.tool("update", "--dir", client, "--server", self.url, "--key", self.public)
        return read(os.path.join(client, ".build.info"))

if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--wine"]
    Run(args[0], args[1], args[2] if "--wine" in sys.argv else None).main()
