#!/usr/bin/env python3
"""An update from a busy server, against the same update from a server that
simply allows two connections, in one run. Both are bench/busy_server.py on
loopback serving 6 MiB in blobs of KIB KiB (192 unless given), two requests at a time at 400 KiB/s
each:

  busy       requests beyond the two are answered 503 with Retry-After: 1;
             the console tool, with its usual dozen connections, must adapt
  reference  requests beyond the two wait for a slot; the update driver of
             the tool's build (bench/update_driver) with two connections, so
             none ever waits

Reported: each run's time, the busy run as a ratio to the reference beside
it (goal: at most 1.2 x), how many requests the busy server turned away, and
the bound the two slots allow (bytes / 800 KiB/s). Median of RUNS (3).

usage: busy_server_bench.py OLD_CLI NEW_CLI [RUNS [KIB]] [--fixture FIXTURE_TOOL] [--wine OLD_EXE NEW_EXE]
  OLD_CLI, NEW_CLI  two native yarrowdune-cli builds (the same one twice is fine)
  --wine            also the busy run of two Windows builds of the tool under
                    wine (scripts/wine-run; WINEPREFIX as it takes it); there
                    is no Windows update driver, so their reference is the
                    native driver's, and wine's own start (`--version`) is
                    shown beside
Every run is bounded in time; exits 0 whether the goal is met or not.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from busy_server import BusyServer  # noqa: E402
from bench_args import build_of, clis_and_fixture, goal  # noqa: E402
from update_figures import blob_bytes, write_patch  # noqa: E402

import random  # noqa: E402

KiB = 1024
RATE, SLOTS, GOAL = 400 * KiB, 2, 1.2
WINE_RUN = os.path.join(HERE, "..", "scripts", "wine-run")


def windows_path(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")  # wine maps the Unix root to drive Z:


def timed(cmd, timeout=300):
    start = time.monotonic()
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, f"stopped after {timeout} s"
    wall = time.monotonic() - start
    return (wall, None) if r.returncode == 0 else (None, r.stderr.strip()[-300:])


def main():
    args = sys.argv[1:]
    wine = []
    if "--wine" in args:
        i = args.index("--wine")
        wine = [os.path.abspath(a) for a in args[i + 1:i + 3]]
        del args[i:i + 3]
        if len(wine) != 2:
            sys.exit(__doc__)
    (old, new), fixture, rest = clis_and_fixture(args, __doc__)
    runs = int(rest[0]) if rest else 3
    kib = int(rest[1]) if len(rest) > 1 else 192  # the smaller the blobs, the more a stall between them costs
    work = tempfile.mkdtemp(prefix="yd-busy-", dir=os.environ.get("BENCH_TMP"))
    try:
        srv = os.path.join(work, "srv")
        entries = write_patch(srv, [blob_bytes(kib * KiB, random.Random(8)) for _ in range(6 * KiB // kib)], "busy")
        total = sum(e["size"] for e in entries)
        bound = total / (SLOTS * RATE)
        print(f"nproc {os.cpu_count()}; {len(entries)} blobs of {kib} KiB ({total / KiB / KiB:.1f} MiB), a server of "
              f"{SLOTS} requests at a time at {RATE // KiB} KiB/s each: the slots allow {bound:.2f} s; "
              f"median of {runs}")

        def client():
            c = os.path.join(work, "client")
            shutil.rmtree(c, ignore_errors=True)
            subprocess.run([fixture, c], check=True, capture_output=True)
            return c

        def median(make_cmd, refuse):
            walls, turned, most, err = [], 0, 0, None
            for _ in range(runs):
                with BusyServer(srv, SLOTS, RATE, refuse=refuse) as web:
                    wall, err = timed(make_cmd(client(), web.url))
                    turned += sum(1 for e in web.log if e[1] == 503)
                    most = max(most, web.most)
                if err:
                    break
                walls.append(wall)
            return (statistics.median(walls) if walls else None), walls, turned, most, err

        def driver_of(cli):
            d = os.path.join(build_of(cli), "bench", "update_driver")
            return d if os.path.exists(d) else os.path.join(build_of(new), "bench", "update_driver")

        rows = []
        references = {}
        for label, cli in (("old", old), ("new", new)):
            driver = driver_of(cli)
            ref = median(lambda c, url: [driver, url, c, str(SLOTS)], refuse=False)
            busy = median(lambda c, url: [cli, "update", "--dir", c, "--server", url, "--test"], refuse=True)
            references[label] = ref[0]
            rows.append((label, "native", busy, ref))
        for label, exe in zip(("old", "new"), wine):
            start = subprocess.run([WINE_RUN, exe, "--version"], capture_output=True)
            began = time.monotonic()
            subprocess.run([WINE_RUN, exe, "--version"], capture_output=True)
            startup = time.monotonic() - began
            if start.returncode != 0:
                rows.append((label, "wine", (None, [], 0, 0, start.stderr.decode()[-300:]), None))
                continue
            busy = median(lambda c, url: [WINE_RUN, exe, "update", "--dir", windows_path(c), "--server", url,
                                          "--test"], refuse=True)
            rows.append((label, f"wine (start {startup:.1f} s)", busy, ("native", references.get(label))))

        print(f"{'tool':5} {'run':22} {'busy s':>8} {'reference s':>12} {'x ref':>6} {'503s':>5} {'at once':>7}  "
              f"goal <= {GOAL} x")
        for label, how, (wall, walls, turned, most, err), ref in rows:
            if err:
                print(f"{label:5} {how:22} FAILED: {err}")
                continue
            if isinstance(ref[0], str):  # under wine: the native reference beside it
                ref_wall, ref_note = ref[1], "native driver"
            else:
                ref_wall, ref_note = ref[0], f"driver x {SLOTS}, {ref[2]} turned away, " + \
                    ", ".join(f"{w:.2f}" for w in ref[1])
            ratio = wall / ref_wall if ref_wall else float("nan")
            print(f"{label:5} {how:22} {wall:8.2f} {ref_wall or float('nan'):12.2f} {ratio:6.2f} {turned:5d} "
                  f"{most:7d}  {goal(ratio <= GOAL)}  (busy runs {', '.join(f'{w:.2f}' for w in walls)}; "
                  f"reference: {ref_note})")
        print("503s: requests the busy server turned away over all runs; at once: the most it served together")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
