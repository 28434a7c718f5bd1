#!/usr/bin/env python3
"""An update spread over the patch server and two mirrors, each an nginx on
loopback behind its own simulated link (bench/delay_proxy.py), in one run:

  clean    the update with every host up: the reference
  killed   the same update with the first mirror's link killed (its
           connections cut mid-body, new ones refused) once half of the
           update's bytes have arrived: it must complete without an error,
           at most 2 s slower than the clean run
  trickling the first mirror's link at 40 bytes a second from the start:
           its blobs must go to the other hosts, the update ending within a
           few seconds of the clean run
  wrong    the second mirror serving another blob of the same length for one
           blob: that blob must come from another host, and the update
           complete

usage: mirror_bench.py FIXTURE_TOOL CLI [BLOBS] [MIB_PER_BLOB] [RUNS]
  FIXTURE_TOOL  make-client-fixture; CLI a yarrowdune-cli built without a
                manifest key (the manifest is served unsigned)
Every run is bounded in time; a run that overstays is stopped and reported.
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402
from delay_proxy import DelayProxy  # noqa: E402
from update_figures import chunked_blob, make_client, write_patch  # noqa: E402

MiB = 1 << 20
RTT_MS, MBIT = 20, 200  # each host's own link


class Trickler:
    """A mirror that answers at once and then sends its files' bytes at 40 a
    second, four every tenth of a second: never a stall, just slow."""

    def __init__(self, tree):
        import http.server
        import threading

        asked = self.asked = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                path = os.path.join(tree, self.path.lstrip("/"))
                if ".." in self.path or not os.path.isfile(path):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    for at in range(0, len(body), 4):
                        self.wfile.write(body[at:at + 4])
                        self.wfile.flush()
                        time.sleep(0.1)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def requests(self):
        return list(self.asked)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def blob_path(key):
    return f"/tpr/wow/data/{key[:2]}/{key[2:4]}/{key}"


def run_update(cli, client, url, proxies, kill=None, timeout=300):
    """One update; with kill = (proxy, total bytes), that proxy is stopped
    once the hosts together have delivered half of the total."""
    cmd = [cli, "update", "--dir", client, "--server", url, "--test"]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    killed_at = None
    if kill:
        victim, total = kill
        base = sum(p.delivered() for p in proxies)
        while proc.poll() is None:
            if sum(p.delivered() for p in proxies) - base >= total / 2:
                victim.stop()
                killed_at = time.monotonic() - start
                break
            time.sleep(0.005)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None, f"stopped after {timeout} s", killed_at
    wall = time.monotonic() - start
    return wall, (None if proc.returncode == 0 else err.decode()[-300:]), killed_at


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    fixture, cli = args[0], args[1]
    count = int(args[2]) if len(args) > 2 else 40
    size = int(float(args[3]) * MiB) if len(args) > 3 else 2 * MiB
    runs = int(args[4]) if len(args) > 4 else 3
    work = tempfile.mkdtemp(prefix="yd-mirrors-", dir=os.environ.get("BENCH_TMP"))
    os.chmod(work, 0o755)  # nginx's workers read it as another user
    try:
        rng = random.Random(3)
        blobs = [chunked_blob(size, rng) for _ in range(count)]
        srv = os.path.join(work, "srv")
        entries = write_patch(srv, blobs, "mirrors")
        total = sum(e["size"] for e in entries)
        trees = [srv, os.path.join(work, "m1"), os.path.join(work, "m2")]
        for t in trees[1:]:
            shutil.copytree(srv, t)
        print(f"mirrors: {count} blobs of {size / MiB:.1f} MiB ({total / MiB:.0f} MiB), server and two mirrors, "
              f"each {RTT_MS} ms RTT at {MBIT} Mbit/s; median of {runs}")

        def hosts(kind=""):
            webs = [Trickler(t) if kind == "trickling" and k == 1 else Nginx(t) for k, t in enumerate(trees)]
            proxies = [DelayProxy(w.port, RTT_MS, MBIT) for w in webs]
            manifest = os.path.join(srv, "launcher", "manifest.json")
            with open(manifest) as f:
                m = json.load(f)
            m["mirrors"] = [p.url for p in proxies[1:]]
            with open(manifest, "w") as f:
                json.dump(m, f)
            return webs, proxies

        def close(webs, proxies):
            for p in proxies:
                if p.proc.poll() is None:
                    p.stop()
            for w in webs:
                w.stop()

        def one(kind):
            client = os.path.join(work, "client")
            shutil.rmtree(client, ignore_errors=True)
            make_client(fixture, client)
            webs, proxies = hosts(kind)
            try:
                kill = (proxies[1], total) if kind == "killed" else None
                wall, err, killed_at = run_update(cli, client, proxies[0].url, proxies, kill)
                served = [sum(1 for p in w.requests() if p.startswith("/tpr/wow/data/")) for w in webs]
                docs = [sum(1 for p in w.requests() if not p.startswith("/tpr/wow/data/")) for w in webs[1:]]
                return wall, err, killed_at, served, docs, webs
            finally:
                close(webs, proxies)

        clean, killed = [], []
        for r in range(runs):
            for kind, into in (("clean", clean), ("killed", killed)):
                wall, err, killed_at, served, docs, _ = one(kind)
                if err:
                    print(f"  {kind} run {r + 1}: FAILED {err}")
                    continue
                into.append(wall)
                extra = f", mirror 1 killed at {killed_at:.2f} s" if killed_at else ""
                print(f"  {kind} run {r + 1}: {wall:.2f} s; blob requests server/m1/m2 {served[0]}/{served[1]}/"
                      f"{served[2]}; documents asked of mirrors {sum(docs)}{extra}")
        if clean and killed:
            c, k = statistics.median(clean), statistics.median(killed)
            print(f"mirrors: clean {c:.2f} s, mirror killed at 50 % {k:.2f} s: {k - c:+.2f} s "
                  f"({'within' if k - c <= 2 else 'OVER'} the 2 s allowed)")

        if clean:
            wall, err, _, served, _, _ = one("trickling")
            c = statistics.median(clean)
            print(f"mirrors: mirror 1 trickling at 40 B/s: " + (err and f"FAILED {err}" or
                  f"update {wall:.2f} s, {wall - c:+.2f} s against clean; blob requests server/m1/m2 "
                  f"{served[0]}/{served[1]}/{served[2]}"))

        # One blob wrong on the second mirror: another of the same length.
        wrong = 2  # the second mirror's first share of the spread
        key = entries[wrong]["ekey"]
        with open(os.path.join(trees[2], blob_path(key)[1:]), "wb") as f:
            f.write(chunked_blob(size, random.Random(99)))
        wall, err, _, served, docs, webs = one("wrong")
        asked = [sum(1 for p in w.requests() if p == blob_path(key)) for w in webs]
        ok = err is None and asked[2] >= 1 and asked[0] + asked[1] >= 1
        print(f"mirrors: mirror 2 serving a wrong blob {wrong}: " + (err and f"FAILED {err}" or
              f"update {wall:.2f} s, that blob asked of server/m1/m2 {asked[0]}/{asked[1]}/{asked[2]}") +
              f" ({'from another host' if ok else 'NOT from another host'})")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
