#!/usr/bin/env python3
"""`yarrowdune-cli mirrors` over three nginx mirrors on loopback, each
holding every blob of a build of BLOBS small blobs, against curl --parallel
asking the same one-byte ranges, in one run. Goal: under 10 s for 10,000 blobs.

The tree is written directly (blob files of random bytes and an unsigned
manifest that names them): `mirrors` reads only the manifest's keys and
sizes, and what a mirror answers.

usage: mirrors_bench.py CLI [BLOBS] [RUNS]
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
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402

HOSTS = 3
IN_FLIGHT = 16  # per host, as the tool's mirrorChecksInFlight


def blob_path(key):
    return f"tpr/wow/data/{key[:2]}/{key[2:4]}/{key}"


def main():
    cli = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix="yd-mirrors-bench-")
    os.chmod(work, 0o755)
    mirror, srv = os.path.join(work, "mirror"), os.path.join(work, "srv")
    rng = random.Random(32)
    blobs = []
    for n in range(count):
        key = "%032x" % rng.getrandbits(128)
        size = rng.randint(100, 4000)
        path = os.path.join(mirror, blob_path(key))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        blobs.append({"ekey": key, "size": size, "name": f"blob-{n}"})
    hosts = [Nginx(mirror) for _ in range(HOSTS)]
    try:
        os.makedirs(os.path.join(srv, "launcher"))
        with open(os.path.join(srv, "launcher", "manifest.json"), "w") as f:
            json.dump({"build": "0" * 32, "blobs": blobs, "exe": "/launcher/Wow-64_Custom.exe",
                       "mirrors": [h.url for h in hosts]}, f)
        config = os.path.join(work, "curl.config")
        with open(config, "w") as f:
            for h in hosts:
                for b in blobs:
                    f.write(f'url = "{h.url}/{blob_path(b["ekey"])}"\noutput = "/dev/null"\nrange = "0-0"\n')

        def timed(cmd, want):
            start = time.monotonic()
            r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
            took = time.monotonic() - start
            if r.returncode != want:
                raise SystemExit(f"{cmd[:2]} exited {r.returncode}: {r.stderr[-500:]}")
            return took, r.stdout

        tool, curl = [], []
        for _ in range(runs):
            took, out = timed([cli, "mirrors", "--out", srv], 0)
            want = f"{count} of {count} blobs"
            if out.count(want) != HOSTS:
                raise SystemExit(f"mirrors did not find every blob:\n{out}")
            tool.append(took)
            curl.append(timed(["curl", "--silent", "--fail", "--parallel", "--parallel-max", str(HOSTS * IN_FLIGHT),
                               "-K", config], 0)[0])
        nproc = os.cpu_count()
        print(f"{HOSTS} mirrors on loopback holding {count} blobs each, {nproc} cores (nproc), {runs} runs, median:")
        print(f"  yarrowdune-cli mirrors                    {statistics.median(tool):6.2f} s  "
              f"(runs: {', '.join(f'{t:.2f}' for t in tool)})")
        print(f"  curl --parallel --parallel-max {HOSTS * IN_FLIGHT:<3}        {statistics.median(curl):6.2f} s  "
              f"(runs: {', '.join(f'{t:.2f}' for t in curl)})")
        print(f"  goal: under 10 s: {'met' if statistics.median(tool) < 10 else 'NOT met'}")
    finally:
        for h in hosts:
            h.stop()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
