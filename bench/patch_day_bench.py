#!/usr/bin/env python3
"""Patch day: a next build of COUNT blobs of 256 KiB (1 GiB at 4096) announced
with publish --preload and pre-loaded by `update --preload` into a client on
the current build, then released. Measures, in one run against nginx on
loopback: the pre-load's wall time beside curl --parallel fetching the same
URLs; that the current build stayed byte for byte (`verify --deep all` and
every file of the client hashed before and after); and, at the release, the
bytes the update fetched (goal: the manifest, the build config and at most
64 KiB more) and the time from the start of publish --release to the end of
the update (goal: within 1 s plus two round trips) beside curl fetching the
manifest alone.

usage: patch_day_bench.py CLI FIXTURE_TOOL [COUNT]
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402

BLOB = 256 * 1024


def run(cmd, **kw):
    start = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, **kw)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd[:3])} failed: {r.stderr.decode()[-2000:]}")
    return time.monotonic() - start, r.stdout.decode("utf-8", "replace")


def hashes(folder):
    out = {}
    for d, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


def logged(web, seen):
    """(path, body bytes) of the requests logged after the first `seen`."""
    out = []
    with open(web.log) as f:
        for line in f.readlines()[seen:]:
            if '"' in line:
                out.append((line.split('"')[1].split(" ")[1], int(line.split('"')[2].split()[1])))
    return out


def main():
    cli, fixture = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 4096
    work = tempfile.mkdtemp(prefix="yd-patchday-")
    os.chmod(work, 0o755)
    site, key, src = os.path.join(work, "site"), os.path.join(work, "realm.key"), os.path.join(work, "src")
    os.makedirs(src)
    _, public = run([cli, "keygen", "--out", key])
    public = public.strip()

    def inputs(tag, blobs):
        with open(os.path.join(src, "build.config"), "wb") as f:
            f.write(b"# patch day build " + tag.encode() + b"\n")
        with open(os.path.join(src, "Wow-64_Custom.exe"), "wb") as f:
            f.write(b"MZ patch day")
        args = ["--out", site, "--sign", key, "--build-config", os.path.join(src, "build.config"),
                "--exe", os.path.join(src, "Wow-64_Custom.exe")]
        for i, data in enumerate(blobs):
            p = os.path.join(src, f"{tag}{i}.blte")
            with open(p, "wb") as f:
                f.write(data)
            args += ["--blob", f"{p}={tag} {i}"]
        return args

    run([cli, "publish"] + inputs("current", [b"BLTE\0\0\0\0N" + os.urandom(BLOB - 9) for _ in range(8)]))
    client = os.path.join(work, "client")
    subprocess.run([fixture, client], check=True, capture_output=True)
    next_blobs = [b"BLTE\0\0\0\0N" + os.urandom(BLOB - 9) for _ in range(count)]
    publish_time, _ = run([cli, "publish", "--preload", "--release-at", "2027-03-12 18:00"] + inputs("next", next_blobs))
    del next_blobs

    with Nginx(site) as web:
        update = [cli, "update", "--dir", client, "--server", web.url, "--key", public, "--test"]
        run(update)
        before = hashes(client)

        # curl fetching the next build's blobs, on the same link in the same run.
        with open(os.path.join(site, "launcher", "next.json")) as f:
            keys = [b["ekey"] for b in json.load(f)["blobs"]]
        urls = [f"{web.url}/tpr/wow/data/{k[:2]}/{k[2:4]}/{k}" for k in keys]
        cfg = os.path.join(work, "curl.cfg")
        with open(cfg, "w") as f:
            for u in urls:
                f.write(f'url = "{u}"\noutput = "/dev/null"\n')
        curl_time, _ = run(["curl", "--parallel", "--parallel-max", "12", "-s", "-K", cfg])
        preload_time, out = run(update + ["--preload"])
        after = hashes(client)
        changed = [n for n in before if before[n] != after.get(n) and not n.endswith("launcher-files.txt")]
        verify_ok = subprocess.run([cli, "verify", "--dir", client, "--deep", "all"], capture_output=True).returncode == 0

        seen = len(open(web.log).readlines())
        start = time.monotonic()
        run([cli, "publish", "--release", "--out", site, "--sign", key])
        release_publish = time.monotonic() - start
        release_update, _ = run(update)
        release_total = time.monotonic() - start
        fetched = logged(web, seen)
        manifest_bytes = sum(b for p, b in fetched if p.endswith("manifest.signed"))
        config_bytes = sum(b for p, b in fetched if p.startswith("/tpr/wow/config/"))
        other = sum(b for p, b in fetched if not p.endswith("manifest.signed") and not p.startswith("/tpr/wow/config/"))
        curl_manifest, _ = run(["curl", "-s", "-o", "/dev/null", web.url + "/launcher/manifest.signed"])

    print(f"nproc {os.cpu_count()}; {count} blobs of {BLOB // 1024} KiB ({count * BLOB / 2**30:.2f} GiB)")
    print(f"publish --preload: {publish_time:.1f} s")
    print(f"pre-load: {preload_time:.2f} s; curl --parallel of the same blobs: {curl_time:.2f} s "
          f"({preload_time / curl_time:.2f}x)")
    print(f"  current build untouched: {not changed} ({len(changed)} files changed); verify --deep all: "
          f"{'passed' if verify_ok else 'FAILED'}")
    print(f"release: publish --release {release_publish:.2f} s, the update {release_update:.2f} s, together "
          f"{release_total:.2f} s (curl of the manifest alone {curl_manifest:.3f} s)")
    print(f"  fetched at release: manifest {manifest_bytes} B, build config {config_bytes} B, other {other} B "
          f"(goal: other at most 65536 B) -> {'met' if other <= 65536 else 'MISSED'}")
    shutil.rmtree(work, ignore_errors=True)
    if changed or not verify_ok or other > 65536:
        sys.exit(1)


if __name__ == "__main__":
    main()
