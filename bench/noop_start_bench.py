#!/usr/bin/env python3
"""The start of an up-to-date client, beside curl of the manifest alone.

  noop_start_bench.py FIXTURE OLD_CLI NEW_CLI [RUNS]

FIXTURE is build/linux/tests/make-client-fixture; OLD_CLI and NEW_CLI are two
console tools (say main's and this tree's), measured in the same run on the
same link. The realm: a signed build of 2,000 blobs and a 40 MiB game
executable, published by NEW_CLI (so with the gzip copies nginx's
gzip_static serves) into nginx over TLS offering HTTP/2, behind a link of
50 ms round trip and 200 Mbit/s (bench/delay_proxy.py). The client is
brought up to date once; each timed run is then `update --dir` of that
client, which finds nothing to do, and each curl run is a fresh
`curl --http2` of launcher/manifest.signed. Prints medians, the ratios to
curl, the bytes each start took over the link (TLS included) and the body
bytes nginx sent for the documents.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from nginx import Nginx  # noqa: E402
from delay_proxy import DelayProxy  # noqa: E402
from tls_e2e import certificates  # noqa: E402

BLOBS = 2000
EXE_BYTES = 40 << 20


def publish(cli, work, srv):
    """A signed build of BLOBS small blobs and a 40 MiB executable; returns the key's public half."""
    rng = random.Random(30)
    inputs = os.path.join(work, "inputs")
    os.makedirs(inputs)
    blobs = []
    for i in range(BLOBS):
        p = os.path.join(inputs, f"b{i:04}.bin")
        with open(p, "wb") as f:
            f.write(rng.randbytes(512))
        blobs += ["--blob", f"{p}=blob {i}"]
    config = os.path.join(inputs, "build.config")
    with open(config, "w") as f:
        f.write("# no-op start benchmark\n")
    exe = os.path.join(inputs, "Wow-64_Custom.exe")
    with open(exe, "wb") as f:
        f.write(b"MZ" + rng.randbytes(EXE_BYTES - 2))
    key = os.path.join(work, "realm.key")
    public = subprocess.run([cli, "keygen", "--out", key], check=True, capture_output=True, text=True).stdout.split()[-1]
    subprocess.run([cli, "publish", "--out", srv, "--build-config", config, "--exe", exe, "--sign", key, "--jobs", "4",
                    *blobs], check=True, capture_output=True)
    return public


def body_bytes(web, paths):
    """Body bytes nginx logged for requests of `paths`, and the statuses."""
    total, statuses = 0, []
    with open(web.log) as f:
        for line in f:
            if '"' not in line or line.split('"')[1].split(" ")[1] not in paths:
                continue
            status, sent = line.split('"')[2].split()[:2]
            total += int(sent)
            statuses.append(status)
    return total, statuses


def timed(cmd):
    start = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, timeout=300)
    wall = time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(cmd[:2])} failed: {r.stderr.decode()[-400:]}")
    return wall


def main():
    if len(sys.argv) not in (4, 5):
        raise SystemExit(__doc__)
    fixture, old_cli, new_cli = (os.path.abspath(a) for a in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) == 5 else 9
    work = tempfile.mkdtemp(prefix="yd-noop-", dir=os.environ.get("BENCH_TMP"))
    os.chmod(work, 0o755)  # nginx's workers read it as another user
    try:
        srv = os.path.join(work, "srv")
        public = publish(new_cli, work, srv)
        manifest = os.path.join(srv, "launcher", "manifest.signed")
        plain, packed = os.path.getsize(manifest), os.path.getsize(manifest + ".gz")
        certs = certificates(work)
        ca = os.path.join(work, "ca.pem")
        extra = 'location /launcher/ { gzip_static on; add_header Cache-Control "no-cache"; }'
        with Nginx(srv, tls=certs["good"], server_extra=extra) as web, DelayProxy(web.port, 50, 200) as link:
            url = f"https://127.0.0.1:{link.port}"
            base = os.path.join(work, "client")
            subprocess.run([fixture, base], check=True, capture_output=True)
            update = ["update", "--server", url, "--key", public, "--cacert", ca]
            timed([new_cli, *update, "--dir", base])
            documents = ("/launcher/manifest.signed", "/launcher/keys.signed")

            def measure(cmd):
                walls, delivered = [], []
                sent_before, _ = body_bytes(web, documents)
                for _ in range(runs):
                    before = link.delivered()
                    walls.append(timed(cmd))
                    delivered.append(link.delivered() - before)
                sent_after, statuses = body_bytes(web, documents)
                return statistics.median(walls), statistics.median(delivered), (sent_after - sent_before) / runs, \
                    statuses[-1] if statuses else "-"

            curl_wall, curl_bytes, _, _ = measure(["curl", "-s", "--http2", "--cacert", ca, "-o", os.devnull,
                                                   url + "/launcher/manifest.signed"])
            print(f"no-op start: {BLOBS} blobs held, a {EXE_BYTES >> 20} MiB game executable, TLS + HTTP/2, "
                  f"50 ms round trip, 200 Mbit/s; nproc {os.cpu_count()}, {runs} runs each, medians")
            print(f"  manifest.signed {plain} bytes, its gzip copy {packed} bytes ({packed / plain:.0%})")
            print(f"  curl --http2 of the manifest alone: {curl_wall:.3f} s, {curl_bytes / 1024:.1f} KiB over the link")
            for name, cli in (("old", old_cli), ("new", new_cli)):
                client = os.path.join(work, f"client-{name}")
                shutil.rmtree(client, ignore_errors=True)
                shutil.copytree(base, client, symlinks=True)
                cmd = [cli, *update, "--dir", client]
                timed(cmd)  # the first start of this tool keeps what it keeps
                wall, over, body, status = measure(cmd)
                print(f"  {name} ({cli}): {wall:.3f} s ({wall / curl_wall:.2f} x curl), "
                      f"{over / 1024:.1f} KiB over the link, {body:.0f} document body bytes a start "
                      f"(last answer {status})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
