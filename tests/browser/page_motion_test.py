#!/usr/bin/python3
"""The launcher page's cost while the launcher works, in the real engine (WebKitGTK) with the fake launcher
(web/dev/mock_bridge.js) in a window on the display (Xvfb), where animations run as on screen.

Each repaint makes the engine recompose the window, blurs included; without a GPU that is what the
launcher's CPU goes into. So while a run is on screen the page must come to rest between polls:
  - no endless animation: what runs when a state begins ends within a few seconds;
  - the progress bar has no transition running on its width;
  - a poll that changes nothing rewrites no text.

Uses Debian's python3-gi and gir1.2-webkit2-4.1. Exits non-zero with a message per failed case.
"""
import json
import pathlib
import sys
import warnings

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

SRC = pathlib.Path(__file__).resolve().parents[2]
PAGE = SRC / "web/dist/index.html"
MOCK = SRC / "web/dev/mock_bridge.js"
READY_TIMEOUT_S = 30
# The opening animations of a state may run this long; generous for a loaded machine.
REST_TIMEOUT_S = 30
QUIET_S = 3
warnings.filterwarnings("ignore", category=DeprecationWarning)

# Busy states, as the fake launcher plays them with live progress, and the progress bar each one shows.
BUSY_CASES = [
    {"scenario": "downloading", "bar": "progress-bar"},
    {"scenario": "unpacking", "bar": "progress-bar"},
    {"scenario": "verifying", "bar": "progress-bar"},
    {"scenario": "predownload-running", "bar": "predownload-bar"},
]
# States whose polls keep coming while nothing on screen changes.
QUIET_CASES = [
    {"scenario": "paused", "area": "dock"},
]

ANIMATIONS = """JSON.stringify(document.getAnimations().map(function (a) {
  var t = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : {};
  var el = a.effect && a.effect.target;
  return { name: a.animationName || a.transitionProperty || '?', state: a.playState,
           endless: t.iterations === Infinity, target: el ? (el.id || el.className || el.tagName) : '' };
}))"""


class Page:
    def __init__(self):
        self.window = Gtk.Window()
        self.window.set_default_size(1280, 720)
        self.manager = WebKit2.UserContentManager()
        # Storage and caches in memory: the default context would keep them in the user's home.
        self.view = WebKit2.WebView(web_context=WebKit2.WebContext.new_ephemeral(),
                                    user_content_manager=self.manager)
        self.window.add(self.view)
        self.window.show_all()
        self.loop = GLib.MainLoop()
        self.loads = 0

    def js(self, script):
        box = {}

        def done(view, res):
            try:
                box["value"] = view.evaluate_javascript_finish(res).to_string()
            except GLib.Error as err:
                box["value"] = "js error: " + err.message
            self.loop.quit()

        self.view.evaluate_javascript(script, -1, None, None, None, done)
        self.loop.run()
        return box.get("value")

    def sleep(self, seconds):
        GLib.timeout_add(int(seconds * 1000), lambda: (self.loop.quit(), False)[1])
        self.loop.run()

    def wait(self, script, timeout_s):
        waited = 0.0
        while waited < timeout_s:
            value = self.js(script)
            if value == "true":
                return True
            self.sleep(0.1)
            waited += 0.1
        return False

    def open(self, scenario):
        self.manager.remove_all_scripts()
        self.loads += 1
        token = str(self.loads)
        boot = json.dumps({"lang": "en-us", "scenario": scenario, "token": token, "live": True})
        self.manager.add_script(WebKit2.UserScript.new(
            MOCK.read_text(encoding="utf-8") + "\nQuorMock.boot(" + boot + ");\n",
            WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))
        self.view.load_uri(PAGE.as_uri())
        if not self.wait(f"String(document.documentElement.dataset.shot === 'ready:{token}')", READY_TIMEOUT_S):
            return f"{scenario}: the page did not reach the scenario within {READY_TIMEOUT_S} s"
        errors = self.js("JSON.stringify(window.__quorErrors || [])")
        if errors not in ("[]", None):
            return f"{scenario}: page errors {errors}"
        return None


def busy_case(page, case):
    problem = page.open(case["scenario"])
    if problem:
        return problem
    running = json.loads(page.js(ANIMATIONS))
    endless = [a for a in running if a["endless"]]
    if endless:
        return f"{case['scenario']}: endless animations {endless}"
    transition = json.loads(page.js(
        f"JSON.stringify((function (s) {{ return [s.transitionProperty, s.transitionDuration]; }})"
        f"(getComputedStyle(document.getElementById('{case['bar']}'))))"))
    if any(p in ("all", "width") and d not in ("0s", "") for p, d in
           zip(transition[0].split(", "), transition[1].split(", "))):
        return f"{case['scenario']}: the bar {case['bar']} animates its width ({transition})"
    if not page.wait("String(document.getAnimations().length === 0)", REST_TIMEOUT_S):
        return f"{case['scenario']}: still animating after {REST_TIMEOUT_S} s: {page.js(ANIMATIONS)}"
    return None


def quiet_case(page, case):
    problem = page.open(case["scenario"])
    if problem:
        return problem
    page.js(f"""window.__rewrites = [];
      new MutationObserver(function (records) {{
        records.forEach(function (r) {{
          var el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          window.__rewrites.push(el && el.id ? el.id : String(el && el.className));
        }});
      }}).observe(document.getElementById('{case['area']}'), {{ childList: true, characterData: true, subtree: true }});
      String(true)""")
    page.sleep(QUIET_S)
    rewrites = json.loads(page.js("JSON.stringify(window.__rewrites)"))
    if rewrites:
        return f"{case['scenario']}: polls that change nothing rewrote {sorted(set(rewrites))}"
    return None


def main():
    page = Page()
    failures = []
    for case in BUSY_CASES:
        failures.append(busy_case(page, case))
    for case in QUIET_CASES:
        failures.append(quiet_case(page, case))
    failures = [f for f in failures if f]
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    print("page motion: " + ("ok" if not failures else f"{len(failures)} failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
