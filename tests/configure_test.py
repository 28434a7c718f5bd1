#!/usr/bin/env python3
"""Configures fresh build trees the way a realm does: a server without a
portal is refused, also when a tree configured for the test realm is later
pointed at a real server; a full configuration prints what the launcher
will carry, its key whole, with a server URL's trailing slash dropped; a
realm's launcher without a key is warned of; a build of the tools alone
gets no server and no warning.

usage: configure_test.py SOURCE_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

source, work = sys.argv[1], sys.argv[2]
key = "ed25519:3d40" + "0" * 56 + "660c"
failures = []


def configure(tree, *settings):
    r = subprocess.run(["cmake", "-S", source, "-B", os.path.join(work, tree), "-G", "Ninja", "-DBUILD_TESTING=OFF",
                        *settings], capture_output=True, text=True, timeout=600)
    return r.returncode, r.stdout + r.stderr


def settings(tree):
    with open(os.path.join(work, tree, "src", "build_settings.cpp")) as f:
        return f.read()


def check(cond, what, out=""):
    if not cond:
        failures.append(what)
        print("FAILED:", what, "\n", out[-3000:])


shutil.rmtree(work, ignore_errors=True)
refusal = "YD_SERVER is set but YD_PORTAL is not"
code, out = configure("server-only", "-DYD_SERVER=https://patch.example.org")
check(code != 0 and refusal in out, "a server without a portal is refused", out)

code, out = configure("later", "-DYD_MANIFEST_KEY=" + key)
check(code == 0, "the test realm's tree configures", out)
code, out = configure("later", "-DYD_SERVER=https://patch.example.org")
check(code != 0 and refusal in out, "a test realm's tree pointed at a real server still needs its portal", out)

code, out = configure("realm", "-DYD_SERVER=https://patch.example.org//", "-DYD_PORTAL=logon.example.org",
                      "-DYD_MANIFEST_KEY=" + key)
check(code == 0, "a realm's tree configures", out)
check(f"-- Launcher for server https://patch.example.org, portal logon.example.org, manifest key {key}\n"
      in out, "configure names server, portal and the whole key", out)
check(settings("realm").count('R"yd(https://patch.example.org)yd"') == 1, "the trailing slashes are dropped",
      settings("realm"))

warning = "YD_MANIFEST_KEY is empty"
code, out = configure("unsigned", "-DYD_SERVER=https://patch.example.org", "-DYD_PORTAL=logon.example.org")
check(code == 0 and warning in out, "a realm's launcher without a key is warned of", out)

code, out = configure("tools")
check(code == 0 and warning not in out and "Warning" not in out, "the tools alone: no warning", out)
check("-- No patch server (YD_SERVER): the console tool's update needs --server URL" in out,
      "the tools alone: configure says there is no server", out)
check('std::string server = R"yd()yd";' in settings("tools"), "the tools alone: no default server", settings("tools"))
r = subprocess.run(["cmake", "--build", os.path.join(work, "tools"), "--target", "Launcher"], capture_output=True,
                   text=True, timeout=600)
check(r.returncode != 0 and "a launcher needs its realm's server" in r.stdout + r.stderr,
      "the tools alone: no launcher is built", r.stdout + r.stderr)

if not failures:
    shutil.rmtree(work, ignore_errors=True)
print("configure:", "passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
