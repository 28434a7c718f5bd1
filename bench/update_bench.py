#!/usr/bin/env python3
"""Update benchmark: a patch of COUNT blobs of 256 KiB (1 GiB at 4096) served
by nginx on loopback. Measures, in one run, the update's wall time against
curl fetching the same URLs in one process into one file followed by md5sum of
that file, and the update's peak resident memory; each update runs twice, on
a manifest without SHA-256 digests and on one that gives them (which the
update then checks on every byte), so that the digests' cost shows in the same
run.

usage: update_bench.py BUILD_DIR [COUNT ...] [--cli CLI ...]   (BUILD_DIR: build/linux)
  --cli  measure these yarrowdune-cli builds instead of BUILD_DIR's (for
         instance the build of main before a change, and after it), each on a
         fresh client against the same curl run
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402

BLOB = 256 * 1024


def make_patch(root, count):
    config = b"# benchmark build\n"
    build = hashlib.md5(config).hexdigest()
    path = os.path.join(root, "tpr/wow/config", build[:2], build[2:4])
    os.makedirs(path)
    with open(os.path.join(path, build), "wb") as f:
        f.write(config)
    blobs = []
    for i in range(count):
        blob = b"BLTE\0\0\0\0N" + os.urandom(BLOB - 9)
        key = hashlib.md5(blob).hexdigest()
        d = os.path.join(root, "tpr/wow/data", key[:2], key[2:4])
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, key), "wb") as f:
            f.write(blob)
        blobs.append({"ekey": key, "size": len(blob), "name": f"blob {i}", "sha256": hashlib.sha256(blob).hexdigest()})
    os.makedirs(os.path.join(root, "launcher"))
    plain = [{k: b[k] for k in ("ekey", "size", "name")} for b in blobs]
    manifests = {
        "without SHA-256": json.dumps({"build": build, "blobs": plain}),
        "with SHA-256": json.dumps({"build": build, "build_sha256": hashlib.sha256(config).hexdigest(), "blobs": blobs}),
    }
    return build, blobs, manifests


def timed(cmd, **kw):
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-v"] + cmd, capture_output=True, **kw)
    wall = time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit(f"{cmd[0]} failed: {r.stderr.decode()[-2000:]}")
    rss = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    return wall, rss / 1024


def run(build_dir, count, clis):
    work = tempfile.mkdtemp(prefix="yd-bench-", dir=os.environ.get("BENCH_TMP"))
    os.chmod(work, 0o755)  # nginx's workers read it as another user
    try:
        srv = os.path.join(work, "srv")
        build, blobs, manifests = make_patch(srv, count)
        client = os.path.join(work, "client")
        with Nginx(srv) as web:
            urls = os.path.join(work, "urls.cfg")
            with open(urls, "w") as f:
                for b in blobs:
                    e = b["ekey"]
                    f.write(f'url = "{web.url}/tpr/wow/data/{e[:2]}/{e[2:4]}/{e}"\n')
            # Warm the page cache for both runs alike.
            subprocess.run(["cat"] + [os.path.join(srv, "tpr/wow/data", b["ekey"][:2], b["ekey"][2:4], b["ekey"])
                                      for b in blobs[:1]], stdout=subprocess.DEVNULL)
            out = os.path.join(work, "all.bin")
            start = time.monotonic()
            with open(out, "wb") as f:
                subprocess.run(["curl", "-s", "-K", urls], stdout=f, check=True)
            subprocess.run(["md5sum", out], check=True, capture_output=True)
            curl_wall = time.monotonic() - start
            os.remove(out)
            size = count * BLOB / 2**30
            print(f"{count} blobs ({size:.2f} GiB): curl+md5sum {curl_wall:.2f} s")
            for cli in clis:
                for what, manifest in manifests.items():
                    with open(os.path.join(srv, "launcher/manifest.json"), "w") as f:
                        f.write(manifest)
                    shutil.rmtree(client, ignore_errors=True)
                    subprocess.run([os.path.join(build_dir, "tests/make-client-fixture"), client], check=True,
                                   capture_output=True)
                    wall, rss = timed([cli, "update", "--dir", client, "--server", web.url, "--test"])
                    print(f"  {cli}, {what}: update {wall:.2f} s, ratio {wall / curl_wall:.2f}, "
                          f"peak RSS {rss:.1f} MiB")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    args = sys.argv[1:]
    clis = []
    if "--cli" in args:
        clis = args[args.index("--cli") + 1:]
        args = args[:args.index("--cli")]
    build_dir = args[0]
    clis = clis or [os.path.join(build_dir, "src/cli/yarrowdune-cli")]
    for count in [int(c) for c in args[1:]] or [4096, 8192]:
        run(build_dir, count, clis)
