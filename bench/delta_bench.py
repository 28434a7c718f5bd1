#!/usr/bin/env python3
"""Delta update benchmark: a blob of SIZE MiB (256 by default) of incompressible
data is published, then edited in 10 places (5 overwrites of 4 KiB, 5
insertions of 1 KiB) and published as the next build; a client on the first
build updates to the second over nginx on loopback. Reports, in one run, the
bytes the update fetched (nginx's count of body bytes sent), the blob's size
(what the update fetched before, when the whole blob came again), and what
zsync fetches for the same change from the same nginx (the .zsync control
file made by zsyncmake on the new plain file, and its range requests against
the old plain file). The client's storage is then checked deeply.

usage: delta_bench.py BUILD_DIR [SIZE_MIB]   (BUILD_DIR: build/linux)
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402


def edited(plain, seed=20):
    rnd = random.Random(seed)
    out = bytearray(plain)
    for i in range(10):
        at = rnd.randrange(0, len(out) - 8192)
        if i % 2 == 0:
            out[at:at + 4096] = rnd.randbytes(4096)
        else:
            out[at:at] = rnd.randbytes(1024)
    return bytes(out)


def sent(web, seen, prefix):
    """Body bytes nginx sent for paths under prefix, in requests after the first `seen` log lines."""
    total, lines = 0, []
    with open(web.log) as f:
        lines = f.readlines()
    for line in lines[seen:]:
        parts = line.split('"')
        if len(parts) < 3 or not parts[1].split(" ")[1].startswith(prefix):
            continue
        total += int(parts[2].split()[1])
    return total, len(lines)


def run(build_dir, mib):
    cli = os.path.join(build_dir, "src/cli/yarrowdune-cli")
    work = tempfile.mkdtemp(prefix="yd-delta-bench-", dir=os.environ.get("BENCH_TMP"))
    os.chmod(work, 0o755)  # nginx's workers read it as another user
    try:
        srv, client = os.path.join(work, "srv"), os.path.join(work, "client")
        old, new = os.path.join(work, "old.bin"), os.path.join(work, "new.bin")
        plain = os.urandom(mib << 20)
        with open(old, "wb") as f:
            f.write(plain)
        with open(new, "wb") as f:
            f.write(edited(plain))
        del plain
        with open(os.path.join(work, "game.exe"), "wb") as f:
            f.write(b"MZ benchmark")

        def publish(build, blob):
            cfg = os.path.join(work, f"build{build}.config")
            with open(cfg, "w") as f:
                f.write(f"# benchmark build {build}\n")
            subprocess.run([cli, "publish", "--out", srv, "--build-config", cfg, "--blob", f"{blob}=Patch",
                            "--exe", os.path.join(work, "game.exe")], check=True, capture_output=True)

        publish(1, old)
        subprocess.run([os.path.join(build_dir, "tests/make-client-fixture"), client], check=True, capture_output=True)
        with Nginx(srv) as web:
            subprocess.run([cli, "update", "--dir", client, "--server", web.url, "--test"], check=True,
                           capture_output=True)
            publish(2, new)
            with open(os.path.join(srv, "launcher/manifest.json")) as f:
                entry = json.load(f)["blobs"][0]
            blob_size = entry["size"]
            _, seen = sent(web, 0, "/")
            subprocess.run([cli, "update", "--dir", client, "--server", web.url, "--test"], check=True,
                           capture_output=True)
            fetched, seen = sent(web, seen, "/tpr/wow/data/")
            verify = subprocess.run([cli, "verify", "--dir", client, "--deep", "all"], capture_output=True, text=True)

            # zsync: the control file of the new plain file beside it, then a
            # client holding the old plain file.
            zs = os.path.join(srv, "plain")
            os.makedirs(zs)
            shutil.copy(new, os.path.join(zs, "patch.bin"))
            subprocess.run(["zsyncmake", "-u", "patch.bin", "-o", os.path.join(zs, "patch.bin.zsync"),
                            os.path.join(zs, "patch.bin")], check=True, capture_output=True, cwd=zs)
            zdir = os.path.join(work, "zsync")
            os.makedirs(zdir)
            _, seen = sent(web, 0, "/")
            subprocess.run(["zsync", "-q", "-i", old, "-o", os.path.join(zdir, "patch.bin"),
                            web.url + "/plain/patch.bin.zsync"], check=True, capture_output=True, cwd=zdir)
            zfetched, _ = sent(web, seen, "/plain/")
            zcontrol = os.path.getsize(os.path.join(zs, "patch.bin.zsync"))
            same = open(os.path.join(zdir, "patch.bin"), "rb").read() == open(new, "rb").read()

        print(f"blob of {mib} MiB of incompressible data, 10 edits (5 overwrites of 4 KiB, 5 insertions of 1 KiB)")
        print(f"  blob size:                {blob_size} bytes (what the update fetched before: 100 %)")
        print(f"  update by chunks fetched: {fetched} bytes = {100 * fetched / blob_size:.2f} % of the blob "
              f"(goal: at most 3 %)")
        print(f"  zsync 0.6.2 fetched:      {zfetched} bytes, its control file ({zcontrol} bytes) included; "
              f"output {'identical' if same else 'DIFFERENT'}")
        print(f"  update / zsync:           {fetched / zfetched:.2f} (goal: at most 2)")
        print(f"  verify --deep all:        {'ok' if verify.returncode == 0 else 'FAILED: ' + verify.stderr.strip()}")
        if verify.returncode != 0 or not same:
            sys.exit(1)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    run(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 256)
