"""A patch server on loopback that is busy as a shared host is: it serves a
folder, at most `slots` requests at a time, each answer's body at `rate`
bytes a second. A request beyond the slots is answered `503` with
`Retry-After: RETRY` when `refuse` is set; otherwise it waits for a slot, as
a server that simply allows that many connections does. HTTP/1.1 GETs with
keep-alive and one span of `Range: bytes=N-[M]` are all it speaks.

BusyServer(root, slots, rate, refuse, retry_after) runs it on a thread of
its own; .url, .log (path, status, body bytes, start, end), .stop()."""
import asyncio
import os
import socket
import threading
import time

from nginx import free_port


class BusyServer:
    def __init__(self, root, slots=2, rate=400 * 1024, refuse=True, retry_after=1):
        self.root, self.slots, self.rate, self.refuse, self.retry_after = root, slots, rate, refuse, retry_after
        self.port = free_port()
        self.log = []
        self.busy = 0
        self.most = 0  # the most requests served at once
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        if not self.ready.wait(10):
            raise RuntimeError("the busy server did not start")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _run(self):
        asyncio.set_event_loop(self.loop)
        self.free = asyncio.Condition()
        self.server = self.loop.run_until_complete(asyncio.start_server(self._serve, "127.0.0.1", self.port))
        self.ready.set()
        self.loop.run_forever()
        self.loop.close()

    async def _head(self, reader):
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        path = lines[0].split(" ")[1]
        headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
        return path, headers

    async def _serve(self, reader, writer):
        try:
            while True:
                try:
                    path, headers = await self._head(reader)
                except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
                    break
                start = time.monotonic()
                async with self.free:
                    if self.busy >= self.slots and self.refuse:
                        body = b"busy\n"
                        writer.write(f"HTTP/1.1 503 Service Unavailable\r\nRetry-After: {self.retry_after}\r\n"
                                     f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
                        await writer.drain()
                        self.log.append((path, 503, len(body), start, time.monotonic()))
                        continue
                    await self.free.wait_for(lambda: self.busy < self.slots)
                    self.busy += 1
                    self.most = max(self.most, self.busy)
                try:
                    status, sent = await self._answer(path, headers, writer)
                finally:
                    async with self.free:
                        self.busy -= 1
                        self.free.notify()
                self.log.append((path, status, sent, start, time.monotonic()))
        except (ConnectionError, OSError, asyncio.CancelledError):
            pass  # the client hung up, or the server stops
        finally:
            writer.close()

    async def _answer(self, path, headers, writer):
        file = os.path.join(self.root, path.split("?")[0].lstrip("/"))
        if ".." in path or not os.path.isfile(file):
            writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
            return 404, 0
        with open(file, "rb") as f:
            data = f.read()
        status, extra = 200, ""
        span = headers.get("range", "")
        if span.startswith("bytes=") and "," not in span:
            first, _, last = span[6:].partition("-")
            if first.isdigit() and int(first) < len(data):
                end = min(int(last), len(data) - 1) if last.isdigit() else len(data) - 1
                extra = f"Content-Range: bytes {first}-{end}/{len(data)}\r\n"
                status, data = 206, data[int(first):end + 1]
        reason = "OK" if status == 200 else "Partial Content"
        writer.write(f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(data)}\r\n{extra}\r\n".encode())
        # Pieces of a twentieth of a second, each due when the rate allows.
        piece, began, sent = max(1, self.rate // 20), time.monotonic(), 0
        while sent < len(data):
            writer.write(data[sent:sent + piece])
            await writer.drain()
            sent = min(len(data), sent + piece)
            wait = began + sent / self.rate - time.monotonic()
            if wait > 0 and sent < len(data):
                await asyncio.sleep(wait)
        return status, sent

    def stop(self):
        async def close():
            # Connections still open are cut: nothing of theirs is worth a report.
            self.loop.set_exception_handler(lambda loop, context: None)
            self.server.close()
            others = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for t in others:
                t.cancel()
            await asyncio.gather(*others, return_exceptions=True)
            self.loop.stop()
        asyncio.run_coroutine_threadsafe(close(), self.loop)
        self.thread.join(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
