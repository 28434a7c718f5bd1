#!/usr/bin/env python3
"""Repair of one flipped byte, in one run for two console tools: a build of
three blobs (one of 50 MB, two of 1 MiB) is published and installed from
nginx on loopback; then one byte in the middle of the large blob's copy in
the client's archives is flipped, and `update --repair` runs against the
same server. Reported: the body bytes nginx logged for blobs during the
repair (goal: at most 64 KiB), the bytes that reached the tool (a counting
proxy between them, headers and documents included), the blob's size, what
the tool said it did, and whether `verify --deep all` passes afterwards.

usage: repair_bench.py OLD_CLI NEW_CLI [--fixture FIXTURE_TOOL]
  OLD_CLI, NEW_CLI  two yarrowdune-cli builds (the same one twice is fine),
                    built without a manifest key or for the tests' realm
Every update is bounded in time; exits 0 whether the goal is met or not.
"""
import json
import mmap
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402
from delay_proxy import DelayProxy  # noqa: E402
from cache_servers import logged  # noqa: E402
from bench_args import clis_and_fixture, goal  # noqa: E402

GOAL = 64 * 1024


def run(cmd, timeout=300):
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, f"stopped after {timeout} s"
    return (r.stdout.strip(), None) if r.returncode == 0 else (None, r.stderr.strip()[-300:])


def flip_in_archives(client, blob):
    """Flips one byte in the middle of the stored copy of `blob` (its bytes as
    served); returns the archive's name, or None when no archive holds it."""
    data = os.path.join(client, "Data", "data")
    probe_at = len(blob) // 2
    probe = blob[probe_at:probe_at + 64]
    for name in sorted(os.listdir(data)):
        if not name.startswith("data."):
            continue
        with open(os.path.join(data, name), "r+b") as f:
            if os.fstat(f.fileno()).st_size == 0:
                continue
            with mmap.mmap(f.fileno(), 0) as m:
                at = m.find(probe)
                if at >= 0:
                    m[at + 32] ^= 0x01
                    m.flush()
                    return name
    return None


def main():
    (old, new), fixture, _ = clis_and_fixture(sys.argv[1:], __doc__)
    work = tempfile.mkdtemp(prefix="yd-repair-", dir=os.environ.get("BENCH_TMP"))
    os.chmod(work, 0o755)  # nginx's workers read it as another user
    try:
        rng = random.Random(50)
        inputs = []
        for name, size in (("Patch", 50 * 1000 * 1000), ("Art", 1 << 20), ("Sound", 1 << 20)):
            path = os.path.join(work, f"{name}.bin")
            with open(path, "wb") as f:
                f.write(rng.randbytes(size))
            inputs.append(f"{path}={name}")
        with open(os.path.join(work, "build.config"), "w") as f:
            f.write("# repair benchmark build\n")
        with open(os.path.join(work, "game.exe"), "wb") as f:
            f.write(b"MZ benchmark")
        srv = os.path.join(work, "srv")
        cmd = [new, "publish", "--out", srv, "--build-config", os.path.join(work, "build.config"),
               "--exe", os.path.join(work, "game.exe")]
        for i in inputs:
            cmd += ["--blob", i]
        subprocess.run(cmd, check=True, capture_output=True)
        with open(os.path.join(srv, "launcher", "manifest.json")) as f:
            big = max(json.load(f)["blobs"], key=lambda b: b["size"])
        k = big["ekey"]
        with open(os.path.join(srv, "tpr/wow/data", k[:2], k[2:4], k), "rb") as f:
            blob = f.read()
        print(f"nproc {os.cpu_count()}; 3 blobs, one of {big['size'] / 1e6:.1f} MB with one byte flipped in its "
              f"middle in the client's archive; update --repair")
        rows = []
        with Nginx(srv) as web:
            for label, cli in (("old", old), ("new", new)):
                client = os.path.join(work, f"client-{label}")
                subprocess.run([fixture, client], check=True, capture_output=True)
                _, err = run([cli, "update", "--dir", client, "--server", web.url, "--test"])
                if err:
                    rows.append((label, None, None, None, f"install failed: {err}", ""))
                    continue
                archive = flip_in_archives(client, blob)
                if not archive:
                    rows.append((label, None, None, None, "the blob was not found in the client's archives", ""))
                    continue
                _, _, _, seen = logged(web.log)
                with DelayProxy(web.port, 0, 20000) as counter:
                    said, err = run([cli, "update", "--repair", "--dir", client, "--server", counter.url, "--test"])
                    reached = counter.delivered()
                requests, body, statuses, _ = logged(web.log, seen, "/tpr/wow/data/")
                if err:
                    rows.append((label, None, None, None, f"repair failed: {err}", ""))
                    continue
                verify, verr = run([cli, "verify", "--dir", client, "--deep", "all"])
                summary = said.splitlines()[-1] if said else ""
                note = f"{requests} blob requests " + " ".join(f"{n} x {s}" for s, n in sorted(statuses.items()))
                rows.append((label, body, reached, summary, note, "ok" if verr is None else f"FAILED: {verr}"))
        print(f"{'tool':5} {'blob bytes':>11} {'at tool':>11} {'% blob':>7}  goal <= {GOAL // 1024} KiB  "
              f"verify  the tool said")
        for label, body, reached, summary, note, verify in rows:
            if body is None:
                print(f"{label:5} FAILED: {note}")
                continue
            print(f"{label:5} {body:11d} {reached:11d} {100 * body / big['size']:6.2f}%  {goal(body <= GOAL):14}  "
                  f"{verify:6}  {summary!r} ({note})")
        print("blob bytes: body bytes nginx logged for blobs during the repair; at tool: bytes the counting proxy "
              "passed to the tool, headers and documents included")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
