#!/usr/bin/env python3
"""yarrowdune-cli update against a patch server that lies, on loopback: every
case ends with exit code 1 and a clear message (or, where the server's text
is only shown, exit 0 with that text made harmless), and nothing outside the
client folder changes.

usage: hostile_e2e.py CLI FIXTURE_TOOL [--wine PLANTED_DLL LAUNCHER_EXE]
  CLI           the yarrowdune-cli to test (the .exe runs under wine)
  FIXTURE_TOOL  make-client-fixture (native)
  --wine        also: a winhttp.dll planted beside a copy of the .exe is never
                loaded, and both executables import at load time nothing but
                system libraries that Windows always takes from System32
"""
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MANIFEST = "/launcher/manifest.json"
ESC_NAME = "patch \x1b]0;owned\x07\x1b[2J\u009b31m"
ESC_REASON = "Not Found \x1b[31mred"


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class Server:
    """Answers each path with a function of the request handler; a path it
    does not know is a 404."""

    def __init__(self):
        self.routes = {}
        self.seen = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                server.seen.append(self.path)
                route = server.routes.get(self.path)
                if route:
                    route(self)
                else:
                    reply(self, 404, b"")

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"

    def stop(self):
        self.httpd.shutdown()


def reply(h, status, body, reason=None, headers=()):
    # The reason phrase goes out as the server wrote it, bytes and all.
    h.wfile.write(f"HTTP/1.1 {status} {reason or h.responses.get(status, ('x',))[0]}\r\n".encode("latin-1"))
    for k, v in headers:
        h.wfile.write(f"{k}: {v}\r\n".encode("latin-1"))
    h.wfile.write(f"Content-Length: {len(body)}\r\n\r\n".encode("latin-1"))
    h.wfile.write(body)
    h.wfile.flush()


def serve(body, **kw):
    return lambda h: reply(h, 200, body if isinstance(body, bytes) else body.encode(), **kw)


def tree(folder):
    out = {}
    for dirpath, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, folder)] = hashlib.md5(f.read()).hexdigest()
    return out


class Run:
    def __init__(self, cli, fixture_tool, wine):
        self.cli, self.fixture_tool, self.wine = cli, fixture_tool, wine
        self.work = tempfile.mkdtemp(prefix="yd-hostile-")
        self.server = Server()
        # A folder beside the client stands for everything outside it.
        self.outside = os.path.join(self.work, "outside")
        os.makedirs(self.outside)
        with open(os.path.join(self.outside, "keep.txt"), "w") as f:
            f.write("not the client's")

    def host_path(self, p):
        return "Z:" + os.path.abspath(p).replace("/", "\\") if self.wine else p

    def fresh_client(self, name):
        client = os.path.join(self.work, name)
        subprocess.run([self.fixture_tool, client], check=True, capture_output=True)
        return client

    def build_key(self, client):
        with open(os.path.join(client, ".build.info"), encoding="latin-1") as f:
            lines = f.read().replace("\r", "").split("\n")
        head = lines[0].split("|")
        col = lambda name: next(i for i, fl in enumerate(head) if fl.startswith(name + "!"))
        for r in lines[1:]:
            fields = r.split("|")
            if len(fields) > col("Build Key") and fields[col("Active")] == "1":
                return fields[col("Build Key")]
        raise AssertionError("no active build in the fixture")

    def start(self, client, cli=None, env=None):
        cmd = ([os.path.join(REPO, "scripts", "wine-run")] if self.wine else []) + [
            cli or self.cli, "update", "--dir", self.host_path(client), "--server", self.server.url, "--test"]
        return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ, **(env or {})))

    def update(self, client, expect, **kw):
        p = self.start(client, **kw)
        out, err = p.communicate(timeout=600)
        out, err = out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        check(p.returncode == expect, f"exit {p.returncode}, wanted {expect}\nstdout: {out!r}\nstderr: {err!r}")
        return out, err

    def case(self, name, routes, expect, message=None, client_untouched=True):
        """One hostile server: the update's exit code and message, and what
        it left alone."""
        client = self.fresh_client(name)
        self.server.routes = routes(client) if callable(routes) else routes
        before, outside = tree(client), tree(self.outside)
        out, err = self.update(client, expect)
        if message:
            check(message in err, f"{name}: wanted {message!r} in stderr, got {err!r}")
        check(tree(self.outside) == outside, f"{name}: files outside the client folder changed")
        if client_untouched:
            check(tree(client) == before, f"{name}: the client folder changed")
        print(f"ok: {name}")
        return client, out, err

    def quiet_manifest(self, client, message):
        """A manifest that the fixture is already up to date with: the update
        only shows its message."""
        return {MANIFEST: serve(f'{{"build":"{self.build_key(client)}","blobs":[],"message":{message}}}')}

    def run(self):
        deep = "[" * 100000 + "]" * 100000
        self.case("deep-manifest",
                  lambda c: {MANIFEST: serve(f'{{"build":"{self.build_key(c)}","blobs":[],"extra":{deep}}}')},
                  1, "json: nested deeper than 512 levels")

        # A 3xx that is not followed is no answer, whatever its body holds.
        # Wine's WinHTTP follows an empty Location to another path, whose
        # answer is then the failure.
        self.case("redirect-without-location",
                  lambda c: {MANIFEST: lambda h: reply(h, 302, f'{{"build":"{self.build_key(c)}","blobs":[]}}'.encode(),
                                                       headers=[("Location", "")])},
                  1, f"cannot download {MANIFEST}: " + ("" if self.wine else "302 Found (is the server up?)"))

        # Server text on the operator's terminal: the message, a blob's name
        # and an error's reason phrase carry escape sequences.
        _, out, _ = self.case("control-characters-in-the-message",
                              lambda c: self.quiet_manifest(c, '"Ready \\u001b[2J\\u001b]0;owned\\u0007"'), 0,
                              client_untouched=False)
        check("Ready \\x1b[2J\\x1b]0;owned\\a" in out, f"the message is shown escaped: {out!r}")
        cfg = b"hostile build config"
        b = hashlib.md5(cfg).hexdigest()
        ekey = "0" * 32
        routes = {MANIFEST: serve('{"build":"%s","blobs":[{"ekey":"%s","size":10,"name":%s}]}'
                                  % (b, ekey, '"patch \\u001b]0;owned\\u0007\\u001b[2J\\u009b31m"')),
                  f"/tpr/wow/config/{b[:2]}/{b[2:4]}/{b}": serve(cfg),
                  f"/tpr/wow/data/00/00/{ekey}": lambda h: reply(h, 404, b"", reason=ESC_REASON)}
        _, out, err = self.case("control-characters-in-names-and-errors", routes, 1,
                                "404 Not Found \\x1b[31mred (is the server up?)", client_untouched=False)
        check("Downloading patch \\x1b]0;owned\\a\\x1b[2J\\u009b31m" in out, f"the name is shown escaped: {out!r}")
        for text in (out.replace("\r\n", "\n"), err.replace("\r\n", "\n")):  # Windows ends lines so
            check(not any(ord(ch) < 0x20 and ch != "\n" or 0x7f <= ord(ch) < 0xa0 for ch in text),
                  f"a control character reached the terminal: {text!r}")

        self.one_at_a_time()
        if self.wine:
            self.planted_library()

    def one_at_a_time(self):
        """A second update of a folder that another is working on stops at
        once with a clear message, and the first goes on."""
        client = self.fresh_client("two-at-once")
        arrived, release = threading.Event(), threading.Event()
        quiet = self.quiet_manifest(client, '"first done"')[MANIFEST]

        def slow(h):
            arrived.set()
            release.wait(120)
            quiet(h)

        self.server.routes = {MANIFEST: slow}
        first = self.start(client)
        check(arrived.wait(300), "the first update asked for the manifest")
        self.server.routes = {MANIFEST: quiet}
        _, err = self.update(client, 1)
        busy = ("another Yarrowdune launcher or yarrowdune-cli is working on " + self.host_path(client) +
                ": wait until it has finished, then try again")
        check(busy in err, f"the second update names the busy folder: {err!r}")
        release.set()
        out, err = first.communicate(timeout=300)
        check(first.returncode == 0 and b"first done" in out, f"the first update finished: {out!r} {err!r}")
        print("ok: one update per folder at a time")

    def planted_library(self):
        planted = sys.argv[sys.argv.index("--wine") + 1]
        launcher = sys.argv[sys.argv.index("--wine") + 2]
        # Load-time imports only of libraries that Windows maps from System32
        # whatever lies beside the executable (KnownDLLs).
        known = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
                 "msvcrt.dll", "ws2_32.dll", "shlwapi.dll", "comdlg32.dll", "oleaut32.dll"}
        for exe in (self.cli, launcher):
            dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True, capture_output=True,
                                  text=True).stdout
            imports = dump.split("The Import Tables")[1].split("The Delay Import Tables")[0] \
                if "The Delay Import Tables" in dump else dump.split("The Import Tables")[1]
            names = {line.split("DLL Name:")[1].strip().lower() for line in imports.splitlines() if "DLL Name:" in line}
            check(names <= known, f"{os.path.basename(exe)} imports at load time {sorted(names - known)}")
        # A winhttp.dll beside a copy of the console tool is never loaded.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        cli = shutil.copy(self.cli, bin_dir)
        shutil.copy(planted, os.path.join(bin_dir, "winhttp.dll"))
        mark = os.path.join(self.work, "planted-dll-ran")
        client = self.fresh_client("planted")
        self.server.routes = self.quiet_manifest(client, '"fetched through the system\'s winhttp"')
        # Native first, as Windows itself looks beside the executable for a
        # library that is no KnownDLL; wine's default would hide the fault.
        out, _ = self.update(client, 0, cli=cli, env={"YD_PLANTED_MARK": self.host_path(mark),
                                                      "WINEDLLOVERRIDES": "mscoree,mshtml=;winhttp=n,b"})
        check("fetched through the system's winhttp" in out, f"the update ran: {out!r}")
        check(not os.path.exists(mark), "the planted winhttp.dll was loaded")
        print("ok: a planted winhttp.dll is not loaded")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    run = Run(sys.argv[1], sys.argv[2], "--wine" in sys.argv)
    try:
        run.run()
    finally:
        run.server.stop()
        shutil.rmtree(run.work, ignore_errors=True)
    print("hostile server cases passed")


if __name__ == "__main__":
    main()
