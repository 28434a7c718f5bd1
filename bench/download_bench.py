#!/usr/bin/env python3
"""Download benchmarks against nginx on loopback, each comparison in one run.

1. The bandwidth limit: `yarrowdune-cli update --limit-rate 4M` of 32 blobs of
   1 MiB, against what the rate allows (bytes / rate), and against curl's own
   --limit-rate on one 32 MiB file and on the 32 files.
2. A server that allows two connections per address (nginx limit_conn 2 under
   /tpr/, answering 503 beyond): the update with its full dozen connections,
   which must adapt, against the same update with two connections against the
   same server unlimited. Each answer is held to 512 KiB/s after its first
   half second's worth, as from a distant server: on loopback nginx would
   otherwise finish every answer at once and never have two under way.
   Median of RUNS runs each.

usage: download_bench.py BUILD_DIR [RUNS]   (BUILD_DIR: build/linux)
"""
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402

MiB = 1 << 20


def make_patch(root, count, size):
    config = b"# download benchmark build %d\n" % count
    build = hashlib.md5(config).hexdigest()
    path = os.path.join(root, "tpr/wow/config", build[:2], build[2:4])
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, build), "wb") as f:
        f.write(config)
    blobs = []
    for i in range(count):
        blob = b"BLTE\0\0\0\0N" + os.urandom(size - 9)
        key = hashlib.md5(blob).hexdigest()
        d = os.path.join(root, "tpr/wow/data", key[:2], key[2:4])
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, key), "wb") as f:
            f.write(blob)
        blobs.append({"ekey": key, "size": len(blob), "name": f"blob {i}"})
    os.makedirs(os.path.join(root, "launcher"), exist_ok=True)
    with open(os.path.join(root, "launcher/manifest.json"), "w") as f:
        json.dump({"build": build, "blobs": blobs}, f)
    return blobs


def blob_file(srv, b):
    e = b["ekey"]
    return os.path.join(srv, "tpr/wow/data", e[:2], e[2:4], e)


def timed(cmd):
    start = time.monotonic()
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0:
        raise SystemExit(f"{cmd[0]} failed: {r.stderr.decode()[-2000:]}")
    return time.monotonic() - start


def fresh_client(build_dir, work):
    client = os.path.join(work, "client")
    shutil.rmtree(client, ignore_errors=True)
    subprocess.run([os.path.join(build_dir, "tests/make-client-fixture"), client], check=True, capture_output=True)
    return client


def limit_bench(build_dir, work):
    srv = os.path.join(work, "srv-limit")
    blobs = make_patch(srv, 32, MiB)
    total = sum(b["size"] for b in blobs)
    rate = 4 * MiB
    cli = os.path.join(build_dir, "src/cli/yarrowdune-cli")
    with Nginx(srv) as web:
        one = os.path.join(srv, "one.bin")
        with open(one, "wb") as f:
            for b in blobs:
                with open(blob_file(srv, b), "rb") as part:
                    f.write(part.read())
        curl_one = timed(["curl", "-s", "-o", "/dev/null", "--limit-rate", "4M", web.url + "/one.bin"])
        urls = os.path.join(work, "urls.cfg")
        with open(urls, "w") as f:
            for b in blobs:
                e = b["ekey"]
                f.write(f'url = "{web.url}/tpr/wow/data/{e[:2]}/{e[2:4]}/{e}"\noutput = "/dev/null"\n')
        curl_many = timed(["curl", "-s", "--limit-rate", "4M", "-K", urls])
        client = fresh_client(build_dir, work)
        ours = timed([cli, "update", "--dir", client, "--server", web.url, "--test", "--limit-rate", "4M"])
        client = fresh_client(build_dir, work)
        free = timed([cli, "update", "--dir", client, "--server", web.url, "--test"])
        # The same limit through the benchmark driver, which times the bytes as they arrive.
        client = fresh_client(build_dir, work)
        r = subprocess.run([os.path.join(build_dir, "bench/update_driver"), web.url, client, "12", "4M"],
                           capture_output=True, text=True, check=True)
        fetched, secs = (float(v) for v in r.stdout.split()[1:3])
    allowed = total / rate
    print(f"limit: {total / MiB:.0f} MiB at 4M (4 MiB/s) allows {allowed:.2f} s")
    print(f"  the blobs as they arrive: {fetched / MiB:.2f} MiB in {secs:.2f} s, "
          f"{100 * (secs / (fetched / rate) - 1):+.1f} % of bytes/rate")
    print(f"  yarrowdune-cli update --limit-rate 4M, the whole update: {ours:.2f} s, "
          f"{100 * (ours / allowed - 1):+.1f} %; the same update without a limit: {free:.2f} s")
    print(f"  curl --limit-rate 4M, one file of 32 MiB: {curl_one:.2f} s, {100 * (curl_one / allowed - 1):+.1f} %")
    print(f"  curl --limit-rate 4M, the 32 files of 1 MiB: {curl_many:.2f} s, "
          f"{100 * (curl_many / allowed - 1):+.1f} % (each short transfer bursts)")


def connections_bench(build_dir, work, runs):
    srv = os.path.join(work, "srv-conn")
    blobs = make_patch(srv, 24, MiB)
    driver = os.path.join(build_dir, "bench/update_driver")
    # Warm the page cache for every run alike.
    for b in blobs:
        with open(blob_file(srv, b), "rb") as f:
            f.read()

    def median(url, connections):
        walls = []
        for _ in range(runs):
            client = fresh_client(build_dir, work)
            walls.append(timed([driver, url, client, str(connections)]))
        return statistics.median(walls), walls

    with Nginx(srv, limit_conn=2, limit_rate="512k") as limited, Nginx(srv, limit_rate="512k") as unlimited:
        adapting, a_runs = median(limited.url, 12)
        rejected = sum(1 for line in open(limited.log) if '" 503 ' in line)
        two, t_runs = median(unlimited.url, 2)
        twelve, w_runs = median(unlimited.url, 12)
    print(f"connections: {len(blobs)} blobs of 1 MiB, each answer held to 512 KiB/s, median of {runs} runs")
    print(f"  12 connections adapting to a server that allows 2 per address: {adapting:.2f} s "
          f"({', '.join(f'{w:.2f}' for w in a_runs)}; {rejected} requests answered 503 over all runs)")
    print(f"  2 connections against the server unlimited: {two:.2f} s ({', '.join(f'{w:.2f}' for w in t_runs)})")
    print(f"  ratio {adapting / two:.2f} (goal: at most 1.20)")
    print(f"  for reference, 12 connections unlimited: {twelve:.2f} s ({', '.join(f'{w:.2f}' for w in w_runs)})")


if __name__ == "__main__":
    build_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = tempfile.mkdtemp(prefix="yd-dlbench-", dir=os.environ.get("BENCH_TMP"))
    os.chmod(work, 0o755)  # nginx's workers read it as another user
    try:
        limit_bench(build_dir, work)
        connections_bench(build_dir, work, runs)
    finally:
        shutil.rmtree(work)
