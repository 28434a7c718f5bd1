#!/usr/bin/env python3
"""The delta update through a cache and another static server, beside nginx
alone, in one run: a blob of MIB MiB (24 unless given) of incompressible data
is published, then edited in three places of 1 KiB in its middle and
published again into the same tree (so the new blob names the old as its
base). A client that holds the first build updates to the second through

  nginx      nginx serving the tree: the reference
  varnish    Debian's varnish caching that nginx, with its default rules
  lighttpd   Debian's lighttpd serving the same tree

For each, the bytes that reached the client (a counting proxy between the
tool and the server: headers included), the body bytes the server logged
(for varnish, what its backend nginx sent it), and the ratio of the first to
nginx's. Goal: varnish and lighttpd at most 1.5 x nginx. Every client is
checked deeply afterwards. The blob requests' statuses are listed beside
each row, and the tool's own summary when it names what it fetched.

usage: cache_delta_bench.py OLD_CLI NEW_CLI [MIB] [--fixture FIXTURE_TOOL]
  OLD_CLI, NEW_CLI  two yarrowdune-cli builds (the same one twice is fine),
                    built without a manifest key or for the tests' realm
  FIXTURE_TOOL      make-client-fixture; by default the one of NEW_CLI's build
Every update is bounded in time; exits 0 whether the goal is met or not.
"""
import json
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
from cache_servers import Lighttpd, Varnish, logged  # noqa: E402
from bench_args import clis_and_fixture, goal  # noqa: E402

MiB = 1 << 20
GOAL = 1.5


def edited(plain):
    """Three overwrites of 1 KiB around the middle, each in another chunk."""
    out = bytearray(plain)
    rng = random.Random(29)
    mid = len(out) // 2
    for at in (mid, mid + 300 * 1024, mid + 700 * 1024):
        out[at:at + 1024] = rng.randbytes(1024)
    return bytes(out)


def publish(cli, work, srv, build, blob):
    cfg = os.path.join(work, f"build{build}.config")
    with open(cfg, "w") as f:
        f.write(f"# cache benchmark build {build}\n")
    subprocess.run([cli, "publish", "--out", srv, "--build-config", cfg, "--blob", f"{blob}=Patch",
                    "--exe", os.path.join(work, "game.exe")], check=True, capture_output=True)


def update(cli, client, url, timeout=300):
    try:
        r = subprocess.run([cli, "update", "--dir", client, "--server", url, "--test"], capture_output=True,
                           text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, f"stopped after {timeout} s"
    if r.returncode != 0:
        return None, r.stderr.strip()[-300:]
    return r.stdout.strip().splitlines()[-1:] or [""], None


def main():
    args = sys.argv[1:]
    (old, new), fixture, rest = clis_and_fixture(args, __doc__)
    mib = int(rest[0]) if rest else 24
    work = tempfile.mkdtemp(prefix="yd-cache-delta-", dir=os.environ.get("BENCH_TMP"))
    os.chmod(work, 0o755)  # nginx's workers read it as another user
    try:
        plain = random.Random(7).randbytes(mib * MiB)
        first, second = os.path.join(work, "first.bin"), os.path.join(work, "second.bin")
        with open(first, "wb") as f:
            f.write(plain)
        with open(second, "wb") as f:
            f.write(edited(plain))
        with open(os.path.join(work, "game.exe"), "wb") as f:
            f.write(b"MZ benchmark")
        srv1, srv2 = os.path.join(work, "srv1"), os.path.join(work, "srv2")
        publish(new, work, srv1, 1, first)
        shutil.copytree(srv1, srv2)
        publish(new, work, srv2, 2, second)
        with open(os.path.join(srv2, "launcher/manifest.json")) as f:
            size = json.load(f)["blobs"][0]["size"]
        print(f"nproc {os.cpu_count()}; a blob of {size / MiB:.1f} MiB, 3 edits of 1 KiB in its middle; "
              f"delta update through each server")
        rows = []
        with Nginx(srv1) as base, Nginx(srv2) as web:
            for label, cli in (("old", old), ("new", new)):
                held = os.path.join(work, f"held-{label}")
                subprocess.run([fixture, held], check=True, capture_output=True)
                _, err = update(cli, held, base.url)
                if err:
                    print(f"  {label}: the first build did not install: {err}")
                    continue
                figures = {}
                for name in ("nginx", "varnish", "lighttpd"):
                    client = os.path.join(work, f"client-{label}-{name}")
                    shutil.copytree(held, client, symlinks=True)
                    log = os.path.join(work, f"lighttpd-{label}.log") if name == "lighttpd" else web.log
                    _, _, _, seen = logged(log)
                    # A fresh cache and server for each run: nothing held from the one before.
                    front = Varnish(web.port) if name == "varnish" else Lighttpd(srv2, log) \
                        if name == "lighttpd" else None
                    try:
                        with DelayProxy(front.port if front else web.port, 0, 20000) as counter:
                            said, err = update(cli, client, counter.url)
                            reached = counter.delivered()
                    finally:
                        if front:
                            front.stop()
                    requests, body, statuses, _ = logged(log, seen, "/tpr/wow/data/")
                    if err:
                        rows.append((label, name, None, None, None, None, err))
                        continue
                    verify = subprocess.run([cli, "verify", "--dir", client, "--deep", "all"], capture_output=True,
                                            text=True)
                    figures[name] = reached
                    note = " ".join(f"{n} x {s}" for s, n in sorted(statuses.items()))
                    if verify.returncode != 0:
                        note += "; verify FAILED: " + verify.stderr.strip()[-200:]
                    if said and "fetched" in said[0]:  # a summary of what it fetched, when the tool gives one
                        note += f"; said {said[0]!r}"
                    rows.append((label, name, reached, body, requests, figures, note))
        print(f"{'tool':5} {'server':9} {'at client':>12} {'server log':>12} {'% blob':>7} {'requests':>8} "
              f"{'x nginx':>8}  goal <= {GOAL} x")
        for label, name, reached, body, requests, figures, note in rows:
            if reached is None:
                print(f"{label:5} {name:9} FAILED: {note}")
                continue
            ratio = reached / figures["nginx"] if figures.get("nginx") else None
            mark = "" if name == "nginx" else goal(ratio is not None and ratio <= GOAL)
            logname = "origin" if name == "varnish" else ""
            print(f"{label:5} {name:9} {reached:12d} {body:12d}{logname[:1]:1} {100 * reached / size:6.2f}% "
                  f"{requests:8d} {ratio if ratio is not None else float('nan'):8.2f}  {mark}  ({note})")
        print("at client: bytes the counting proxy passed to the tool, headers included; server log: body bytes "
              "logged (o: varnish's backend nginx, what the cache fetched)")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
