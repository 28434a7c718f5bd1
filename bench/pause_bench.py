#!/usr/bin/env python3
"""STUB, not measured yet: the launcher has no pause. Prints what it will
measure and exits 0, so that a run of every benchmark can name it.

What it is to measure, old against new in one run, once the launcher's page
takes the commands `pause` and `resume`: the launcher updates a client from
nginx on loopback behind a counting link (bench/delay_proxy.py, e.g. 20 ms
at 200 Mbit/s, so that an update of some 256 MiB lasts several seconds); at
about half of the bytes the page sends `pause`, and later `resume`.

  paused    the bytes that arrive from 1 s after `pause` until `resume`
            (goal: none)
  resumed   what the run fetches after `resume` beyond what was still
            missing at `pause`, as a share of what had arrived by then
            (goal: at most 1 %)

usage: pause_bench.py OLD_LAUNCHER NEW_LAUNCHER
"""
import os
import sys


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        sys.exit(__doc__)
    print(f"nproc {os.cpu_count()}")
    print("pause: NOT MEASURED: the launcher has no pause yet (page commands `pause` and `resume`); "
          "goals: no byte within 1 s of pause, at most 1 % fetched again on resume")


if __name__ == "__main__":
    main()
