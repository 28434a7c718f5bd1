#!/usr/bin/env python3
"""Pause and Resume of the downloads, as the page's buttons work them: a
build of eight 32 MiB blobs is published and served by nginx on loopback
behind a counting link (bench/delay_proxy.py: 20 ms round trip, 400 Mbit/s,
so that the update lasts several seconds). The update driver of each build
(bench/update_driver, the engine as the launcher runs it) updates a fresh
client twice: straight through, and paused once the progress reaches half
for three seconds. Reported, from the bytes the link delivered over time:

  paused    bytes that arrived from 1 s after the pause until the resume
            (goal: none)
  again     what the paused run fetched beyond the straight run, as a share
            of what had arrived by the pause (goal: at most 1 %)

The driver of a build from before pause existed runs straight through
only; its row says so.

usage: pause_bench.py OLD_CLI NEW_CLI [--fixture FIXTURE_TOOL]
  OLD_CLI, NEW_CLI  two yarrowdune-cli builds; each one's update_driver
                    (build/linux/bench/update_driver beside it) is run
Exits 0 whether the goals are met or not.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402
from delay_proxy import DelayProxy  # noqa: E402
from bench_args import build_of, clis_and_fixture, goal  # noqa: E402

BLOBS, MIB = 8, 32
PAUSE_AT, PAUSE_FOR = 50, 3.0


class Sampler:
    """The link's delivered count every 20 ms, on the monotonic clock."""

    def __init__(self, proxy):
        self.proxy, self.samples, self.done = proxy, [], False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.done:
            self.samples.append((time.monotonic(), self.proxy.delivered()))
            time.sleep(0.02)

    def stop(self):
        self.done = True
        self.thread.join()
        self.samples.append((time.monotonic(), self.proxy.delivered()))

    def at(self, t):
        """The count at time t (the last sample not after it)."""
        best = 0
        for when, n in self.samples:
            if when > t:
                break
            best = n
        return best


def update(driver, url, client, pause):
    cmd = [driver, url, client, "12"] + (["--pause-at", str(PAUSE_AT), str(PAUSE_FOR)] if pause else [])
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        return None, r.stderr.strip()[-300:] or r.stdout.strip()[-300:]
    stamps = {}
    for line in r.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] in ("paused", "resumed"):
            stamps[parts[0]] = float(parts[1])
    return stamps, None


def main():
    (old, new), fixture, _ = clis_and_fixture(sys.argv[1:], __doc__)
    work = tempfile.mkdtemp(prefix="yd-pause-", dir=os.environ.get("BENCH_TMP"))
    os.chmod(work, 0o755)  # nginx's workers read it as another user
    try:
        rng = random.Random(7)
        cmd = [new, "publish", "--out", os.path.join(work, "srv")]
        for k in range(BLOBS):
            path = os.path.join(work, f"b{k}.bin")
            with open(path, "wb") as f:
                f.write(rng.randbytes(MIB << 20))
            cmd += ["--blob", f"{path}=Part{k}"]
        with open(os.path.join(work, "build.config"), "w") as f:
            f.write("# pause benchmark build\n")
        with open(os.path.join(work, "game.exe"), "wb") as f:
            f.write(b"MZ benchmark")
        cmd += ["--build-config", os.path.join(work, "build.config"), "--exe", os.path.join(work, "game.exe")]
        subprocess.run(cmd, check=True, capture_output=True)
        print(f"nproc {os.cpu_count()}; {BLOBS} blobs of {MIB} MiB through a 20 ms, 400 Mbit/s link; "
              f"paused at {PAUSE_AT} % for {PAUSE_FOR:.0f} s")
        print(f"{'tool':5} {'straight':>11} {'paused run':>11} {'at pause':>11} {'after 1 s':>10} {'again':>7}  "
              f"goals: none after 1 s, again <= 1 %")
        with Nginx(os.path.join(work, "srv")) as web:
            for label, cli in (("old", old), ("new", new)):
                driver = os.path.join(build_of(cli), "bench", "update_driver")
                totals = {}
                for pause in (False, True):
                    client = os.path.join(work, f"client-{label}-{int(pause)}")
                    subprocess.run([fixture, client], check=True, capture_output=True)
                    with DelayProxy(web.port, 20, 400) as link:
                        sampler = Sampler(link)
                        stamps, err = update(driver, link.url, client, pause)
                        sampler.stop()
                    if err:
                        no_pause = pause and "--pause-at" not in err and err.startswith("usage:")
                        totals[pause] = (None, "no pause: this build's driver runs straight through" if no_pause else err)
                        break
                    totals[pause] = (sampler.samples[-1][1], stamps, sampler)
                    if pause and "paused" not in stamps:
                        totals[pause] = (None, "no pause: this build's driver runs straight through")
                straight = totals.get(False, (None, "not run"))
                paused = totals.get(True, (None, "not run"))
                if straight[0] is None or paused[0] is None:
                    why = straight[1] if straight[0] is None else paused[1]
                    print(f"{label:5} {straight[0] or 0:11d} {'-':>11}  {why}")
                    continue
                stamps, sampler = paused[1], paused[2]
                at_pause = sampler.at(stamps["paused"])
                late = sampler.at(stamps["resumed"]) - sampler.at(stamps["paused"] + 1.0)
                again = paused[0] - straight[0]
                share = 100.0 * again / at_pause if at_pause else 0.0
                print(f"{label:5} {straight[0]:11d} {paused[0]:11d} {at_pause:11d} {late:10d} {share:6.2f}%  "
                      f"{goal(late == 0)}, {goal(share <= 1.0)}")
        print("straight, paused run: bytes the link delivered in all; at pause: by the moment of the pause; "
              "after 1 s: from a second after the pause until the resume; again: the paused run's extra bytes")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
