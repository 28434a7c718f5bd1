#!/usr/bin/env python3
"""End to end with the real Linux launcher in a window under Xvfb, against
nginx on loopback, driven as a player drives it: clicks with xdotool at the
controls' places, the page's state read through the page (launcher_e2e writes
what the page shows to a report file), screenshots saved for a person.

  1. The update runs to "Ready to play"; news and realm status show; after
     the server's news and status change, the refresh button shows the new
     ones; Repair in the settings dialog fetches a damaged blob again; Play
     starts the game executable in the game folder without arguments, and the
     launcher exits with code 0 about 2 seconds later.
  2. On that client, with the server down: the page keeps the error line and
     offers Play, which starts the game without the server.
  3. With the server down the page shows the error and Retry on a client that
     was never updated; once the server is up, Retry updates to "Ready to
     play"; the close button ends the launcher with code 0.
  4. Started outside a game folder, the error offers Choose folder; Browse
     in the settings opens GTK's folder chooser, a folder picked with the
     keyboard fills the field, and Save saves it and updates it.

usage: launcher_e2e.py LAUNCHER CLI FIXTURE_TOOL SCREEN_DIR PICKER_SCREEN_DIR  (needs DISPLAY)
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from nginx import Nginx, free_port  # noqa: E402

NEWS = [
    {"date": "16 December", "title": "Winter Veil comes to Yarrowdune",
     "body": [{"value": "Greatfather Winter waits in every capital. See the [guide](https://example.test/veil)."}]},
    {"date": "9 December", "title": "Patch notes: class balance", "body": [{"value": "Tuning."}]},
    {"date": "2 December", "title": "Arena season ends", "body": [{"value": "Rewards soon."}]},
    {"date": "25 November", "title": "Realm maintenance", "body": [{"value": "Two hours."}]},
    {"date": "18 November", "title": "Welcome, adventurers", "body": [{"value": "Hello."}]},
]
STATUS = {"online": True, "text": "Realm online", "players": 1342}
NEWS_LATER = [
    {"date": "23 December", "title": "Feast of Winter Veil extended", "body": [{"value": "Until **6 January**."}]},
    {"date": "20 December", "title": "New mount in the shop", "body": [{"value": "A sand strider."}]},
]
STATUS_LATER = {"online": False, "text": "Maintenance until 18:00"}


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def write_json(path, value):
    with open(path, "w") as f:
        json.dump(value, f)


class Screen:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))

    def shot(self, name):
        # The page reports a change before the web process has painted it.
        time.sleep(0.3)
        path = os.path.join(self.folder, name + ".png")
        subprocess.run(["/usr/bin/import", "-window", "root", path], check=True, timeout=30)
        return path


class Launcher:
    """One launcher process on a client folder, with its page report."""

    def __init__(self, exe, client, server, key, work, name, screen):
        self.name, self.screen = name, screen
        self.report_path = os.path.join(work, name + "-report.json")
        self.out = open(os.path.join(work, name + ".log"), "w")
        env = dict(os.environ, YD_E2E_SERVER=server, YD_E2E_KEY=key, YD_E2E_REPORT=self.report_path)
        self.proc = subprocess.Popen([exe, "--dir", client], env=env, stdout=self.out, stderr=subprocess.STDOUT)
        self.last = None
        # When the process ended, taken as it ends and not when the test asks.
        self.ended = None
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        self.proc.wait()
        self.ended = time.monotonic()

    def page(self):
        try:
            with open(self.report_path) as f:
                self.last = json.load(f)
        except (OSError, ValueError):
            pass
        return self.last

    def wait(self, what, cond, timeout=30):
        """Waits until cond(page) holds; returns the page."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            check(self.proc.poll() is None, f"{self.name}: the launcher ended (code {self.proc.returncode}) "
                                            f"while waiting for {what}; page: {self.last}")
            p = self.page()
            if p is not None and cond(p):
                return p
            time.sleep(0.1)
        self.screen.shot(f"{self.name}-timeout")
        raise AssertionError(f"{self.name}: no {what} within {timeout} s; page: {json.dumps(self.last, indent=1)}")

    def window_origin(self):
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Yarrowdune$"],
                             capture_output=True, text=True, timeout=10).stdout.split()
        check(len(ids) == 1, f"one launcher window, found {ids}")
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]],
                                  capture_output=True, text=True, check=True, timeout=10).stdout
        g = dict(line.split("=", 1) for line in geometry.split())
        return int(g["X"]), int(g["Y"])

    def click(self, rect):
        """A left click in the middle of a page element's rectangle."""
        x0, y0 = self.window_origin()
        scale = self.last.get("scale") or 1
        x = x0 + round((rect["x"] + rect["width"] / 2) * scale)
        y = y0 + round((rect["y"] + rect["height"] / 2) * scale)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True, timeout=10)

    def exit_code(self, timeout):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name}: the launcher did not exit within {timeout} s")
        while self.ended is None:
            time.sleep(0.01)
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def ready(p):
    return (p["state"] == "ready" and p["status"] == "Ready to play" and p["play"]["label"] == "Play"
            and not p["play"]["disabled"])


def shows_news(p, items):
    # Cards: the second to the fifth item, repeated when there are fewer.
    rest = [i["title"] for i in items[1:]] or [items[0]["title"]]
    return p["heroTitle"] == items[0]["title"] and p["cards"] == [rest[i % len(rest)] for i in range(4)]


def active_build(client):
    with open(os.path.join(client, ".build.info"), encoding="latin-1") as f:
        lines = f.read().splitlines()
    head = [h.split("!")[0] for h in lines[0].split("|")]
    for row in lines[1:]:
        fields = row.split("|")
        if len(fields) == len(head) and fields[head.index("Active")] == "1":
            return fields[head.index("Build Key")]
    return None


class Test:
    def __init__(self, launcher, cli, fixture_tool, screens):
        self.launcher, self.cli, self.fixture_tool = launcher, cli, fixture_tool
        self.screen = Screen(screens)
        self.work = tempfile.mkdtemp(prefix="yd-launcher-e2e-")
        os.chmod(self.work, 0o755)  # nginx's workers read it as another user
        self.site = self.publish()
        with open(os.path.join(self.site, "launcher", "manifest.json")) as f:
            self.build = json.load(f)["build"]

    def publish(self):
        src = os.path.join(self.work, "patch")
        os.makedirs(src)
        blobs = {"art.bin": os.urandom(200_000), "interface.txt": b"Yarrowdune interface text\n" * 20_000}
        with open(os.path.join(src, "build.config"), "w") as f:
            f.write("# Yarrowdune test build\nroot = 0123\n")
        # The realm signs its manifests; the launcher gets the public key.
        key_file = os.path.join(self.work, "realm.key")
        self.key = subprocess.run([self.cli, "keygen", "--out", key_file], check=True, capture_output=True,
                                  timeout=60).stdout.decode().strip()
        with open(os.path.join(src, "Wow-64_Custom.exe"), "wb") as f:
            f.write(b"MZ stand-in, never downloaded in test mode")
        args = [self.cli, "publish", "--out", os.path.join(self.work, "site"), "--sign", key_file,
                "--exe", os.path.join(src, "Wow-64_Custom.exe"),
                "--build-config", os.path.join(src, "build.config")]
        for name, data in blobs.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
            args += ["--blob", os.path.join(src, name)]
        subprocess.run(args, check=True, capture_output=True, timeout=60)
        site = os.path.join(self.work, "site")
        write_json(os.path.join(site, "launcher", "news.json"), NEWS)
        write_json(os.path.join(site, "launcher", "status.json"), STATUS)
        return site

    def client(self, name):
        """A fixture client with a stand-in game executable that notes where
        and with what it was started."""
        client = os.path.join(self.work, name)
        subprocess.run([self.fixture_tool, client], check=True, capture_output=True, timeout=60)
        marker = os.path.join(self.work, name + "-played.txt")
        exe = os.path.join(client, "Wow-64_Custom.exe")
        with open(exe, "w") as f:
            f.write(f'#!/bin/sh\n{{ pwd; echo "$#"; for a in "$@"; do echo "$a"; done; }} > "{marker}.tmp"\n'
                    f'mv "{marker}.tmp" "{marker}"\n')
        os.chmod(exe, 0o755)
        check(active_build(client) != self.build, "the fresh client needs the update")
        return client, marker

    def start(self, client, server, name):
        return Launcher(self.launcher, client, server, self.key, self.work, name, self.screen)

    def update_refresh_and_play(self):
        client, marker = self.client("client-up")
        with Nginx(self.site) as nginx:
            l = self.start(client, nginx.url, "up")
            try:
                p = l.wait('"Ready to play"', ready)
                check(any(s["state"] == "busy" and s["status"] == "Checking for updates..." for s in p["seen"]),
                      f"the page showed the check: {p['seen']}")
                check("ok" in p["statusClass"].split(), f"status line in the success colour: {p['statusClass']}")
                check(active_build(client) == self.build, "the client is on the server's build")
                p = l.wait("news and realm status",
                           lambda p: shows_news(p, NEWS) and p["realm"] == "Realm online · 1342 players")
                check(p["dot"] == "dot on", f"realm dot online: {p['dot']}")
                check(p["heroKicker"] == "Latest update · 16 December", p["heroKicker"])
                check(p["heroText"] == "Greatfather Winter waits in every capital. See the guide.", p["heroText"])
                l.wait("the progress row hidden after the update", lambda p: p["barHidden"], timeout=5)
                self.screen.shot("1-ready")

                # The server's news and status change; the refresh button shows them.
                write_json(os.path.join(self.site, "launcher", "news.json"), NEWS_LATER)
                write_json(os.path.join(self.site, "launcher", "status.json"), STATUS_LATER)
                seen_before = len(p["seen"])
                l.click(p["refresh"])
                p = l.wait("the new news and realm status",
                           lambda p: shows_news(p, NEWS_LATER) and p["realm"] == "Maintenance until 18:00"
                           and p["dot"] == "dot off" and ready(p))
                check(any(s["state"] == "busy" for s in p["seen"][seen_before:]),
                      f"the refresh ran the update check again: {p['seen'][seen_before:]}")
                l.wait("the progress row hidden", lambda p: p["barHidden"], timeout=5)
                self.screen.shot("2-news-refreshed")

                # Repair from the settings dialog: a damaged blob in the
                # launcher's archive is found and fetched again.
                self.damage_written_archive(client)
                seen_before = len(p["seen"])
                l.click(p["settingsButton"])
                p = l.wait("the settings dialog with Repair", lambda p: p["repair"]["open"]
                           and not p["repair"]["disabled"], timeout=10)
                time.sleep(1)  # the dialog's first paint may trail the report on a busy machine
                self.screen.shot("3-settings-repair")
                l.click(p["repair"]["rect"])
                # A repair ends by saying what it checked and fetched.
                p = l.wait("the repair's count", lambda p: p["state"] == "ready" and not p["play"]["disabled"]
                           and p["status"].startswith("checked ") and len(p["seen"]) > seen_before + 1, timeout=60)
                check(", fetched 1 " in p["status"], f"the damaged blob was fetched again: {p['status']}")
                check(any(s["state"] == "busy" and s["status"].startswith("Downloading ")
                          for s in p["seen"][seen_before:]), f"the repair fetched again: {p['seen'][seen_before:]}")
                check(not p["repair"]["open"], "the dialog closed for the repair")
                verify = subprocess.run([self.cli, "verify", "--dir", client, "--deep", "all"], capture_output=True)
                check(verify.returncode == 0, "verify after the repair: " + verify.stdout.decode()[-2000:])
                l.wait("the progress row hidden", lambda p: p["barHidden"], timeout=5)

                # Play: the game starts in its folder, the launcher ends 2 s later.
                check(not os.path.exists(marker), "the game has not run yet")
                clicked = time.monotonic()
                l.click(p["play"]["rect"])
                deadline = clicked + 10
                while not os.path.exists(marker) and time.monotonic() < deadline:
                    time.sleep(0.02)
                started = time.monotonic()
                check(os.path.exists(marker), "Play started the game executable")
                p = l.wait("the starting status", lambda p: p["status"] == "Starting the game...", timeout=2)
                check(p["play"]["disabled"], "Play is disabled once pressed")
                self.screen.shot("3-starting-game")
                code = l.exit_code(timeout=10)
                check(code == 0, f"the launcher exited with code {code}")
                # At least the 2 s wait after the click, and not much more once the game ran.
                check(l.ended - clicked >= 2, f"the launcher exited {l.ended - clicked:.2f} s after the click")
                waited = l.ended - started
                check(waited <= 5, f"the launcher exited {waited:.2f} s after the game started")
                with open(marker) as f:
                    lines = f.read().splitlines()
                check(lines == [os.path.realpath(client), "0"],
                      f"the game ran in the client folder without arguments: {lines}")
                print(f"up: the launcher exited {waited:.2f} s after the game started")
                self.played = client, marker
            finally:
                l.stop()

    def damage_written_archive(self, client):
        """Flips the last byte of the archive the update wrote (the end of
        its last blob)."""
        data = os.path.join(client, "Data", "data")
        with open(os.path.join(data, "launcher-files.txt")) as f:
            archive = next(n for n in f.read().split() if n.startswith("data."))
        with open(os.path.join(data, archive), "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last[0] ^ 0xFF]))

    def play_offline(self):
        client, marker = self.played
        os.remove(marker)
        # The window with --dir runs in test mode, which leaves the executable
        # alone and so vouches for none; a check outside test mode, which
        # compared it with the manifest, would have recorded it.
        checked = os.path.join(client, ".launcher-checked")
        with open(checked) as f:
            record = json.load(f)
        check(record["exe_md5"] == "", f"test mode vouched for an executable it never checked: {record}")
        with open(os.path.join(client, "Wow-64_Custom.exe"), "rb") as f:
            record["exe_md5"] = hashlib.md5(f.read()).hexdigest()
        with open(checked, "w") as f:
            json.dump(record, f)
        l = self.start(client, f"http://127.0.0.1:{free_port()}", "offline")
        try:
            p = l.wait("the error with Play", lambda p: p["state"] == "offline", timeout=60)
            check(p["status"].startswith("cannot download /launcher/manifest.signed: ")
                  and p["status"].endswith("(is the server up?)"), f"the error line stays: {p['status']}")
            check("err" in p["statusClass"].split(), f"status line in the error style: {p['statusClass']}")
            check(p["play"]["label"] == "Play" and not p["play"]["disabled"], f"Play offered: {p['play']}")
            self.screen.shot("4-play-offline")
            l.click(p["play"]["rect"])
            deadline = time.monotonic() + 10
            while not os.path.exists(marker) and time.monotonic() < deadline:
                time.sleep(0.02)
            check(os.path.exists(marker), "Play started the game without the server")
            code = l.exit_code(timeout=10)
            check(code == 0, f"the launcher exited with code {code}")
        finally:
            l.stop()

    def server_down_then_retry(self):
        client, _ = self.client("client-down")
        port = free_port()
        l = self.start(client, f"http://127.0.0.1:{port}", "down")
        try:
            p = l.wait("the error with Retry", lambda p: p["state"] == "error", timeout=60)
            check(p["status"].startswith("cannot download /launcher/manifest.signed: ")
                  and p["status"].endswith("(is the server up?)"), f"error text: {p['status']}")
            check("err" in p["statusClass"].split(), f"status line in the error style: {p['statusClass']}")
            check(p["play"]["label"] == "Retry" and not p["play"]["disabled"], f"Retry offered: {p['play']}")
            check(p["barHidden"], "no progress row with the error")
            p = l.wait("the fallback realm status", lambda p: p["realm"] == "Realm offline")
            check(p["dot"] == "dot off", p["dot"])
            check(p["cards"] == [] and p["heroTitle"] == "Welcome to Yarrowdune", "no news without a server")
            self.screen.shot("5-server-down")

            with Nginx(self.site, port=port):
                l.click(p["play"]["rect"])
                p = l.wait('"Ready to play" after Retry', ready)
                check(active_build(client) == self.build, "the client is on the server's build")
                p = l.wait("news and realm status after Retry",
                           lambda p: shows_news(p, NEWS) and p["realm"] == "Realm online · 1342 players")
                l.wait("the progress row hidden", lambda p: p["barHidden"], timeout=5)
                self.screen.shot("6-retry-ready")
                l.click(p["close"])
                code = l.exit_code(timeout=10)
                check(code == 0, f"the close button ended the launcher with code {code}")
        finally:
            l.stop()

    def choose_folder(self):
        """Started outside a game folder: the error offers Choose folder; the
        settings' Browse opens GTK's folder chooser, a folder is picked with
        the keyboard alone, and Save saves it and updates it."""
        # A copy of the launcher of its own, since the setting is saved beside it.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        exe = os.path.join(bin_dir, os.path.basename(self.launcher))
        shutil.copy2(self.launcher, exe)
        client, _ = self.client("client-chosen")
        elsewhere = os.path.join(self.work, "not-a-game")
        os.makedirs(elsewhere)
        with Nginx(self.site) as nginx:
            l = Launcher(exe, elsewhere, nginx.url, self.key, self.work, "chosen", self.screen)
            try:
                p = l.wait("the folder error", lambda p: p["state"] == "error" and p["chooseFolder"], timeout=60)
                check(p["status"] == "no .build.info here: put Launcher.exe in the World of Warcraft folder",
                      p["status"])
                check(p["play"]["label"] == "Retry", f"Retry beside it: {p['play']}")
                self.screen.shot("7-no-game-choose-folder")

                l.click(p["settingsButton"])
                p = l.wait("the settings dialog", lambda p: p["repair"]["open"], timeout=10)
                check(p["folder"]["value"] == elsewhere, f"the field shows the current folder: {p['folder']}")
                time.sleep(1)
                self.screen.shot("8-settings-browse")
                l.click(p["folder"]["browse"])
                picker = self.wait_window("Choose the World of Warcraft folder")
                time.sleep(1)  # the chooser lists its folder after it maps
                self.screen.shot("9-folder-chooser")
                # The keyboard alone: the location field, the folder's path,
                # and Select by its access key: the first opens the folder
                # typed (the field completes it to "client-chosen/"), the
                # second chooses the folder open.
                self.keys(picker, ["ctrl+l"])
                subprocess.run(["xdotool", "type", "--delay", "20", client], check=True, timeout=60)
                time.sleep(1)
                self.screen.shot("10-folder-typed")
                self.keys(picker, ["alt+s"])
                time.sleep(1.5)
                if self.has_window("Choose the World of Warcraft folder"):
                    self.keys(picker, ["alt+s"])
                p = l.wait("the folder chosen in the field", lambda p: p["folder"]["value"] == client, timeout=20)
                check(p["folder"]["message"] == "", f"the folder checked as Save checks it: {p['folder']}")
                check(p["repair"]["open"], "the dialog stays open until Save")
                check(not os.path.exists(os.path.join(bin_dir, "launcher.json")), "nothing saved before Save")
                time.sleep(0.5)
                self.screen.shot("11-settings-folder-chosen")

                l.click(p["folder"]["save"])
                p = l.wait('"Ready to play" on the folder chosen', ready, timeout=60)
                check(not p["repair"]["open"], "Save closed the dialog")
                check(active_build(client) == self.build, "the chosen client is on the server's build")
                with open(os.path.join(bin_dir, "launcher.json")) as f:
                    saved = json.load(f)
                check(saved.get("game_folder") == client, f"the folder saved: {saved}")
                self.screen.shot("12-chosen-folder-ready")
            finally:
                l.stop()

    def has_window(self, name):
        return bool(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"],
                                   capture_output=True, text=True, timeout=10).stdout.split())

    def wait_window(self, name, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"],
                                 capture_output=True, text=True, timeout=10).stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        self.screen.shot("no-folder-chooser")
        raise AssertionError(f"no window {name!r} within {timeout} s")

    def keys(self, window, keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers"] + keys, check=True, timeout=10)


def main():
    launcher, cli, fixture_tool, screens, picker_screens = sys.argv[1:6]
    t = Test(launcher, cli, fixture_tool, screens)
    begun = time.monotonic()
    # Each launcher run puts its news and status back as the test publishes them.
    t.update_refresh_and_play()
    t.play_offline()
    write_json(os.path.join(t.site, "launcher", "news.json"), NEWS)
    write_json(os.path.join(t.site, "launcher", "status.json"), STATUS)
    t.server_down_then_retry()
    t.screen = Screen(picker_screens)
    t.choose_folder()
    shutil.rmtree(t.work)  # kept after a failure, for its logs and reports
    print(f"launcher end to end: passed in {time.monotonic() - begun:.1f} s; screenshots in {screens}")


if __name__ == "__main__":
    main()
