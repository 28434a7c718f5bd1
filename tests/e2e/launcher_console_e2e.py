#!/usr/bin/env python3
"""The real Linux launcher where no window can be made: started without a
display it says it needs a graphical session, in its own words rather than
the Windows ones, and opens nothing (an xdg-open first on PATH records any
call); --help, -h and --version print as the console tool's do and exit 0.

usage: launcher_console_e2e.py LAUNCHER CLI
"""
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED:", what)


def main():
    launcher, cli = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="yd-launcher-console-")
    try:
        stubs = os.path.join(work, "bin")
        opened = os.path.join(work, "opened.txt")
        os.mkdir(stubs)
        with open(os.path.join(stubs, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$*" >> "$YD_OPENED"\n')
        os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(PATH=stubs + os.pathsep + env.get("PATH", "/usr/bin:/bin"), YD_OPENED=opened,
                   XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_RUNTIME_DIR=work)
        # A copy, so that the start reads no launcher.json but its own (none).
        copy = os.path.join(work, "launcher")
        shutil.copy2(launcher, copy)

        def run(*args):
            return subprocess.run([copy, *args], env=env, cwd=work, capture_output=True, text=True, timeout=60)

        r = run()
        check(r.returncode == 0, f"a start without a display ends with 0, not {r.returncode}")
        check("Yarrowdune: This launcher needs a graphical session" in r.stderr,
              f"a start without a display says it needs a graphical session: {r.stderr!r}")
        check("WebView2" not in r.stderr + r.stdout, "a start without a display says nothing of WebView2")
        check(not os.path.exists(opened), "a start without a display opens nothing")
        check(sorted(os.listdir(work)) == ["bin", "launcher"], f"nothing is written: {sorted(os.listdir(work))}")

        usage = run("--help")
        check(usage.returncode == 0, f"--help exits 0, not {usage.returncode}")
        check(usage.stdout.startswith("usage:\n  Launcher ") and "--dir DIR" in usage.stdout and not usage.stderr,
              f"--help prints the usage to standard output: {usage.stdout!r} {usage.stderr!r}")
        check(run("-h").stdout == usage.stdout, "-h is --help")

        version = run("--version")
        cli_version = subprocess.run([cli, "--version"], capture_output=True, text=True, timeout=60).stdout
        check(version.returncode == 0 and not version.stderr, "--version exits 0 and is quiet otherwise")
        check(cli_version.startswith("yarrowdune-cli ") and
              version.stdout == "Launcher " + cli_version[len("yarrowdune-cli "):],
              f"--version prints the build's version as the console tool does: {version.stdout!r}")
        check(not os.path.exists(opened), "help and version open nothing")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
