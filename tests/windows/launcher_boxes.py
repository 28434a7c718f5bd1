#!/usr/bin/env python3
"""The launcher's message boxes under wine, on a real X display (Xvfb).

Runs the Windows Launcher.exe as a player would: the restore command line on
a client folder, and a plain start where no WebView2 Runtime exists (wine has
none). For each it waits for the box, reads it through the window API
(read_box.exe), saves a screenshot, presses Return as the player would, and
checks the exit code and what the launcher did.

usage: launcher_boxes.py LAUNCHER_EXE READ_BOX_EXE ECHO_ARGS_EXE MAKE_CLIENT_FIXTURE SCREENSHOT_DIR
Runs on an X display of its own (scripts/with-xvfb), in the booted wine
prefix that WINEPREFIX names.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run")
RESTORED = "Original client restored. Start Wow-64_Patched.exe as before."
NO_RUNTIME = ("This launcher needs the Microsoft Edge WebView2 Runtime (Windows 10/11 normally have it).\n\n"
              "The download page opens now: install it, then start the launcher again.")
DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/consumer/"


def windows_path(path):
    """The path as wine's drive Z: shows the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def tail(path, lines=60):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError as e:
        return f"({e})"
    return "\n".join(text.splitlines()[-lines:]) or "(nothing)"


def gave_up(name, what, shots, logs, windows=None):
    """The failure of a wait, with what there was to see: the display's
    windows as X and as wine list them, wine's own output of the run, and a
    screenshot of the display."""
    shot = os.path.join(shots, f"{name}-gave-up.png")
    subprocess.run(["import", "-window", "root", shot], check=False, timeout=60)
    x = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=60)
    report = [f"{name}: {what}", "the display's top-level windows (xwininfo):", x.stdout.strip() or x.stderr.strip()]
    if windows is not None:
        report += ["wine's top-level windows (EnumWindows):"] + [json.dumps(w) for w in windows]
    for label, path in logs:
        report += [f"wine's output of {label} ({path}):", tail(path)]
    report.append(f"screenshot: {shot}")
    return AssertionError("\n".join(report))


def run_with_box(name, args, cwd, env, shots, while_shown=lambda: None):
    """Starts Launcher.exe, reads its box, screenshots it, calls while_shown,
    presses Return; returns (box, exit code)."""
    # Wine's own errors are kept in files beside the screenshots, for a run
    # that fails. No pipes to wine: servers it starts would hold them open.
    env = dict(env, WINEDEBUG="fixme-all")
    launcher_log = os.path.join(shots, f"{name}-launcher.log")
    reader_log = os.path.join(shots, f"{name}-read_box.log")
    logs = [("the launcher", launcher_log), ("read_box", reader_log)]
    with open(launcher_log, "wb") as out:
        launcher = subprocess.Popen([WINE_RUN] + args, cwd=cwd, env=env, stdout=out, stderr=out)
    try:
        box_file = os.path.join(cwd, "box.json")
        with open(reader_log, "wb") as out:
            box = subprocess.run([WINE_RUN, READ_BOX, windows_path(box_file), "90"], env=env, timeout=120,
                                 stdout=out, stderr=out)
        if box.returncode != 0:
            try:
                windows = json.loads(read(box_file).decode("utf-8"))["windows"]
            except (OSError, ValueError, KeyError):
                windows = None
            raise gave_up(name, f"no message box appeared (read_box exit {box.returncode})", shots, logs, windows)
        seen = json.loads(read(box_file).decode("utf-8"))
        os.remove(box_file)
        subprocess.run(["import", "-window", "root", os.path.join(shots, f"{name}.png")], check=False, timeout=60)
        while_shown()
        # The box takes the keyboard focus once it is mapped; press until it goes.
        deadline = time.monotonic() + 60
        while launcher.poll() is None:
            if time.monotonic() > deadline:
                raise gave_up(name, "Return did not dismiss the box", shots, logs)
            subprocess.run(["xdotool", "key", "Return"], check=False)
            try:
                launcher.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        return seen, launcher.returncode
    finally:
        if launcher.poll() is None:
            launcher.kill()
            launcher.wait()


def expect(name, what, got, want):
    if got != want:
        raise AssertionError(f"{name}: {what} is {got!r}, wanted {want!r}")


def expect_box(name, seen, text):
    expect(name, "the box's text", seen["text"], text)
    expect(name, "the caption", seen["caption"], "Yarrowdune")
    expect(name, "the buttons", seen["buttons"], ["OK"])
    expect(name, "the warning icon", seen["icon"], True)


def restore_cases(work, env, shots):
    client = os.path.join(work, "game client")
    subprocess.run([MAKE_FIXTURE, client], check=True, stdout=subprocess.DEVNULL)
    build_info = os.path.join(client, ".build.info")
    shmem = os.path.join(client, "Data", "data", "shmem")
    original = {p: read(p) for p in (build_info, shmem)}
    updated = {p: data + b"changed by an update" for p, data in original.items()}
    win_client = windows_path(client)

    # (name, which files have a backup, through --dir or the settings file,
    #  the text, the exit code, the client files afterwards)
    cases = [
        ("restore_without_backup", [], "dir",
         f"no backup of {win_client}\\.build.info (the launcher never changed this client)", 1, updated),
        ("restore_without_shmem_backup", [build_info], "settings",
         f"no backup of {win_client}\\Data\\data\\shmem (the launcher never changed this client)", 1,
         {build_info: original[build_info], shmem: updated[shmem]}),
        # A saved folder with a NUL: the failure names it, and a text with a
        # NUL has no form the box can show, so the box is empty.
        ("restore_text_with_nul", [], "settings with a NUL", "", 1, updated),
        ("restore", [build_info, shmem], "dir", RESTORED, 0, original),
    ]
    for name, backed_up, how, text, code, after in cases:
        folder = os.path.join(work, name)
        os.makedirs(folder)
        shutil.copy(LAUNCHER, os.path.join(folder, "Launcher.exe"))
        for p in (build_info, shmem):
            backup = p + ".launcher-backup"
            if os.path.exists(backup):
                os.remove(backup)
            if p in backed_up:
                write(backup, original[p])
            write(p, updated[p])
        if how == "dir":
            args = [os.path.join(folder, "Launcher.exe"), "--dir", win_client, "restore"]
        else:
            saved = win_client + ("\0elsewhere" if how == "settings with a NUL" else "")
            write(os.path.join(folder, "launcher.json"), json.dumps({"game_folder": saved}).encode())
            args = [os.path.join(folder, "Launcher.exe"), "restore"]
        seen, got = run_with_box(name, args, folder, env, shots)
        expect_box(name, seen, text)
        expect(name, "the exit code", got, code)
        for p, want in after.items():
            expect(name, os.path.relpath(p, client), read(p), want)
        for p in backed_up:
            expect(name, "the kept backup of " + os.path.basename(p), read(p + ".launcher-backup"), original[p])
        print(f"ok {name}")


def no_runtime_case(work, env, shots):
    name = "no_webview_runtime"
    folder = os.path.join(work, name)
    os.makedirs(folder)
    shutil.copy(LAUNCHER, os.path.join(folder, "Launcher.exe"))
    # A rundll32 in the launcher's own folder, which is also the working
    # directory, must not be the one that opens the link. As echo_args it
    # would write a file named by its first argument.
    shutil.copy(ECHO_ARGS, os.path.join(folder, "rundll32.exe"))
    before = sorted(os.listdir(folder))
    # Wine hands an http link to the host's browser through xdg-open: this
    # one records the link instead.
    bin_dir = os.path.join(work, "bin")
    opened = os.path.join(work, "opened.txt")
    os.makedirs(bin_dir)
    xdg_open = os.path.join(bin_dir, "xdg-open")
    write(xdg_open, f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{opened}.tmp' && mv '{opened}.tmp' '{opened}'\n".encode())
    os.chmod(xdg_open, 0o755)
    env = dict(env, PATH=bin_dir + os.pathsep + env["PATH"])

    def not_yet_opened():
        # The page opens once the player has read the box, not behind it.
        expect(name, "a link opened while the box shows", os.path.exists(opened), False)

    seen, got = run_with_box(name, [os.path.join(folder, "Launcher.exe")], folder, env, shots, not_yet_opened)
    expect_box(name, seen, NO_RUNTIME)
    expect(name, "the exit code", got, 0)
    deadline = time.monotonic() + 60
    while not os.path.exists(opened):
        if time.monotonic() > deadline:
            raise AssertionError(f"{name}: the download page was never handed to the browser")
        time.sleep(0.2)
    expect(name, "the link the browser got", read(opened).decode(), DOWNLOAD_PAGE + "\n")
    expect(name, "the launcher's folder", sorted(os.listdir(folder)), before)
    print(f"ok {name}")


def main():
    global LAUNCHER, READ_BOX, ECHO_ARGS, MAKE_FIXTURE
    LAUNCHER, READ_BOX, ECHO_ARGS, MAKE_FIXTURE, shots = sys.argv[1:6]
    os.makedirs(shots, exist_ok=True)
    env = dict(os.environ)
    if "WINEPREFIX" not in env:
        sys.exit("launcher_boxes.py: WINEPREFIX must name a booted prefix (scripts/wine-prefix)")
    failed = False
    try:
        with tempfile.TemporaryDirectory(prefix="yd-boxes-") as work:
            restore_cases(work, env, shots)
            no_runtime_case(work, env, shots)
    except AssertionError as e:
        print(f"FAIL {e}")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
