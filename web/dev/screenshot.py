#!/usr/bin/python3
"""Renders the launcher page in WebKitGTK with the fake launcher (mock_bridge.js) and saves one PNG per
scenario and language, for looking at the page in every state.

Needs a display; without one, run it under Xvfb:
    xvfb-run -a -s "-screen 0 1600x1000x24" web/dev/screenshot.py --out /tmp/shots
    web/dev/screenshot.py --scenario ready --lang zh-cn --size 1280x720

Uses Debian's python3-gi, python3-gi-cairo and gir1.2-webkit2-4.1 (scripts/setup.sh installs them).
"""
import argparse
import json
import pathlib
import sys

import warnings

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_foreign("cairo")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
PAGE = HERE.parent / "dist" / "index.html"
MOCK = HERE / "mock_bridge.js"
ALL_SCENARIOS = [
    "fresh", "leftovers", "install-dialog", "downloading", "unpacking", "paused", "download-error", "ready", "menu",
    "update", "resume", "package", "package-installing", "repair-needed", "offline-play", "offline",
    "verifying", "repairing", "predownload", "predownload-running", "settings", "uninstall", "uninstalling",
    "launcher-update", "start-failed", "running", "call-failure", "config-failed", "preparing", "updating",
    "verify-repairing", "verify-repaired", "folder-change", "quit-confirm", "speed-refused", "save-failed", "focus-menu",
    "settings-notices", "predownload-notices", "predownload-failed", "resume-repair", "settings-reset",
    "launcher-update-downloading", "quit-kept", "notice-gone", "repair-failed", "repair-users-file",
    "package-users-file", "predownload-users-file", "install-server-unreachable", "verify-whole-server-error",
    "predownload-server-error", "folder-changed",
]
SHOT_TIMEOUT_S = 20
warnings.filterwarnings("ignore", category=DeprecationWarning)


class Shooter:
    def __init__(self, width, height):
        self.window = Gtk.OffscreenWindow()
        self.window.set_default_size(width, height)
        self.manager = WebKit2.UserContentManager()
        self.view = WebKit2.WebView.new_with_user_content_manager(self.manager)
        self.view.set_size_request(width, height)
        self.window.add(self.view)
        self.window.show_all()
        self.loop = GLib.MainLoop()
        self.loads = 0

    def _js(self, script):
        box = {}

        def done(view, res):
            try:
                box["value"] = view.run_javascript_finish(res).get_js_value().to_string()
            except GLib.Error as err:
                box["value"] = "js error: " + err.message
            self.loop.quit()

        self.view.run_javascript(script, None, done)
        self.loop.run()
        return box.get("value")

    def _sleep(self, ms):
        GLib.timeout_add(ms, lambda: (self.loop.quit(), False)[1])
        self.loop.run()

    def shoot(self, scenario, lang, out_path):
        self.manager.remove_all_scripts()
        self.manager.remove_all_style_sheets()
        # An offscreen window has no frame clock, so transitions would stay at their first frame.
        self.manager.add_style_sheet(WebKit2.UserStyleSheet.new(
            "*, *::before, *::after { transition: none !important; animation: none !important; }",
            WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserStyleLevel.USER, None, None))
        # The token tells this load's page from the previous one, which answers until the new one commits.
        self.loads += 1
        token = str(self.loads)
        boot = json.dumps({"lang": lang, "scenario": scenario, "token": token})
        source = MOCK.read_text(encoding="utf-8") + "\nQuorMock.boot(" + boot + ");\n"
        self.manager.add_script(WebKit2.UserScript.new(
            source, WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))
        self.view.load_uri(PAGE.as_uri())
        waited = 0
        state = None
        while waited < SHOT_TIMEOUT_S * 1000:
            self._sleep(100)
            waited += 100
            state = self._js("String(document.documentElement.dataset.shot || '')")
            if state == "ready:" + token or state.startswith("error"):
                break
        errors = self._js("JSON.stringify(window.__quorErrors || [])")
        ready = state == "ready:" + token
        if not ready:
            print(f"{scenario}/{lang}: not ready ({state!r})", file=sys.stderr)
        if errors and errors != "[]":
            print(f"{scenario}/{lang}: page errors {errors}", file=sys.stderr)
        box = {}

        def snap(view, res):
            box["surface"] = view.get_snapshot_finish(res)
            self.loop.quit()

        self.view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, snap)
        self.loop.run()
        box["surface"].write_to_png(str(out_path))
        return ready and errors in ("[]", None)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default="/tmp/quor-page-shots", help="folder for the PNG files")
    parser.add_argument("--scenario", action="append", help="scenario name (repeatable); default: all")
    parser.add_argument("--lang", action="append", help="language code (repeatable); default: en-us and zh-cn")
    parser.add_argument("--size", default="1280x720", help="window size WIDTHxHEIGHT")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.lower().split("x"))
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    shooter = Shooter(width, height)
    ok = True
    for lang in args.lang or ["en-us", "zh-cn"]:
        for scenario in args.scenario or ALL_SCENARIOS:
            path = out / f"{scenario}.{lang}.png"
            ok = shooter.shoot(scenario, lang, path) and ok
            print(path)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
