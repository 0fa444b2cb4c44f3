#!/usr/bin/env python3
"""The launcher's main job against the development platform server on loopback.

Builds a demo game (versions 1.0.0, 2.0.0 and 3.0.0 with the game stand-in inside), starts the development
server with it, prepares a launcher folder (a copy of bin/ with a demo deployment file and "host.ha" naming
the development server) and an isolated home, and starts the real launcher.

    launcher_demo.py --build DIR                 a user drives the window; Enter in the terminal publishes
                                                 the next game version; the demo ends with the launcher
    launcher_demo.py --build DIR --walk --shots DIR
                                                 walks the main road with real pointer clicks and key presses
                                                 (xdotool) and a screenshot per step, a pause and resume in the
                                                 install, a pre-download installed from its package and then
                                                 located, and a start without the platform among them; exits
                                                 non-zero on the first step whose screen is not what a user
                                                 should see

The walk reads the page's visible state through web/dev/probe.js, which it adds to its own copy of the page
only; the probe reports to the development server, and nothing of it ships.
"""
import argparse
import json
import select
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

SRC = pathlib.Path(__file__).resolve().parent.parent
VERSIONS = ["1.0.0", "2.0.0", "3.0.0"]
# The launcher finds and ends game clients by name among all of the user's processes: a name of this run's
# own keeps it from taking another run's game (a test suite beside it, say) for its own.
GAME_PROCESS = f"OstralinGame-{os.getpid()}"
# The stand-in game ends by itself after this long, so a walk needs no window manager to close it; the
# page calls a game running once it has been up for 8 s.
GAME_SECONDS = 10
PAK = "Ostralin/Content/Paks/base.pak"
WINDOW_NAME = "^Ostralin$"
# The demo deployment: every endpoint on the development server; keys are the development server's.
SIGN_KEY = "k1m2n3b4v5c6x7z8a9s0"
LIST_KEY = "l1k2j3h4g5f6d7s8a9p0"
SWAP_PAIRS = [[2, 45], [7, 30], [12, 51], [19, 40]]
STEP_TIMEOUT_S = 120
EXIT_NO_WINDOW = 2  # the launcher's exit code when it cannot show its window
# How long the screen may lag behind the page's state before that counts as a failure.
PAINT_TIMEOUT_S = 60


class WalkFailed(Exception):
    pass


def log(text):
    print(text, flush=True)


# ---- the demo game and the development server ---------------------------------------------------------

def make_versions(work, build):
    """Three versions of a small game under work/cdn as the CDN serves them; the stand-in is the client."""
    game_bin = build / "standins" / "standin_game"
    cdn = work / "cdn"
    previous = None
    for number, version in enumerate(VERSIONS):
        folder = work / "versions" / version
        if previous:
            shutil.copytree(previous, folder, symlinks=True)
        else:
            (folder / PAK).parent.mkdir(parents=True)
            shutil.copy(game_bin, folder / GAME_PROCESS)
            (folder / PAK).write_bytes(os.urandom(4 << 20))
        with open(folder / PAK, "r+b") as pak:  # each version changes part of the big file: a binary diff
            pak.seek(number << 20)
            pak.write(os.urandom(2000))
        (folder / "game_version.txt").write_text(version + "\n")
        (folder / "Ostralin" / f"patch_{number}.pak").write_bytes(os.urandom(200_000))
        cmd = [sys.executable, str(SRC / "tools/fixturegen/fixturegen.py"), "--src", str(folder), "--out", str(cdn),
               "--version", version]
        if previous:
            cmd += ["--old-src", str(previous), "--old-version", previous.name, "--hdiffz", str(build / "bin/hdiffz")]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        previous = folder
    return cdn


class DevServer:
    def __init__(self, root):
        self.proc = subprocess.Popen(
            [sys.executable, str(SRC / "tools/devserver/devserver.py"), "--root", str(root), "--listeners", "main",
             "--stdin-lifeline"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = None
        for line in self.proc.stdout:
            words = line.split()
            if words[:2] == ["listening", "main"]:
                self.port = int(words[2])
            if words == ["ready"]:
                break
        if not self.port:
            raise RuntimeError("the development server did not start")
        self.url = f"http://127.0.0.1:{self.port}"

    def control(self, role, command, body=None):
        data = json.dumps(body or {}).encode()
        request = urllib.request.Request(f"{self.url}/_ctl/{role}/{command}", data=data, method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read() or b"null")

    def publish(self, version, pre_download=None):
        """The configuration server's answer names this version as the one to have and, given, the next one
        as a version to pre-download."""
        versions = [{"version": version, "cdn": f"{self.url}/cdn/{version}/pc/resource.txt", "env": "demo",
                     "preStatus": 0}]
        if pre_download:
            versions.append({"version": pre_download, "cdn": f"{self.url}/cdn/{pre_download}/pc/resource.txt",
                             "env": "demo", "preStatus": 1})
        answer = {"code": 0, "data": {
            "version": versions,
            "status": 1,
            "launcher": {"gameProcessName": GAME_PROCESS, "gameLaunchParam": f"seconds={GAME_SECONDS} windowed"},
            "gameVersion": []}}
        self.control("platform", "server", {"base": "/hu", "status": 200, "json": answer})

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def deployment(url, port):
    return {
        "request_sign_key": SIGN_KEY, "request_swap_pairs": SWAP_PAIRS,
        "config_default_base": url + "/hu", "config_fallback_base": url + "/fb",
        "server_list_primary": url + "/l1/server.txt", "server_list_backup": url + "/l2/server.txt",
        "server_list_key": LIST_KEY, "page_host": "127.0.0.1/hu", "connectivity_probe_host": "127.0.0.1",
        "tracker_endpoint": url, "tracker_key": "DemoTrackerKey16", "tracking_app_key": "0123456789abcdef" * 2,
        "log_endpoint": url, "log_project": "quor-demo", "log_logstore": "events",
        "log_access_key_id": "DEMOLOGKEYID0123456789AB", "log_access_key_secret": "demologsecret0123456789abcdefgh",
        "obs_endpoint": f"127.0.0.1:{port}", "obs_bucket": "quor-dumps", "obs_access_key_id": "DEMOOBSKEYID0123456789AB",
        "obs_secret_key": "demoobssecret0123456789abcdefgh", "obs_region": "demo-region-1", "obs_protocol": "http",
    }


def launcher_folder(work, build, server, probe):
    """A copy of bin/ pointed at the development server; probe: the page reports its state there."""
    bin_dir = build / "bin"
    exe = work / "launcher"
    exe.mkdir()
    shutil.copy2(bin_dir / "quorlauncher", exe / "quorlauncher")
    # Copies, not links: the browser's sandbox binds the engine folder by its path.
    for name in ("cef_x64", "vqk", "obs"):
        if (bin_dir / name).is_dir():
            shutil.copytree(bin_dir / name, exe / name)
    for name in ("hpatchz",):
        if (bin_dir / name).exists():
            shutil.copy2(bin_dir / name, exe / name)
    page = bin_dir / "dist" if (bin_dir / "dist" / "index.html").exists() else SRC / "web" / "dist"
    shutil.copytree(page, exe / "dist")
    if probe:
        script = f"window.QUOR_PROBE_URL = {json.dumps(server.url + '/page/state')};\n"
        (exe / "dist/js/probe.js").write_text(script + (SRC / "web/dev/probe.js").read_text())
        index = exe / "dist/index.html"
        index.write_text(index.read_text().replace("</body>", '<script src="js/probe.js"></script>\n</body>'))
    (exe / "deployment.json").write_text(json.dumps(deployment(server.url, server.port), indent=2) + "\n")
    (exe / "host.ha").write_text(server.url + "/hu\n")
    return exe


def launcher_env(work, keep_session_bus):
    home = work / "home"
    runtime = work / "run"
    for folder in (home / ".local/share", home / ".config", runtime):
        folder.mkdir(parents=True, exist_ok=True)
    runtime.chmod(0o700)
    env = dict(os.environ)
    env.update(HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_RUNTIME_DIR=str(runtime), QUOR_STANDIN_RECORD=str(work / "game-starts.txt"))
    if not keep_session_bus:
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # the tray then docks in the X display's tray, if any
    return env


def end_processes_with(entry, limit_s=30):
    """Ends every process whose environment holds entry ("NAME=value"): what the launcher started (its
    engine's processes, a game) outlives it and writes into the work folder until it ends."""
    def running():
        found = []
        for environ in pathlib.Path("/proc").glob("[0-9]*/environ"):
            try:
                if entry.encode() in environ.read_bytes().split(b"\0") and \
                        (environ.parent / "stat").read_text().rsplit(")", 1)[1].split()[0] != "Z":
                    found.append(int(environ.parent.name))
            except (OSError, IndexError):  # gone meanwhile, or not ours to read
                pass
        return found

    for sig in (signal.SIGTERM, signal.SIGKILL):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            pids = running()
            if not pids:
                return
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
            time.sleep(0.05)


class Launcher:
    """The launcher process of the demo; the walk stops it and starts it again from the same folder and
    home, as a user quitting and reopening it."""

    def __init__(self, exe, env, work):
        self.exe = exe
        self.env = env
        self.out = work / "launcher.out"
        self.proc = None

    def start(self):
        with open(self.out, "a") as out:
            self.proc = subprocess.Popen([str(self.exe / "quorlauncher")], env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=subprocess.STDOUT)

    def poll(self):
        return self.proc.poll() if self.proc else 0

    @property
    def returncode(self):
        return self.proc.returncode if self.proc else None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def platform_unreachable(self, unreachable):
        """Points the launcher's configuration server, server lists and fallback at a loopback port nobody
        listens on (for its next start), or back at the development server."""
        deployment_file = self.exe / "deployment.json"
        saved = self.exe / "deployment.online.json"
        if unreachable:
            shutil.copy(deployment_file, saved)
            shutil.copy(self.exe / "host.ha", self.exe / "host.online.ha")
            dead = f"http://127.0.0.1:{closed_port()}"
            config = json.loads(deployment_file.read_text())
            config.update(config_default_base=dead + "/hu", config_fallback_base=dead + "/fb",
                          server_list_primary=dead + "/l1/server.txt", server_list_backup=dead + "/l2/server.txt")
            deployment_file.write_text(json.dumps(config, indent=2) + "\n")
            (self.exe / "host.ha").write_text(dead + "/hu\n")
        else:
            shutil.move(saved, deployment_file)
            shutil.move(self.exe / "host.online.ha", self.exe / "host.ha")


def closed_port():
    """A loopback port that was free a moment ago: connections to it are refused."""
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


# ---- the screen -----------------------------------------------------------------------------------


class VirtualDisplay:
    """An Xvfb of this run alone; the server picks a free display number and reports it (no race)."""

    def __init__(self, size="1280x800x24"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
                                     pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as answer:
            number = answer.readline().strip()  # end of file when Xvfb fails to start
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def xdotool(*args, check=True):
    done = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=20)
    if check and done.returncode != 0:
        raise WalkFailed(f"xdotool {' '.join(map(str, args))}: {done.stderr.strip()}")
    return done.stdout.strip()


def display_answers():
    return subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, timeout=20).returncode == 0


def find_window(name, timeout_s):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        ids = xdotool("search", "--onlyvisible", "--name", name, check=False).split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    return None


class Walk:
    """The main road through the real window: every step clicks or types, then waits for what the page
    must show, checks it and keeps a screenshot."""

    def __init__(self, server, shots, work):
        self.server = server
        self.shots = shots
        self.work = work
        self.step = 0
        self.window = None
        self.origin = (0, 0)
        self.last_label_crop = None
        self.last_shot = None
        self.nudges = 0

    # -- reading the page
    def state(self):
        return self.server.control("page", "state")["state"] or {}

    def wait(self, what, test, timeout_s=STEP_TIMEOUT_S):
        deadline = time.monotonic() + timeout_s
        page = {}
        while time.monotonic() < deadline:
            page = self.state()
            if page.get("errors"):
                raise WalkFailed(f"script errors on the page: {page['errors']}")
            if page and test(page):
                return page
            time.sleep(0.1)
        raise WalkFailed(f"{what}: not shown within {timeout_s} s; the page shows {summary(page)}")

    def element(self, page, element_id):
        return page.get("elements", {}).get(element_id) or {}

    def label(self, page):
        return self.element(page, "btn-main-label").get("text", "")

    # -- acting like a user
    def click(self, element_id):
        page = self.wait(f"{element_id} to be visible, uncovered and enabled",
                         lambda p: self.element(p, element_id).get("top") and not self.element(p, element_id).get("disabled"))
        box = self.element(page, element_id)
        self.locate_window()
        x = self.origin[0] + box["x"] + box["w"] // 2
        y = self.origin[1] + box["y"] + box["h"] // 2
        # As a hand does it: the pointer arrives (hover), the button goes down, then up.
        xdotool("mousemove", "--sync", x - 4, y - 2)
        xdotool("mousemove", "--sync", x, y)
        time.sleep(0.15)
        xdotool("mousedown", "1")
        time.sleep(0.08)
        xdotool("mouseup", "1")

    def key(self, name):
        # Through the X server's test extension, as from a keyboard, into the launcher window. Without a
        # window manager nobody gives it the focus, so the walk does, as a click on the window would.
        self.locate_window()
        xdotool("windowfocus", "--sync", self.window)
        time.sleep(0.1)
        xdotool("key", name)

    def shot(self, name, page=None, shown=None, enabled=False):
        """Saves the screen. Given the page's state, waits (bounded) until the screen shows it: the main
        button's label is drawn, the element `shown` (one that just appeared) changed its area of the
        screen since the previous step, and with `enabled` the main button is drawn enabled."""
        self.step += 1
        path = self.shots / f"{self.step:02d}-{name}.png"
        deadline = time.monotonic() + PAINT_TIMEOUT_S
        # A page at rest draws nothing by itself; a frame the engine held back comes with the next input.
        self.nudge_pointer()
        while True:
            self.settled_screen(path)
            problem = None
            if page is not None:
                problem = (self.label_on_screen(path, page) or (shown and self.area_changed(path, page, shown))
                           or (enabled and self.button_drawn_disabled(path, page)))
            if not problem:
                break
            if time.monotonic() > deadline:
                raise WalkFailed(f"{path.name}: {problem}")
            self.nudge_pointer()
        log(f"   screenshot {path.name}")
        self.last_shot = path
        return path

    def nudge_pointer(self):
        """Moves the pointer a little over the picture behind the controls: on a virtual display without a
        window manager the engine may hold back a frame until some input arrives."""
        self.nudges += 1
        xdotool("mousemove", "--sync", self.origin[0] + 640 + self.nudges % 7, self.origin[1] + 420)

    def crop(self, shot, box, name):
        geometry = f"{box['w']}x{box['h']}+{self.origin[0] + box['x']}+{self.origin[1] + box['y']}"
        out = self.work / "crops" / name
        out.parent.mkdir(exist_ok=True)
        subprocess.run(["convert", str(shot), "-crop", geometry, "+repage", str(out)], check=True, timeout=30)
        return out

    def area_changed(self, path, page, element_id):
        box = self.element(page, element_id)
        if not box.get("v"):
            return f"{element_id} is not visible on the page"
        if not self.last_shot:
            return None
        before = self.crop(self.last_shot, box, "before.png")
        now = self.crop(path, box, "now.png")
        if not clearly_different(before, now, box):
            return f"the page shows {element_id}, but the screen does not"
        return None

    def settled_screen(self, path):
        """Saves the screen once two shots in a row are equal: the page's change is painted. A moving
        progress bar never settles; after a few seconds the last shot is taken as it is."""
        previous = path.with_name(path.stem + "-previous.png")
        deadline = time.monotonic() + 3
        subprocess.run(["import", "-window", "root", str(previous)], check=True, timeout=30)
        while True:
            time.sleep(0.3)
            subprocess.run(["import", "-window", "root", str(path)], check=True, timeout=30)
            differ = subprocess.run(["compare", "-metric", "AE", str(previous), str(path), "null:"],
                                    capture_output=True, text=True, timeout=30)
            if differ.returncode == 0 or time.monotonic() > deadline:
                previous.unlink()
                return
            shutil.copy(path, previous)

    def button_drawn_disabled(self, path, page):
        """None when the main button is drawn in its bright enabled colours; a disabled one is dark."""
        crop = self.crop(path, self.element(page, "btn-main"), "enabled.png")
        red = subprocess.run(["convert", str(crop), "-resize", "1x1!", "-format", "%[fx:int(255*r)]", "info:"],
                             capture_output=True, text=True, check=True, timeout=30).stdout.strip()
        if int(red or 0) < 150:
            return f"the page offers \"{self.label(page)}\", but the screen shows the main button disabled"
        return None

    def label_on_screen(self, path, page):
        """None when the main button's label is drawn (not a flat area) and a new label changed those
        pixels; else what is wrong."""
        box = self.element(page, "btn-main")
        if not box.get("v"):
            return None
        crop = self.crop(path, box, path.name)
        colours = int(subprocess.run(["identify", "-format", "%k", str(crop)], capture_output=True, text=True,
                                     check=True, timeout=30).stdout.strip() or 0)
        if colours < 8:
            return f"the main button area is flat ({colours} colours): no label drawn"
        label = self.label(page)
        if self.last_label_crop and self.last_label_crop[0] != label:
            if not clearly_different(self.last_label_crop[1], crop, box):
                return f"the label became \"{label}\" but the button on screen did not change"
        self.last_label_crop = (label, crop)
        return None

    # -- the road
    def expect_main(self, what, label, game_state):
        return self.wait(what, lambda p: p.get("activity") == "idle" and p.get("gameState") == str(game_state)
                         and self.label(p) == label and self.element(p, "btn-main").get("top"))

    def expect_toast(self, what, kind, title_part, since):
        def found(p):
            for toast in p.get("toasts", [])[since:]:
                if toast["kind"] == "error" and kind != "error":
                    raise WalkFailed(f"{what}: an error was shown instead: {toast['title']} {toast['text']}")
                if toast["kind"] == kind and title_part.lower() in toast["title"].lower():
                    return True
            return False
        return self.wait(what, found)

    def toast_count(self):
        return len(self.state().get("toasts", []))

    def open_menu_item(self, item):
        self.click("btn-menu")
        self.wait("the menu to open", lambda p: self.element(p, "menu").get("v"))
        self.click(item)

    def pause_and_resume(self, path):
        log("== pause and resume the install")
        self.click("btn-pause")
        page = self.wait("the paused install", lambda p: p.get("activity") == "download"
                         and self.element(p, "status-text").get("i18n") == "state.paused"
                         and self.label(p) == "Resume" and self.element(p, "btn-resume").get("top")
                         and not self.element(p, "btn-pause").get("v"))
        time.sleep(1.5)  # the poll that was under way when the pause came may still show its figures
        page = self.state()
        held = part_file_bytes(path)
        if not held:
            raise WalkFailed(f"paused, but no downloaded part file under {path}")
        time.sleep(3)
        still = self.wait("the install to stay paused", lambda p: p.get("activity") == "download")
        if part_file_bytes(path) != held:
            raise WalkFailed(f"the download went on after Pause: {held} bytes, then {part_file_bytes(path)}")
        shown, now = (self.element(p, "progress-bytes").get("text") for p in (page, still))
        if shown != now or self.label(still) != "Resume":
            raise WalkFailed(f"the paused progress changed: \"{shown}\", then \"{now}\"; {summary(still)}")
        self.shot("paused", still, shown="btn-resume")
        self.click("btn-resume")
        self.wait("the resumed download", lambda p: p.get("activity") != "download"
                  or self.element(p, "btn-pause").get("v"))

    def pre_download_install_and_locate(self, launcher, path):
        log("== pre-download 3.0.0 beside 2.0.0")
        self.game_starts = launcher_game_starts(self.work)
        self.server.publish("2.0.0", pre_download="3.0.0")
        seen = self.toast_count()
        self.open_menu_item("menu-check-update")  # the launcher reads the configuration with the offer
        self.expect_toast("the check's notice", "success", "", seen)
        self.open_menu_item("menu-predownload")
        page = self.wait("the pre-download's offer", lambda p: self.element(p, "predownload-card").get("phase") == "ready"
                         and self.element(p, "btn-predownload-start").get("top"))
        self.shot("predownload-offer", page, shown="predownload-card")
        seen = self.toast_count()
        self.click("btn-predownload-start")
        self.expect_toast("the pre-download's notice", "success", "", seen)
        page = self.wait("the finished pre-download", lambda p: self.element(p, "predownload-card").get("phase") == "done")
        self.shot("predownloaded", page)
        check_files(self.work, path, "2.0.0", packed=True)
        if not (pathlib.Path(path) / "preversion.txt").exists():
            raise WalkFailed("the pre-download left no manifest of the next version")

        log("== 3.0.0 published: Play finds it, the main button installs the pre-downloaded package")
        self.click("btn-predownload-dismiss")
        self.server.publish("3.0.0")
        self.click("btn-main")
        page = self.expect_main("the main button to offer the pre-downloaded update", "Install update", 5)
        if launcher_game_starts(self.work) != self.game_starts:
            raise WalkFailed("Play started the old version although 3.0.0 was published")
        self.shot("package-update-available", page)
        seen = self.toast_count()
        self.click("btn-main")
        self.wait("the package install", lambda p: p.get("activity") == "package")
        self.expect_toast("the package install's notice", "success", "", seen)
        page = self.expect_installed("the installed package", "3.0.0")
        self.shot("package-installed", page)
        check_files(self.work, path, "3.0.0")
        if (pathlib.Path(path) / "preversion.txt").exists() or list((pathlib.Path(path) / "game").rglob("*.t")):
            raise WalkFailed("the package install left pre-download records or packages behind")

        log("== locate the installed game in its own folder")
        before = set(xdotool("search", "--onlyvisible", "--name", WINDOW_NAME, check=False).split())
        seen = self.toast_count()
        self.open_menu_item("menu-locate")
        picker = None
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while not picker and time.monotonic() < deadline:
            new = set(xdotool("search", "--onlyvisible", "--name", WINDOW_NAME, check=False).split()) - before
            picker = next(iter(new), None)
            time.sleep(0.2)
        if not picker:
            raise WalkFailed("Locate installed game opened no folder picker")
        time.sleep(1)  # the picker lists the folder it opened at
        self.shot("locate-picker")
        xdotool("windowfocus", "--sync", picker)
        time.sleep(0.1)
        xdotool("key", "alt+s")  # "Select": the folder the picker opened at, the game root
        page = self.expect_toast("the located game's notice", "success", "", seen)
        toast = next(t for t in page["toasts"][seen:] if t["kind"] == "success")
        if toast["text"] != path:
            raise WalkFailed(f"the game was found in {toast['text']!r}, not in {path!r}")
        page = self.expect_installed("the located game", "3.0.0")
        self.shot("located", page)
        check_files(self.work, path, "3.0.0")

        log("== the launcher again: still 3.0.0 and Play")
        launcher.stop()
        self.restart(launcher)
        page = self.expect_installed("the located game after a restart", "3.0.0")
        self.shot("located-restarted", page)

    def expect_installed(self, what, version):
        """The main button offers Play for the game, and the version chip names the version."""
        page = self.wait(f"{what} to be playable as version {version}",
                         lambda p: p.get("activity") == "idle" and p.get("gameState") == "3" and self.label(p) == "Play"
                         and self.element(p, "btn-main").get("top") and self.element(p, "game-info").get("v")
                         and self.element(p, "info-version").get("text") == version)
        if any(t["kind"] == "error" for t in page.get("toasts", [])):
            raise WalkFailed(f"{what}: an error was shown: {page['toasts']}")
        return page

    def offline_start(self, launcher):
        log("== start without the platform: the installed game plays offline")
        launcher.stop()
        launcher.platform_unreachable(True)
        page = self.restart(launcher)
        page = self.wait("the offline game state", lambda p: p.get("activity") == "idle" and p.get("gameState") == "7"
                         and self.element(p, "btn-main").get("top"))
        if self.label(page) != "Play offline" or self.element(page, "btn-main").get("action") != "play":
            raise WalkFailed(f"an installed game without the platform does not offer Play offline: {summary(page)}")
        # The restarted window had no label of this run yet to compare with; the colour tells.
        self.shot("offline-start", page, enabled=True)
        log("== the platform back: Play again")
        launcher.stop()
        launcher.platform_unreachable(False)
        self.restart(launcher)
        page = self.expect_main("the game to be playable online again", "Play", 3)
        self.shot("online-again", page)

    def restart(self, launcher):
        """Starts the stopped launcher again and waits for its page's first report."""
        seen = self.server.control("page", "state")["seq"]
        launcher.start()
        if not find_window(WINDOW_NAME, 60) and launcher.poll() == EXIT_NO_WINDOW and display_answers():
            # Seen on a loaded machine: the X server refused one connection of the new launcher, which said
            # so and ended, while the display kept serving every other client. The start is the user's to
            # repeat; the walk repeats it once and says so.
            log("   the launcher could not reach the display once; starting it again")
            launcher.start()
        self.locate_window(60)
        return self.wait("the restarted page to start", lambda p: p.get("ready") == "true"
                         and self.server.control("page", "state")["seq"] > seen, timeout_s=STEP_TIMEOUT_S)

    def locate_window(self, timeout_s=60):
        """The launcher's visible window and where it is now (a window shown early may be replaced)."""
        self.window = find_window(WINDOW_NAME, timeout_s)
        if not self.window:
            raise WalkFailed(f"no visible launcher window within {timeout_s} s")
        geometry = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", self.window).splitlines())
        self.origin = (int(geometry["X"]), int(geometry["Y"]))
        return geometry

    def run(self, launcher):
        geometry = self.locate_window(60)
        log(f"== the launcher window is up ({geometry['WIDTH']}x{geometry['HEIGHT']})")

        page = self.wait("the page to start", lambda p: p.get("ready") == "true")
        page = self.expect_main("the main button to offer the install", "Install", 1)
        self.shot("not-installed", page)

        log("== install 1.0.0")
        self.click("btn-main")
        page = self.wait("the install dialog", lambda p: self.element(p, "dlg-install").get("v")
                         and self.element(p, "install-path").get("text"))
        self.shot("install-dialog", page, shown="dlg-install-title")
        self.key("Escape")
        self.wait("Escape to close the install dialog", lambda p: not self.element(p, "dlg-install").get("v"))
        self.click("btn-main")
        page = self.wait("the install dialog again", lambda p: self.element(p, "dlg-install").get("v"))
        path = self.element(page, "install-path")["text"]
        # Slow enough that the progress is on screen and the Pause button can be pressed; only the first
        # request is slowed, so the download resumed after the pause runs at full speed.
        self.server.control("cdn", "fault", {"path": "/cdn/1.0.0/pc/projectVorlo.pkg", "throttle": 128 << 10,
                                             "count": 1})
        self.click("btn-install-confirm")
        page = self.wait("the download progress", lambda p: p.get("activity") == "download"
                         and self.element(p, "progress-panel").get("v") and "%" in self.element(p, "progress-percent").get("text", ""))
        try:  # the bytes counting up, when the poll shows them before the download ends
            page = self.wait("", lambda p: p.get("activity") == "download"
                             and self.element(p, "progress-percent").get("text") not in ("", "0%"), timeout_s=4)
        except WalkFailed:
            pass
        self.shot("downloading", page, shown="progress-panel")
        self.pause_and_resume(path)
        page = self.expect_main("the installed game to be playable", "Play", 3)
        self.expect_toast("the install's success notice", "success", "", 0)
        self.shot("installed", page)
        self.server.control("cdn", "reset")
        check_files(self.work, path, "1.0.0")

        log("== start the game")
        starts = self.work / "game-starts.txt"
        self.click("btn-main")
        self.wait("the game start", lambda p: p.get("activity") in ("starting", "running"))
        if not find_window("^Game$", 60):
            raise WalkFailed("the page says the game starts, but no game window appeared")
        page = self.wait("the running game", lambda p: p.get("activity") == "running")
        self.shot("game-running", page)
        line = starts.read_text().splitlines()[-1] if starts.exists() else ""
        if f"-seconds={GAME_SECONDS}" not in line.split("\t"):
            raise WalkFailed(f"the game was not started with its launch parameters: {line!r}")
        page = self.expect_main("the launcher to be back after the game ended", "Play", 3)
        self.shot("game-ended", page)

        log("== update to 2.0.0 (a failed download first, then the real one)")
        self.server.publish("2.0.0")
        seen = self.toast_count()
        self.open_menu_item("menu-check-update")
        self.expect_toast("the update notice", "info", "update", seen)
        page = self.expect_main("the main button to offer the update", "Update", 2)
        self.shot("update-available", page)
        self.server.control("cdn", "fault", {"path": "/cdn/2.0.0/pc/diff/diff_1.0.0_2.0.0.pkg", "status": 500, "count": -1})
        self.server.control("cdn", "fault", {"path": "/cdn/2.0.0/pc/projectVorlo.pkg", "status": 500, "count": -1})
        self.click("btn-main")
        self.wait("the update's download to start", lambda p: p.get("activity") == "download")
        page = self.wait("the failed download to be shown as a failure",
                         lambda p: self.element(p, "btn-retry").get("v") or p.get("activity") != "download", timeout_s=90)
        if not self.element(page, "btn-retry").get("v") or self.element(page, "status-text").get("i18n") != "state.downloadFailed":
            raise WalkFailed(f"a failed update is not shown as a failure with a retry: {summary(page)}")
        if any(t["kind"] == "success" for t in page.get("toasts", [])[seen:]):
            raise WalkFailed("a failed update brought a success notice")
        self.shot("update-failed", page, shown="btn-retry")
        self.server.control("cdn", "reset")
        self.click("btn-retry")
        page = self.expect_main("the updated game to be playable", "Play", 3)
        self.shot("updated", page)
        check_files(self.work, path, "2.0.0")

        log("== verify the files")
        seen = self.toast_count()
        self.open_menu_item("menu-verify")
        self.expect_toast("the verification's notice", "success", "", seen)
        page = self.expect_main("the verified game to be playable", "Play", 3)
        self.shot("verified", page)

        log("== repair a damaged file")
        damaged = pathlib.Path(path) / "game" / PAK
        with open(damaged, "r+b") as pak:
            pak.seek(12345)
            pak.write(b"damage")
        seen = self.toast_count()
        self.open_menu_item("menu-repair")
        self.wait("the repair to run", lambda p: p.get("activity") == "repair")
        self.expect_toast("the repair's notice", "success", "", seen)
        page = self.expect_main("the repaired game to be playable", "Play", 3)
        self.shot("repaired", page)
        check_files(self.work, path, "2.0.0")

        self.pre_download_install_and_locate(launcher, path)

        self.offline_start(launcher)

        log("== uninstall")
        self.open_menu_item("menu-uninstall")
        page = self.wait("the uninstall confirmation", lambda p: self.element(p, "dlg-uninstall").get("v"))
        self.shot("uninstall-confirm", page, shown="dlg-uninstall-title")
        self.key("Escape")
        self.wait("Escape to keep the game", lambda p: not self.element(p, "dlg-uninstall").get("v"))
        if not (pathlib.Path(path) / "game" / GAME_PROCESS).exists():
            raise WalkFailed("Escape on the uninstall confirmation removed the game")
        self.open_menu_item("menu-uninstall")
        seen = self.toast_count()
        self.click("btn-uninstall-confirm")
        self.expect_toast("the uninstall's notice", "success", "", seen)
        page = self.expect_main("the main button to offer the install again", "Install", 1)
        self.shot("uninstalled", page)
        left = [p for p in (pathlib.Path(path) / "game").rglob("*") if p.is_file()]
        if left:
            raise WalkFailed(f"files left after the uninstall: {left[:3]}")
        if launcher.poll() is not None:
            raise WalkFailed(f"the launcher ended during the walk (exit {launcher.returncode})")


def clearly_different(a, b, box):
    """More than 2 % of the area's pixels changed by more than a tenth of their range: a new label or a
    panel, not the twinkle of the background."""
    differ = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", str(a), str(b), "null:"],
                            capture_output=True, text=True, timeout=30)
    words = differ.stderr.split()
    changed = float(words[0]) if words else 0.0
    return changed > 0.02 * box["w"] * box["h"]


def summary(page):
    if not page:
        return "nothing (no report from the page)"
    el = page.get("elements", {})
    text = lambda i: (el.get(i) or {}).get("text", "")
    toasts = [f"{t['kind']}: {t['title']}" for t in page.get("toasts", [])[-3:]]
    return (f"activity={page.get('activity')} game_state={page.get('gameState')} button=\"{text('btn-main-label')}\" "
            f"status=\"{text('status-text')}\" detail=\"{text('status-detail')}\" toasts={toasts}")


def launcher_game_starts(work):
    """How many times the game stand-in was started."""
    starts = work / "game-starts.txt"
    return len(starts.read_text().splitlines()) if starts.exists() else 0


def part_file_bytes(path):
    """Bytes in the download's part files under the game root."""
    return sum(f.stat().st_size for f in pathlib.Path(path).rglob("*.t") if f.is_file())


def check_files(work, path, version, packed=False):
    """The game folder holds exactly that version's files; with packed, pre-downloaded packages ("*.t")
    beside them are left out of the comparison."""
    game = pathlib.Path(path) / "game"
    if not game.resolve().is_relative_to(work):
        raise WalkFailed(f"the game went to {game}, outside the demo's folder")
    got = (game / "game_version.txt").read_text().strip() if (game / "game_version.txt").exists() else "nothing"
    if got != version:
        raise WalkFailed(f"the game folder holds version {got}, not {version}")
    subprocess.run(["diff", "-r", *(["-x", "*.t"] if packed else []), str(work / "versions" / version), str(game)],
                   check=True, stdout=subprocess.DEVNULL)


# ---- the demo -----------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, type=pathlib.Path)
    ap.add_argument("--walk", action="store_true", help="walk the main road by itself (needs a display, e.g. Xvfb)")
    ap.add_argument("--shots", type=pathlib.Path, help="folder for the walk's screenshots")
    ap.add_argument("--own-display", action="store_true", help="run on a virtual display of its own (Xvfb)")
    ap.add_argument("--work", type=pathlib.Path, help="work folder (default: a new temporary one, removed at the end)")
    args = ap.parse_args()
    build = args.build.resolve()
    # A stop from outside (a test's time limit) still ends the launcher, the server and the display.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    work = args.work.resolve() if args.work else pathlib.Path(tempfile.mkdtemp(prefix="quor-run-"))
    work.mkdir(parents=True, exist_ok=True)
    server = launcher = display = None
    try:
        if args.own_display:
            display = VirtualDisplay()
            os.environ["DISPLAY"] = display.name
            log(f"== virtual display {display.name}")
        log("== making game versions " + ", ".join(VERSIONS))
        cdn = make_versions(work, build)
        server = DevServer(cdn)
        server.control("platform", "keys", {"sign_key": SIGN_KEY, "list_key": LIST_KEY, "pairs": SWAP_PAIRS})
        server.publish(VERSIONS[0])
        log(f"== development platform server on {server.url}")
        exe = launcher_folder(work, build, server, probe=args.walk)
        env = launcher_env(work, keep_session_bus=not args.walk)
        launcher = Launcher(exe, env, work)
        launcher.start()
        log(f"== launcher started (folder {exe}, home {work / 'home'})")
        if not args.walk:
            return drive_by_hand(server, launcher)
        shots = args.shots.resolve()
        shots.mkdir(parents=True, exist_ok=True)
        for old in shots.glob("*.png"):
            old.unlink()
        walk = Walk(server, shots, work)
        try:
            walk.run(launcher)
        except (WalkFailed, subprocess.CalledProcessError, subprocess.TimeoutExpired) as failure:
            try:
                walk.shot("failure")
            except Exception:  # the failure itself is what matters
                pass
            log(f"FAILED: {failure}")
            launcher_log = work / "home/.local/share/quorZivazed/Ostralin/OstralinZivazed.log"
            if launcher_log.exists():
                log("-- last lines of the launcher's log:\n" + "\n".join(launcher_log.read_text(errors="replace").splitlines()[-40:]))
            state = "still running" if launcher.poll() is None else f"ended with {launcher.returncode}"
            log(f"-- the launcher process is {state}; last lines of its output:\n"
                + "\n".join(launcher.out.read_text(errors="replace").splitlines()[-20:]))
            log(f"screenshots: {shots}")
            return 1
        log("== the walk ended well")
        log(f"screenshots: {shots}")
        return 0
    finally:
        if launcher:
            launcher.stop()
        if server:
            server.stop()
        if display:
            display.stop()
        if not args.work:
            end_processes_with(f"HOME={work / 'home'}")
            shutil.rmtree(work, ignore_errors=True)


def drive_by_hand(server, launcher):
    log("The launcher window is yours. Press Enter here to publish the next game version; close the launcher "
        "(or Ctrl+C here) to end the demo.")
    published = 0
    try:
        while launcher.poll() is None:
            if published + 1 < len(VERSIONS) and sys.stdin.isatty():
                ready, _, _ = select.select([sys.stdin], [], [], 0.5)
                if ready and sys.stdin.readline() is not None:
                    published += 1
                    server.publish(VERSIONS[published])
                    log(f"version {VERSIONS[published]} published: the launcher finds it on its next check")
            else:
                time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
