#!/usr/bin/env python3
"""Configures fresh build trees the way a realm does: a server without a
portal is refused, also when a tree configured for the test realm is later
pointed at a real server; a full configuration prints what the launcher
will carry, with a server URL's trailing slash dropped.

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
check("-- Launcher for server https://patch.example.org, portal logon.example.org, manifest key ed25519:3d40…660c"
      in out, "configure names server, portal and key", out)
with open(os.path.join(work, "realm", "src", "build_settings.cpp")) as f:
    settings = f.read()
check('R"yd(https://patch.example.org)yd"' in settings, "the trailing slashes are dropped", settings)

if not failures:
    shutil.rmtree(work, ignore_errors=True)
print("configure:", "passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
