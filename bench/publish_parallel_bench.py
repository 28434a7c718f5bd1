#!/usr/bin/env python3
"""Publish benchmark: one blob of MIB MiB of mixed input (1 MiB pieces, half
random bytes, half text of a few words) published into a fresh tree, against
`pigz -6` of the same file on the same cores, in one run: on every core
(publish's default --jobs against pigz on `nproc` threads), then on two cores
(`taskset -c 0,1`: --jobs 2 and --jobs 1, which encodes on the calling
thread as the serial encoder did, against `pigz -6 -p 2`). Also the same
publish again with its input cache (no encoding at all), and each publish's
peak resident memory. The machine may be busy: the load average is printed
before and after, and the ratios are what to compare.

usage: publish_parallel_bench.py CLI [MIB] [--old OLD_CLI] [--repetitive]
  CLI      build/linux/src/cli/yarrowdune-cli
  MIB      the input's size, 1024 unless given
  --old    an earlier yarrowdune-cli (for instance main's before a change),
           timed on every core and on two cores beside the others
  --repetitive  the text half one short phrase over and over, which zlib
           compresses several times faster than text of words: hashing and
           reading then weigh more against compressing

Needs pigz (Debian: apt-get install -y pigz) and taskset (util-linux).
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def make_input(path, mib, repetitive):
    rng = random.Random(5)
    words = [w.encode() + b" " for w in
             "realm patch chunk blob yarrowdune build launcher mirror the of and to in a is that for it as".split()]
    texts = []
    for _ in range(8):
        t = bytearray()
        while len(t) < 1 << 20:
            t += rng.choice(words)
            if rng.random() < 0.08:
                t += b"\n"
        texts.append(bytes(t[: 1 << 20]))
    with open(path, "wb") as f:
        for m in range(mib):
            if m % 2:
                f.write(os.urandom(1 << 20))
            elif repetitive:  # a short phrase over and over: what zlib compresses fastest
                f.write((b"yarrowdune patch " * 61681)[: 1 << 20])
            else:
                f.write(texts[(m // 2) % len(texts)])


def timed(cmd, cores=None, stdout=subprocess.DEVNULL):
    if cores:
        cmd = ["taskset", "-c", cores] + cmd
    # /usr/bin/time measures the program's own peak: a child forked from
    # this script would start its count at the script's size.
    cmd = ["/usr/bin/time", "-f", "%M"] + cmd
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{err}")
    return wall, usage.ru_utime + usage.ru_stime, int(err.split()[-1]) / 1024


def main():
    args = sys.argv[1:]
    old = None
    repetitive = "--repetitive" in args
    args = [a for a in args if a != "--repetitive"]
    if "--old" in args:
        i = args.index("--old")
        old = os.path.abspath(args[i + 1])
        del args[i : i + 2]
    if not args or not shutil.which("pigz") or not shutil.which("taskset"):
        sys.exit(__doc__)
    cli = os.path.abspath(args[0])
    mib = int(args[1]) if len(args) > 1 else 1024
    cores = os.cpu_count()
    with tempfile.TemporaryDirectory(prefix="yd-publish-parallel-") as tmp:
        source = os.path.join(tmp, "input.bin")
        make_input(source, mib, repetitive)
        with open(os.path.join(tmp, "build.config"), "w") as f:
            f.write("# benchmark build\n")
        with open(os.path.join(tmp, "game.exe"), "wb") as f:
            f.write(b"MZ benchmark")
        runs = [0]

        def publish(binary, jobs=None, cores=None, again=False):
            if not again:
                runs[0] += 1
            srv, cache = os.path.join(tmp, f"srv{runs[0]}"), os.path.join(tmp, f"cache{runs[0]}")
            os.makedirs(cache, exist_ok=True)
            cmd = [binary, "publish", "--out", srv, "--build-config", os.path.join(tmp, "build.config"),
                   "--blob", source, "--exe", os.path.join(tmp, "game.exe"), "--cache", cache]
            if jobs:
                cmd += ["--jobs", str(jobs)]
            r = timed(cmd, cores)
            if not again:
                with open(os.path.join(srv, "launcher", "manifest.json")) as f:
                    results.append(json.dumps(json.load(f)["blobs"]))
            return r

        def pigz(threads, cores=None):
            with open(os.path.join(tmp, "input.bin.gz"), "wb") as out:
                return timed(["pigz", "-6", "-p", str(threads), "-c", source], cores, stdout=out)

        results = []
        print(f"{mib} MiB of mixed input ({'repetitive' if repetitive else 'worded'} text), {cores} cores; load average before {os.getloadavg()[0]:.1f}")
        rows = []
        p_all = pigz(cores)
        rows.append(("pigz -6", f"{cores} cores", p_all, p_all))
        n_all = publish(cli)
        rows.append(("publish", f"{cores} cores", n_all, p_all))
        if old:
            rows.append(("earlier publish", f"{cores} cores", publish(old), p_all))
        again = publish(cli, again=True)
        rows.append(("publish again (cache)", f"{cores} cores", again, p_all))
        p_two = pigz(2, "0,1")
        rows.append(("pigz -6 -p 2", "2 cores", p_two, p_two))
        rows.append(("publish --jobs 2", "2 cores", publish(cli, 2, "0,1"), p_two))
        rows.append(("publish --jobs 1", "2 cores", publish(cli, 1, "0,1"), p_two))
        if old:
            rows.append(("earlier publish", "2 cores", publish(old, None, "0,1"), p_two))
        print(f"load average after {os.getloadavg()[0]:.1f}")
        print(f"{'':24} {'cores':>9} {'wall s':>8} {'CPU s':>8} {'MB/s':>8} {'peak MiB':>9} {'x pigz':>7}")
        for name, where, (wall, cpu, peak), (pigz_wall, _, _) in rows:
            print(f"{name:24} {where:>9} {wall:8.2f} {cpu:8.2f} {mib * 1.048576 / wall:8.0f} {peak:9.1f}"
                  f" {pigz_wall / wall:7.3f}")
        # Every publish made the same blob.
        if len(set(results)) != 1:
            sys.exit("the publishes made different manifests")
        print("every publish made the same blob")


if __name__ == "__main__":
    main()
