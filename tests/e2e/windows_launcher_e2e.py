#!/usr/bin/env python3
"""End to end with the real Windows Launcher.exe under wine and Xvfb, on our
stand-in WebView2 runtime, against nginx on loopback with a fixture client.

The stand-in (tests/windows/standin_runtime.cpp) is installed into the test's
wine prefix as a per-user runtime: the registry value and folder layout an
installed runtime has. It logs everything the launcher does with it and plays
the page: this script appends commands (host calls, navigations, keys, a DPI
change, a close) to its script file and reads what happened from its log.

  1. Start-up: settings, the bridge's init scripts, the page, the window at
     its scaled size; the update's page calls in order and none lost.
  2. Host calls answered as the commands say: getFolder, setFolder (bad,
     then a second client, which is then brought up to date), malformed
     calls, a call from a foreign document (never answered).
  3. The view shows only the page: navigations cancelled, new windows to the
     browser when they are web links, reload keys swallowed.
  4. Minimise and a DPI change act on the window; Play starts the game and
     the launcher exits 0 about 2 s later; every reference given back.
  5. A second launcher closed while it installs an update: it exits 0 once
     the client files are whole.

usage: windows_launcher_e2e.py LAUNCHER_EXE RUNTIME_DLL GAME_EXE CLI FIXTURE_TOOL SCREEN_DIR
Runs on an X display of its own (scripts/with-xvfb), in the booted wine prefix
that WINEPREFIX names.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import launcher_e2e  # noqa: E402
from nginx import Nginx  # noqa: E402

WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run")
RUNTIME_VERSION = "120.0.2210.91"
CLIENT_STATE = r"HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# The launcher's build-time server.
SERVER_PORT = 8080
HOST_FUNCTIONS = ["drag", "minimize", "quit", "openUrl", "openLogFolder", "refresh", "play", "getFolder", "setFolder",
                  "restoreClient", "getDownloadLimit", "setDownloadLimit", "repair", "getChannel", "setChannel", "pause",
                  "resume", "chooseFolder", "checkFolder"]
NO_BUILD_INFO = "That folder has no .build.info: pick the World of Warcraft folder (the one with Wow-64.exe)."


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def windows_path(path):
    """The path as wine's drive Z: shows the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(what, cond, timeout, every=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = cond()
        if got:
            return got
        time.sleep(every)
    raise AssertionError(f"no {what} within {timeout} s")


def install_runtime(env, dll):
    """Puts the stand-in where an installed per-user runtime lives and
    records it as the runtime's updater does."""
    prefix = env["WINEPREFIX"]
    subprocess.run([WINE_RUN, "wineboot", "-i"], env=env, check=True, timeout=300,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    folder = os.path.join(prefix, "drive_c", "YarrowduneRuntime", "EdgeWebView", "Application", RUNTIME_VERSION)
    os.makedirs(os.path.join(folder, "EBWebView", "x64"), exist_ok=True)
    shutil.copy(dll, os.path.join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll"))
    value = "C:\\YarrowduneRuntime\\EdgeWebView\\Application\\" + RUNTIME_VERSION
    subprocess.run([WINE_RUN, "reg", "add", CLIENT_STATE, "/v", "EBWebView", "/t", "REG_SZ", "/d", value, "/f"],
                   env=env, check=True, timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def serve_on_launcher_port(site):
    """nginx on the launcher's port; another checkout's test on this machine
    may hold it for a while."""
    deadline = time.monotonic() + 600
    while True:
        wait_for(f"port {SERVER_PORT} (the launcher's built-in server) to be free",
                 lambda: port_free(SERVER_PORT), max(1, deadline - time.monotonic()), every=1)
        try:
            return Nginx(site, port=SERVER_PORT)
        except RuntimeError:
            check(time.monotonic() < deadline, f"nginx could not listen on port {SERVER_PORT}")


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class Launcher:
    """One Launcher.exe under wine, with the stand-in's log and script."""

    def __init__(self, t, name, client):
        self.t, self.name = t, name
        self.log_path = os.path.join(t.work, name + "-standin.log")
        self.script_path = os.path.join(t.work, name + "-script.jsonl")
        open(self.script_path, "w").close()
        folder = os.path.join(t.work, name)
        os.makedirs(folder)
        shutil.copy(t.launcher, os.path.join(folder, "Launcher.exe"))
        self.folder = folder
        env = dict(t.env, YD_STANDIN_LOG=windows_path(self.log_path), YD_STANDIN_SCRIPT=windows_path(self.script_path),
                   # Long enough that the update's first page calls come
                   # before the page has loaded and must be held.
                   YD_STANDIN_LOAD_MS="1500",
                   # Wine's own errors, for a wait that gives up.
                   WINEDEBUG="fixme-all")
        self.out = open(os.path.join(t.work, name + ".log"), "w")
        self.proc = subprocess.Popen([WINE_RUN, os.path.join(folder, "Launcher.exe"), "--dir", windows_path(client)],
                                     cwd=folder, env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.ended = None
        self.next_id = 1000

    def lines(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            return []
        return [json.loads(line) for line in text.splitlines() if line.strip()]

    def events(self, ev=None):
        return [e for e in self.lines() if ev is None or e["ev"] == ev]

    def send(self, **cmd):
        with open(self.script_path, "a") as f:
            f.write(json.dumps(cmd) + "\n")

    def wait(self, what, cond, timeout=60):
        def probe():
            if self.proc.poll() is not None and self.ended is None:
                self.ended = time.monotonic()
            lines = self.lines()
            # A broken rule fails at once, with what the stand-in saw.
            broken = [e for e in lines if e.get("violation")]
            check(not broken, f"{self.name}: while waiting for {what}, the stand-in saw: "
                              f"{json.dumps(broken[:5])}")
            check(self.proc.poll() is None, f"{self.name}: the launcher ended (code {self.proc.returncode}) "
                                            f"while waiting for {what}")
            return cond(lines)
        try:
            return wait_for(f"{self.name}: {what}", probe, timeout)
        except AssertionError as e:
            raise self.gave_up(str(e)) from None

    def gave_up(self, what):
        """The failure of a wait, with what there was to see: the display's
        windows, wine's own output of this run, the stand-in's last lines and
        a screenshot."""
        shot = self.t.shot(f"{self.name}-timeout")
        x = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=60)
        if not self.out.closed:
            self.out.flush()
        with open(self.out.name, "rb") as f:
            wine = f.read().decode("utf-8", "replace").splitlines()[-60:]
        return AssertionError("\n".join(
            [what, "the display's top-level windows (xwininfo):", x.stdout.strip() or x.stderr.strip(),
             f"wine's output of this run ({self.out.name}):"] + (wine or ["(nothing)"]) +
            ["the stand-in's last lines:"] + [json.dumps(e) for e in self.lines()[-15:]] + [f"screenshot: {shot}"]))

    def wait_event(self, ev, pred=lambda e: True, timeout=60, count=1):
        def found(lines):
            hits = [e for e in lines if e["ev"] == ev and pred(e)]
            return hits if len(hits) >= count else None
        return self.wait(f"event {ev}", found, timeout)

    def call(self, name, args=(), **extra):
        self.next_id += 1
        self.send(do="call", id=self.next_id, name=name, args=list(args), **extra)
        return self.next_id

    def answer(self, call_id, timeout=60):
        return self.wait_event("settle", lambda e: e["id"] == str(call_id), timeout)[0]

    def page_calls(self):
        return [(e["fn"], e["args"]) for e in self.events("page-call")]

    def window(self):
        before = len(self.events("window"))
        self.send(do="window")
        return self.wait_event("window", timeout=30, count=before + 1)[-1]

    def exit_code(self, timeout):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise self.gave_up(f"{self.name}: the launcher did not exit within {timeout} s") from None
        if self.ended is None:
            self.ended = time.monotonic()
        return code

    def exit_report(self):
        """The stand-in's report at the end of the process: nothing alive,
        nothing released too often, no rule broken."""
        exits = self.events("exit")
        check(len(exits) == 1, f"{self.name}: one exit report, got {len(exits)}")
        report = exits[0]
        broken = [e for e in self.lines() if e.get("violation")]
        check(report["live"] == [], f"{self.name}: objects still referenced at exit: {report['live']}")
        check(report["overReleases"] == 0 and not broken,
              f"{self.name}: the stand-in saw broken rules: {json.dumps(broken, indent=1)}")
        check(self.events("all-released"), f"{self.name}: not every object was given back")
        check(not self.events("after-close"), f"{self.name}: calls after Close: {self.events('after-close')}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def subsequence(items, wanted):
    """True when wanted appear in items in this order (others may come between)."""
    at = 0
    for item in items:
        if at < len(wanted) and wanted[at](item):
            at += 1
    return at == len(wanted)


def update_calls_in_order(calls, after=0):
    return subsequence(calls[after:], [
        lambda c: c[0] == "setBusy",
        lambda c: c == ("setStatus", ["Checking for updates..."]),
        lambda c: c[0] == "setProgress",
        lambda c: c == ("setStatus", ["Installing the update..."]),
        lambda c: c == ("setStatus", ["Ready to play"]),
        lambda c: c == ("setProgress", ["", 100]),
        lambda c: c[0] == "setReady",
    ])


class Test:
    def __init__(self, args):
        self.launcher, self.runtime, self.game, self.cli, self.fixture_tool, self.screens = args
        os.makedirs(self.screens, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="yd-wine-launcher-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.env = dict(os.environ)
        check("WINEPREFIX" in self.env, "WINEPREFIX names the test's own prefix")
        # Wine hands an http link to the host's browser through xdg-open:
        # this one records the links instead.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        self.opened = os.path.join(self.work, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened}'\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        # The same patch as the Linux launcher's end-to-end test.
        self.site = launcher_e2e.Test.publish(self)
        with open(os.path.join(self.site, "launcher", "manifest.json")) as f:
            self.build = json.load(f)["build"]

    def shot(self, name):
        time.sleep(0.3)
        path = os.path.join(self.screens, f"windows-launcher-{name}.png")
        subprocess.run(["import", "-window", "root", path], check=False, timeout=60)
        return path

    def client(self, name):
        client = os.path.join(self.work, name)
        subprocess.run([self.fixture_tool, client], check=True, capture_output=True, timeout=60)
        shutil.copy(self.game, os.path.join(client, "Wow-64_Custom.exe"))
        check(launcher_e2e.active_build(client) != self.build, "the fresh client needs the update")
        return client

    def opened_links(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def main_run(self):
        client = self.client("client-up")
        second = self.client("client-two")
        l = Launcher(self, "up", client)
        try:
            self.start_up(l, client)
            self.host_calls(l, client, second)
            self.guard(l)
            self.window_and_play(l, second)
            l.exit_report()
        finally:
            l.stop()

    def start_up(self, l, client):
        l.wait_event("navigation-completed", lambda e: e["success"], timeout=180)
        settings = {e["name"]: e["value"] for e in l.events("setting")}
        check(settings == {"AreDevToolsEnabled": False, "AreDefaultContextMenusEnabled": False,
                           "IsZoomControlEnabled": False, "AreBrowserAcceleratorKeysEnabled": False},
              f"the view's settings: {settings}")
        created = l.events("create-environment")[0]
        check(created["userDataFolder"].endswith("\\YarrowduneLauncher") and created["userDataFolder"][1] == ":",
              f"an absolute profile folder under the cache: {created['userDataFolder']}")
        document = l.events("document")[0]
        check(document["bridge"] and sorted(document["hostFunctions"]) == sorted(HOST_FUNCTIONS),
              f"the page's document has the bridge and the host functions: {document}")
        # The bridge's prelude comes first, then the functions in the page's order.
        scripts = [e["script"] for e in l.events("init-script")]
        named = [s.split('"')[1] for s in scripts if s.startswith('window["')]
        check(named == HOST_FUNCTIONS, f"host functions exposed in order: {named}")

        l.wait_event("page-call", lambda e: e["fn"] == "setReady", timeout=240)
        calls = l.page_calls()
        check(update_calls_in_order(calls), f"the update's page calls in order: {calls}")
        lost = [e for e in l.events("page-call") + l.events("settle") if e["lost"]]
        check(not lost, f"page calls made before the page had loaded were lost: {lost}")
        first_call = min(e["t"] for e in l.events("page-call"))
        loaded = l.events("navigation-completed")[0]["t"]
        check(first_call >= loaded, "no page call ran before the page had loaded")
        check(launcher_e2e.active_build(client) == self.build, "the client is on the server's build")
        l.wait_event("page-call", lambda e: e["fn"] == "setRealm" and e["args"][0].get("online") is True)
        l.wait_event("page-call", lambda e: e["fn"] == "setNews")

        # The window: borderless, 1240 x 740 at 96 DPI, centred on 1920 x 1080.
        w = l.window()
        check(w["rect"] == [340, 170, 1580, 910], f"the window's place: {w['rect']}")
        style = w["style"] & 0xFFFFFFFF
        check(style & 0x80000000 and not style & 0x00C00000, f"a popup window without caption: {hex(style)}")
        bounds = l.events("bounds")[-1]["rect"]
        check(bounds == [0, 0, 1240, 740], f"the view fills the window: {bounds}")
        self.shot("1-ready")
        print("start-up: ok")

    def host_calls(self, l, client, second):
        answer = l.answer(l.call("getFolder"))
        check(answer["ok"] and answer["value"] == windows_path(client), f"getFolder: {answer}")

        bad = l.answer(l.call("setFolder", [windows_path(os.path.join(self.work, "nowhere"))]))
        check(bad["ok"] and bad["value"] == NO_BUILD_INFO, f"setFolder without .build.info: {bad}")

        # Malformed calls: each answered with a rejection, or, without an id,
        # dropped; the one from a foreign document is never answered.
        foreign = l.call("getFolder", source="https://elsewhere.example/")
        l.send(do="message", text="not json at all")
        l.send(do="message", text=json.dumps({"name": "play", "args": []}))
        l.send(do="message", text=json.dumps({"id": 7001, "name": "nope", "args": []}))
        l.send(do="message", text=json.dumps({"id": 7002, "name": "setFolder", "args": []}))
        l.send(do="message", text=json.dumps({"id": 7003, "name": "setFolder", "args": [5]}))
        l.send(do="message", text=json.dumps({"id": 7004, "args": []}))
        l.send(do="message", value={"id": 7005, "name": "getFolder", "args": []})
        want = {
            "7001": (False, "No host function named nope."),
            "7002": (False, "setFolder takes one text argument."),
            "7003": (False, "setFolder takes one text argument."),
            "7004": (False, "A host call needs a function name."),
            "7005": (True, windows_path(client)),
        }
        for call_id, (ok, value) in want.items():
            got = l.answer(call_id)
            check((got["ok"], got.get("value")) == (ok, value), f"call {call_id}: {got}")

        # A pasted folder with spaces and quotes: saved, applied, updated.
        before = len(l.page_calls())
        done = l.answer(l.call("setFolder", [f'  "{windows_path(second)}"  ']))
        check(done["ok"] and done["value"] == "", f"setFolder: {done}")
        check(l.answer(l.call("getFolder"))["value"] == windows_path(second), "getFolder after setFolder")
        with open(os.path.join(l.folder, "launcher.json")) as f:
            saved = json.load(f)
        check(saved.get("game_folder") == windows_path(second), f"launcher.json: {saved}")
        l.wait_event("page-call", lambda e: e["fn"] == "setReady", timeout=240, count=2)
        calls = l.page_calls()
        check(update_calls_in_order(calls, before), f"the second client's update in order: {calls[before:]}")
        check(launcher_e2e.active_build(second) == self.build, "the second client is on the server's build")

        check(not [e for e in l.events("settle") if e["id"] == str(foreign)],
              "the call from a foreign document was answered")
        print("host calls: ok")

    def guard(self, l):
        l.send(do="navigate", uri="https://elsewhere.example/", why="link")
        l.send(do="navigate", uri="file:///C:/dropped.html", why="drop")
        l.send(do="newWindow", uri="https://realm.example/news?a=1&b=2")
        l.send(do="newWindow", uri="file:///C:/Windows/System32/calc.exe")
        l.send(do="key", vk=0x74)  # F5
        l.send(do="key", vk=ord("R"), control=True)
        keys = l.wait_event("key", count=2)
        starts = l.wait_event("navigation-starting", count=3)
        check([s["cancelled"] for s in starts] == [False, True, True], f"navigations: {starts}")
        check(all(k["handled"] and not k["browserActs"] for k in keys), f"reload keys: {keys}")
        windows = l.events("new-window")
        check(len(windows) == 2 and all(w["handled"] for w in windows), f"new windows: {windows}")
        check(not l.events("page-replaced") and not l.events("popup-opened"), "the page stayed the launcher's")
        wait_for("the web link opened in the browser", lambda: self.opened_links(), 60)
        time.sleep(1)
        check(self.opened_links() == ["https://realm.example/news?a=1&b=2"], f"opened: {self.opened_links()}")
        print("guard: ok")

    def window_and_play(self, l, client):
        check(l.answer(l.call("minimize"))["value"] is None, "minimize answers null")
        l.wait_event("visible", lambda e: e["value"] is False)
        check(l.window()["minimized"], "the window is minimised")
        shown = len([e for e in l.events("visible") if e["value"]])
        l.send(do="restore")
        l.wait_event("visible", lambda e: e["value"] is True, count=shown + 1)
        check(not l.window()["minimized"], "the window is back")

        # Moved to a monitor at 150 %: the system's suggested size is taken.
        l.send(do="dpi", dpi=144)
        dpi = l.wait_event("dpi")[0]
        check(dpi["window"] == dpi["suggested"] == [340, 170, 340 + 1860, 170 + 1110], f"DPI change: {dpi}")
        l.wait_event("bounds", lambda e: e["rect"] == [0, 0, 1860, 1110])
        self.shot("2-dpi-150")
        l.send(do="dpi", dpi=96)
        l.wait_event("bounds", lambda e: e["rect"] == [0, 0, 1240, 740], count=2)

        played = os.path.join(client, "played.txt")
        check(not os.path.exists(played), "the game has not run yet")
        clicked = time.monotonic()
        check(l.answer(l.call("play"))["value"] is None, "play answers null")
        l.wait_event("page-call", lambda e: e["args"] == ["Starting the game..."])
        wait_for("the game to start", lambda: os.path.exists(played), 60, every=0.02)
        started = time.monotonic()
        self.shot("3-starting-game")
        code = l.exit_code(timeout=60)
        check(code == 0, f"the launcher exited with code {code}")
        check(l.ended - clicked >= 2, f"the launcher exited {l.ended - clicked:.2f} s after Play")
        with open(played, encoding="utf-16-le") as f:
            lines = f.read().splitlines()
        check(lines == [windows_path(client), "0"], f"the game ran in the client folder without arguments: {lines}")
        print(f"play: the launcher exited {l.ended - started:.2f} s after the game started")

    def close_while_installing(self):
        client = self.client("client-close")
        l = Launcher(self, "close", client)
        try:
            l.wait_event("page-call", lambda e: e["args"] == ["Installing the update..."], timeout=240)
            l.send(do="close")
            asked = time.monotonic()
            code = l.exit_code(timeout=120)
            check(code == 0, f"closed while installing: exit code {code}")
            l.exit_report()
            # Whole either way: on the new build when the install had begun,
            # else untouched; never a mixture.
            verify = subprocess.run([self.cli, "verify", "--dir", client], capture_output=True, text=True, timeout=300)
            check(verify.returncode == 0, f"the client verifies after the close: {verify.stdout}{verify.stderr}")
            switched = launcher_e2e.active_build(client) == self.build
            print(f"close while installing: exit 0 after {l.ended - asked:.2f} s, "
                  f"client {'switched whole' if switched else 'untouched'}")
        finally:
            l.stop()


def main():
    t = Test(sys.argv[1:7])
    begun = time.monotonic()
    failed = False
    try:
        install_runtime(t.env, t.runtime)
        with serve_on_launcher_port(t.site):
            t.main_run()
            t.close_while_installing()
        shutil.rmtree(t.work)  # kept after a failure, for its logs
        print(f"Windows launcher end to end: passed in {time.monotonic() - begun:.1f} s")
    except AssertionError as e:
        print(f"FAIL {e}\n(logs in {t.work})")
        failed = True
    finally:
        # The prefix's server must end before the display it uses does.
        subprocess.run(["wineserver", "-w"], env=t.env, check=False)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
