#!/usr/bin/python3
"""check_signatures.py CERT LAUNCHER_EXE CLI_EXE WINE_RUN: both programs carry
a valid Authenticode signature (SHA-256) by CERT, and the signed console tool
still runs under wine and gives the version of the launcher's version
resource."""
import subprocess
import sys

import pefile

cert, launcher, cli, wine_run = sys.argv[1:5]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


for exe in (launcher, cli):
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe], capture_output=True, text=True)
    check(r.returncode == 0 and "Signature verification: ok" in r.stdout, f"{exe}: {r.stdout[-1500:]}{r.stderr[-500:]}")
    check("Message digest algorithm  : SHA256" in r.stdout, f"{exe} is not signed with SHA-256")

pe = pefile.PE(launcher)
resource_version = None
for info in getattr(pe, "FileInfo", []):
    for entry in info:
        for table in getattr(entry, "StringTable", []):
            resource_version = table.entries.get(b"FileVersion", resource_version)
r = subprocess.run([wine_run, cli, "--version"], capture_output=True, text=True, timeout=300)
check(r.returncode == 0, f"the signed tool under wine exited {r.returncode}: {r.stderr[-1000:]}")
check(resource_version is not None and r.stdout.strip() == "yarrowdune-cli " + resource_version.decode(),
      f"--version {r.stdout.strip()!r} against the version resource {resource_version!r}")
print("authenticode:", "passed" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
