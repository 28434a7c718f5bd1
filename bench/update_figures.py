#!/usr/bin/env python3
"""The update's figures over a simulated link, each side by side with a
reference in the same run (these machines are shared and noisy):

  latency      500 blobs of 16 KiB over a 50 ms round trip at 200 Mbit/s: the
               update against `curl --parallel --parallel-max 8` on the same
               URLs and link, and the link's own lower bound
  http2        the latency case over TLS from nginx offering HTTP/2: the update
               (and, with --driver, the update with more requests in flight)
               against `curl --parallel --http2` on the same URLs and link
  resume       a 256 MiB patch of 64 blobs, the update killed after 60 % had
               arrived: what the next run fetches
  incremental  a client on build N, build N+1 changing 1 blob of 100 (25 MiB):
               what the update fetches and how much Data/data grows
  memory       a client whose 16 index files are nearly full (61,000 records
               each) and a 200-blob update: peak resident memory, against the
               same update of a small client
  builds       20 builds in a row, each changing 10 % of 100 blobs of 4 MiB
               (the same 10 blobs every build, then 10 drawn at random): the
               size of Data/data at the end against the original client's
               plus the current build's blobs, and the bytes each update moves
               (archives written beyond the changed blobs)

usage: update_figures.py FIXTURE_TOOL CLI [CLI ...] [--driver DRIVER] [--only NAME ...]
  FIXTURE_TOOL  make-client-fixture; each CLI is a yarrowdune-cli to measure
                (e.g. the build of main before a change, and after it)
  DRIVER        bench/update_driver, run by http2 with 12, 50, 100 and 200
                requests in flight
Every run is bounded in time; a run that overstays is stopped and reported.
"""
import hashlib
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402
from delay_proxy import DelayProxy  # noqa: E402
from tls_e2e import certificates  # noqa: E402

MiB = 1 << 20


def blob_bytes(n, rng):
    return b"BLTE\0\0\0\0N" + rng.randbytes(n - 9)


def chunked_blob(n, rng, chunk=256 * 1024):
    """A BLTE blob with a chunk table, as publish makes them: plain chunks of
    256 KiB, each with its MD5 in the table."""
    data = rng.randbytes(n)
    chunks = [b"N" + data[i:i + chunk] for i in range(0, n, chunk)]
    table = b"".join(struct.pack(">II", len(c), len(c) - 1) + hashlib.md5(c).digest() for c in chunks)
    hs = 12 + len(table)
    return b"BLTE" + struct.pack(">I", hs) + bytes([0x0F]) + len(chunks).to_bytes(3, "big") + table + b"".join(chunks)


def write_patch(srv, blobs, tag):
    """Writes a build (config, blobs, manifest) into the server tree `srv`."""
    config = b"# benchmark build " + tag.encode() + b"\n"
    build = hashlib.md5(config).hexdigest()
    d = os.path.join(srv, "tpr/wow/config", build[:2], build[2:4])
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, build), "wb") as f:
        f.write(config)
    entries = []
    for i, b in enumerate(blobs):
        hs = struct.unpack(">I", b[4:8])[0]
        key = hashlib.md5(b[:hs] if hs else b).hexdigest()  # the encoding key covers the header
        d = os.path.join(srv, "tpr/wow/data", key[:2], key[2:4])
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, key), "wb") as f:
            f.write(b)
        entries.append({"ekey": key, "size": len(b), "name": f"blob {i}"})
    os.makedirs(os.path.join(srv, "launcher"), exist_ok=True)
    with open(os.path.join(srv, "launcher/manifest.json"), "w") as f:
        json.dump({"build": build, "blobs": entries}, f)
    return entries


def make_client(fixture, path):
    subprocess.run([fixture, path], check=True, capture_output=True)


def folder_bytes(path):
    return sum(os.path.getsize(os.path.join(path, n)) for n in os.listdir(path)
               if os.path.isfile(os.path.join(path, n)))


def update(cli, client, url, timeout=300, measure=False):
    cmd = [cli, "update", "--dir", client, "--server", url, "--test"]
    if measure:
        cmd = ["/usr/bin/time", "-v"] + cmd
    start = time.monotonic()
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, f"stopped after {timeout} s"
    wall = time.monotonic() - start
    err = None if r.returncode == 0 else r.stderr.decode()[-300:]
    rss = None
    if measure:
        m = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
        rss = int(m.group(1)) / 1024 if m else None
    return wall, rss, err


def latency(work, fixture, clis):
    rng = random.Random(1)
    srv = os.path.join(work, "srv")
    entries = write_patch(srv, [blob_bytes(16 * 1024, rng) for _ in range(500)], "latency")
    total = sum(e["size"] for e in entries)
    with Nginx(srv) as web, DelayProxy(web.port, 50, 200) as link:
        cfg = os.path.join(work, "urls.cfg")
        with open(cfg, "w") as f:
            for e in entries:
                k = e["ekey"]
                f.write(f'url = "{link.url}/tpr/wow/data/{k[:2]}/{k[2:4]}/{k}"\noutput = "/dev/null"\n')
        start = time.monotonic()
        subprocess.run(["curl", "-s", "--parallel", "--parallel-max", "8", "-K", cfg], check=True, timeout=300,
                       stderr=subprocess.DEVNULL)  # its progress meter shows despite -s
        curl = time.monotonic() - start
        print(f"latency: 500 x 16 KiB, 50 ms RTT, 200 Mbit/s: link bound {total * 8 / 200e6:.2f} s, "
              f"curl --parallel-max 8 {curl:.2f} s")
        for cli in clis:
            client = os.path.join(work, "client")
            shutil.rmtree(client, ignore_errors=True)
            make_client(fixture, client)
            wall, _, err = update(cli, client, link.url, timeout=120)
            print(f"  {cli}: " + (err or f"update {wall:.2f} s ({wall / curl:.2f} x curl)"))


def http2(work, fixture, clis, driver):
    rng = random.Random(1)
    srv = os.path.join(work, "srv")
    entries = write_patch(srv, [blob_bytes(16 * 1024, rng) for _ in range(500)], "latency")
    total = sum(e["size"] for e in entries)
    bound = total * 8 / 200e6
    certs = certificates(work)
    ca = os.path.join(work, "ca.pem")
    with Nginx(srv, tls=certs["good"]) as web, DelayProxy(web.port, 50, 200) as link:
        url = f"https://127.0.0.1:{link.port}"
        cfg = os.path.join(work, "urls.cfg")
        with open(cfg, "w") as f:
            for e in entries:
                k = e["ekey"]
                f.write(f'url = "{url}/tpr/wow/data/{k[:2]}/{k[2:4]}/{k}"\noutput = "/dev/null"\n')
        start = time.monotonic()
        subprocess.run(["curl", "-s", "--http2", "--parallel", "--cacert", ca, "-K", cfg], check=True, timeout=300,
                       stderr=subprocess.DEVNULL)
        curl = time.monotonic() - start
        print(f"http2: 500 x 16 KiB over TLS, 50 ms RTT, 200 Mbit/s: link bound {bound:.2f} s, "
              f"curl --parallel --http2 {curl:.2f} s ({bound / curl:.0%} of the link)")
        runs = [(cli, [cli, "update", "--dir", None, "--server", url, "--test", "--cacert", ca]) for cli in clis]
        if driver:
            runs += [(f"{driver} {n}", [driver, url, None, str(n), "--cacert", ca]) for n in (12, 50, 100, 200)]
        for name, cmd in runs:
            client = os.path.join(work, "client")
            shutil.rmtree(client, ignore_errors=True)
            make_client(fixture, client)
            cmd = [client if a is None else a for a in cmd]
            before = len(web.connections())
            start = time.monotonic()
            r = subprocess.run(cmd, capture_output=True, timeout=120)
            wall = time.monotonic() - start
            seen = web.connections()[before:]
            if r.returncode != 0:
                print(f"  {name}: {r.stderr.decode()[-300:]}")
                continue
            # The driver also says how long the blobs themselves took.
            phase = re.match(r"fetched (\d+) ([\d.]+)", r.stdout.decode())
            blobs = f", the blobs {float(phase[2]):.2f} s ({int(phase[1]) * 8 / 200e6 / float(phase[2]):.0%} " \
                "of the link)" if phase and float(phase[2]) > 0 else ""
            print(f"  {name}: update {wall:.2f} s ({bound / wall:.0%} of the link, {wall / curl:.2f} x curl){blobs}, "
                  f"{len(seen)} requests on {len({c for _, c in seen})} connections over "
                  f"{', '.join(sorted({p for p, _ in seen}))}")


def resume(work, fixture, clis):
    rng = random.Random(2)
    srv = os.path.join(work, "srv")
    entries = write_patch(srv, [chunked_blob(4 * MiB - 1024, rng) for _ in range(64)], "resume")
    total = sum(e["size"] for e in entries)
    with Nginx(srv) as web, DelayProxy(web.port, 1, 800) as link:
        print(f"resume: 64 x 4 MiB ({total / MiB:.0f} MiB), killed after 60 % arrived, over 800 Mbit/s")
        for cli in clis:
            client = os.path.join(work, "client")
            shutil.rmtree(client, ignore_errors=True)
            make_client(fixture, client)
            start = link.delivered()
            p = subprocess.Popen([cli, "update", "--dir", client, "--server", link.url, "--test"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 120
            while link.delivered() - start < 0.6 * total and p.poll() is None and time.monotonic() < deadline:
                time.sleep(0.005)
            p.send_signal(signal.SIGKILL)
            p.wait()
            first = link.delivered() - start
            time.sleep(0.2)
            before = link.delivered()
            wall, _, err = update(cli, client, link.url)
            again = link.delivered() - before
            print(f"  {cli}: first run got {first / MiB:.0f} MiB before the kill; "
                  + (err or f"the next run fetched {again / MiB:.1f} MiB in {wall:.2f} s"))


def incremental(work, fixture, clis):
    rng = random.Random(3)
    srv = os.path.join(work, "srv")
    blobs = [blob_bytes(256 * 1024, rng) for _ in range(100)]
    with Nginx(srv) as web, DelayProxy(web.port, 1, 2000) as link:
        print("incremental: build N+1 changes 1 blob of 100 (25 MiB)")
        for cli in clis:
            shutil.rmtree(srv, ignore_errors=True)
            write_patch(srv, blobs, "N")
            client = os.path.join(work, "client")
            shutil.rmtree(client, ignore_errors=True)
            make_client(fixture, client)
            _, _, err = update(cli, client, link.url)
            if err:
                print(f"  {cli}: build N failed: {err}")
                continue
            changed = list(blobs)
            changed[50] = blob_bytes(256 * 1024, rng)
            write_patch(srv, changed, "N+1")
            data = os.path.join(client, "Data", "data")
            grown, before = folder_bytes(data), link.delivered()
            _, _, err = update(cli, client, link.url)
            fetched, grown = link.delivered() - before, folder_bytes(data) - grown
            print(f"  {cli}: " + (err or f"fetched {fetched / MiB:.2f} MiB, Data/data grew {grown / MiB:.2f} MiB"))


def full_indexes(client, records=61000):
    """Replaces the client's 16 index files in use with nearly full ones."""
    data = os.path.join(client, "Data", "data")
    with open(os.path.join(data, "shmem"), "rb") as f:
        shmem = f.read()
    rng = random.Random(4)
    for b in range(16):
        v = struct.unpack_from("<I", shmem, 272 + 4 * b)[0]
        keys = set()
        while len(keys) < records:
            k = rng.randbytes(8)
            x = 0
            for c in k:
                x ^= c
            keys.add(k + bytes([x ^ b]))  # all 9 bytes xor to b: bucket b
        entries = b"".join(k + struct.pack(">BI", 0, rng.randrange(1 << 30) & ~0xF) + struct.pack("<I", 100)
                           for k in sorted(keys))
        header = bytes([0, 0, 0, 0, 4, 5, 9, 30]) + bytes(8)
        body = struct.pack("<II", 16, 0) + header + bytes(8) + struct.pack("<II", len(entries), 0) + entries
        body += bytes(0x110000 - len(body))
        with open(os.path.join(data, "%02x%08x.idx" % (b, v)), "wb") as f:
            f.write(body)


def memory(work, fixture, clis):
    rng = random.Random(5)
    srv = os.path.join(work, "srv")
    write_patch(srv, [blob_bytes(16 * 1024, rng) for _ in range(200)], "memory")
    with Nginx(srv) as web:
        print("memory: a 200-blob update, peak resident memory")
        for cli in clis:
            figures = []
            for full in (False, True):
                client = os.path.join(work, "client")
                shutil.rmtree(client, ignore_errors=True)
                make_client(fixture, client)
                if full:
                    full_indexes(client)
                _, rss, err = update(cli, client, web.url, measure=True)
                figures.append(err or f"{rss:.1f} MiB")
            print(f"  {cli}: small client {figures[0]}, full-index client {figures[1]}")


def builds(work, fixture, clis):
    size = 4 * MiB
    os.makedirs(os.path.join(work, "srv"))
    with Nginx(os.path.join(work, "srv")) as web:
        print("builds: 20 builds in a row, each changing 10 of 100 blobs of 4 MiB")
        for pattern in ("the same 10", "10 at random"):
            for cli in clis:
                rng = random.Random(6)
                srv = os.path.join(work, "srv")
                shutil.rmtree(srv, ignore_errors=True)
                os.makedirs(srv)
                client = os.path.join(work, "client")
                shutil.rmtree(client, ignore_errors=True)
                make_client(fixture, client)
                data = os.path.join(client, "Data", "data")
                original = folder_bytes(data)
                blobs = [blob_bytes(size, rng) for _ in range(100)]
                err = None
                moved = []  # per build after the first: bytes of archives written beyond the changed blobs
                start = time.monotonic()
                for build in range(21):  # the first build, then 20 that change it
                    changed = range(100)
                    if build:
                        changed = range(10) if pattern == "the same 10" else rng.sample(range(100), 10)
                        for i in changed:
                            blobs[i] = blob_bytes(size, rng)
                    write_patch(srv, blobs, f"build {build}")
                    before = set(os.listdir(data))
                    _, _, err = update(cli, client, web.url)
                    if err:
                        err = f"build {build} failed: {err}"
                        break
                    written = sum(os.path.getsize(os.path.join(data, n)) for n in set(os.listdir(data)) - before
                                  if n.startswith("data."))
                    if build:
                        moved.append(written - sum(len(blobs[i]) + 30 for i in changed))
                wall = time.monotonic() - start
                final = folder_bytes(data)
                idx = sum(os.path.getsize(os.path.join(data, n)) for n in os.listdir(data) if n.endswith(".idx"))
                bound = original + sum(len(b) for b in blobs)
                print(f"  {pattern}, {cli}: " + (err or (
                    f"Data/data {final / MiB:.1f} MiB, {final / bound:.3f} x (original {original / MiB:.1f} MiB "
                    f"+ the build's blobs {(bound - original) / MiB:.0f} MiB); index files {idx / MiB:.1f} MiB; "
                    f"moved per build {sum(moved) / len(moved) / MiB:.0f} MiB on average, at most "
                    f"{max(moved) / MiB:.0f} MiB ({sum(moved) / MiB:.0f} MiB in all); 21 updates {wall:.1f} s")))


def main():
    args = sys.argv[1:]
    only = []
    if "--only" in args:
        only = args[args.index("--only") + 1:]
        args = args[:args.index("--only")]
    driver = None
    if "--driver" in args:
        driver = args[args.index("--driver") + 1]
        args = args[:args.index("--driver")] + args[args.index("--driver") + 2:]
    fixture, clis = args[0], args[1:]
    figures = [("latency", latency), ("http2", lambda w, f, c: http2(w, f, c, driver)), ("resume", resume),
               ("incremental", incremental), ("memory", memory), ("builds", builds)]
    for name, fn in figures:
        if only and name not in only:
            continue
        work = tempfile.mkdtemp(prefix="yd-figures-", dir=os.environ.get("BENCH_TMP"))
        os.chmod(work, 0o755)  # nginx's workers read it as another user
        try:
            fn(work, fixture, clis)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
