#!/usr/bin/env python3
"""A TCP proxy on loopback that behaves like a long, narrow link: every byte
waits `delay` seconds in each direction, and each direction carries at most
`mbit` megabits per second, shared by all connections. It counts the bytes it
delivers towards the client, so that a benchmark can tell how much a run
fetched and stop a run part-way.

As a module: DelayProxy(target_port, delay_ms, mbit) starts it in a child
process; .port, .delivered(), .stop(). As a program:
  delay_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS MBIT COUNTER_FILE
"""
import asyncio
import os
import socket
import subprocess
import sys
import tempfile
import time


class Link:
    """One direction of the link: bytes leave one after another at its rate."""

    def __init__(self, mbit):
        self.rate = mbit * 1e6 / 8  # bytes per second
        self.free = 0.0

    def departure(self, n, now):
        start = max(now, self.free)
        self.free = start + n / self.rate
        return self.free


async def pipe(reader, writer, link, delay, count):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            item = await queue.get()
            if item is None:
                break
            due, data = item
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            try:
                writer.write(data)
                await writer.drain()
            except (ConnectionError, OSError):
                break
            if count is not None:
                count[0] += len(data)
        try:
            writer.close()
        except OSError:
            pass

    sender = asyncio.create_task(send())
    while True:
        try:
            data = await reader.read(65536)
        except (ConnectionError, OSError):
            data = b""
        if not data:
            queue.put_nowait(None)
            break
        queue.put_nowait((link.departure(len(data), loop.time()) + delay, data))
    await sender


async def serve(listen_port, target_port, delay, mbit, counter_file):
    up, down = Link(mbit), Link(mbit)
    count = [0]

    async def handle(creader, cwriter):
        try:
            sreader, swriter = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            cwriter.close()
            return
        await asyncio.gather(pipe(creader, swriter, up, delay, None), pipe(sreader, cwriter, down, delay, count))

    async def report():
        last = -1
        while True:
            if count[0] != last:
                last = count[0]
                tmp = counter_file + ".tmp"
                with open(tmp, "w") as f:
                    f.write(str(last))
                os.replace(tmp, counter_file)
            await asyncio.sleep(0.01)

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port)
    asyncio.create_task(report())
    async with server:
        await server.serve_forever()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DelayProxy:
    def __init__(self, target_port, delay_ms, mbit):
        self.port = free_port()
        self.counter = tempfile.mktemp(prefix="yd-proxy-")
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), str(self.port), str(target_port),
                                      str(delay_ms), str(mbit), self.counter])
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("the delaying proxy did not start")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def delivered(self):
        try:
            with open(self.counter) as f:
                return int(f.read() or 0)
        except (OSError, ValueError):
            return 0

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        for p in (self.counter, self.counter + ".tmp"):
            if os.path.exists(p):
                os.remove(p)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    listen, target, delay_ms, mbit, counter = sys.argv[1:6]
    # Each direction gets half the round trip.
    asyncio.run(serve(int(listen), int(target), float(delay_ms) / 2000.0, float(mbit), counter))
