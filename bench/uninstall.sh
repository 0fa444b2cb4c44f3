#!/usr/bin/env bash
# The uninstall of a large game against removing its folder: the real launcher (bin/quorlauncher) under Xvfb,
# with a descriptor limit of DESCRIPTORS (default 1024, soft and hard, as most desktops set), installs a game
# of FILES files (default 100000) of 0.2-2 KiB laid out as bench/many_files.sh lays them, from the
# development CDN on loopback, then a copy of its game folder is made (`cp -a`) beside it. The launcher then
# uninstalls the game as a user would (the menu, the confirmation), timed from the click on the confirmation
# until the page is idle offering the install again; then `rm -rf` removes the copy, timed alike, on the same
# disk. What the page's progress view showed meanwhile is read through web/dev/probe.js (bench/lib/
# page_timeline.py). Prints the two times, when the view first showed a figure and a time left, the
# timeline's lines for the uninstall (goals: no time left missing after 10 %, error factor at most 2, the
# figure never standing still more than 5 s), and as its last line
# "uninstall of 100,000 files vs rm -rf: N x" (the uninstall's time / rm -rf's; goal at most 2).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
files="${FILES:-100000}"
descriptors="${DESCRIPTORS:-1024}"

# A new build folder is configured for Release; an existing one (BUILD_DIR) keeps its configuration.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
fi
cmake --build "$build" -j"${JOBS:-3}" --target quorlauncher quor_webprocess newvqk logproducer objstore hpatchz >/dev/null

exec xvfb-run -a -s "-screen 0 1280x800x24" python3 - "$root" "$build" "$files" "$descriptors" <<'PY'
import pathlib, resource, shutil, subprocess, sys, tempfile, time

root, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
files, descriptors = int(sys.argv[3]), int(sys.argv[4])
sys.path.insert(0, str(root / "scripts"))
sys.path.insert(0, str(root / "bench/lib"))
import launcher_demo as demo  # noqa: E402  the demo's server, deployment, launcher folder and walk
from page_timeline import PageTimeline  # noqa: E402  what the progress view showed through the run
import small_files_game  # noqa: E402  the layout of many small files
import bench_end  # noqa: E402  the failure report and clean-up every launcher bench ends with

RUN_TIMEOUT_S = 3600  # a run of a big game on a slow, shared machine

work = pathlib.Path(tempfile.mkdtemp(prefix="quor-uninstall-"))
server = launcher = timeline = None
try:
    print(f"building a game of {files} small files ...", flush=True)
    src = work / "game-src"
    small_files_game.lay_out(src, files)
    shutil.copy(build / "bin/quorlauncher", src / demo.GAME_PROCESS)  # any executable stands in
    subprocess.run([sys.executable, str(root / "tools/fixturegen/fixturegen.py"), "--src", str(src), "--out",
                    str(work / "cdn"), "--version", "1.0.0", "--jobs", "4"], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(src)
    server = demo.DevServer(work / "cdn")
    server.control("platform", "keys", {"sign_key": demo.SIGN_KEY, "list_key": demo.LIST_KEY,
                                        "pairs": demo.SWAP_PAIRS})
    server.publish("1.0.0")
    exe = demo.launcher_folder(work, build, server, probe=True)
    env = demo.launcher_env(work, keep_session_bus=False)
    # The launcher inherits the limit.
    resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
    launcher = demo.Launcher(exe, env, work)
    launcher.start()
    walk = demo.Walk(server, work / "shots", work)
    walk.locate_window(60)
    walk.wait("the page to start", lambda p: p.get("ready") == "true")

    walk.expect_main("the main button to offer the install", "Install", 1)
    walk.click("btn-main")
    walk.wait("the install dialog", lambda p: walk.element(p, "dlg-install").get("v")
              and walk.element(p, "install-path").get("text"))
    game_root = pathlib.Path(walk.element(walk.state(), "install-path")["text"])
    walk.click("btn-install-confirm")
    walk.wait("the installed game to be playable", lambda p: p.get("activity") == "idle" and p.get("gameState") == "3"
              and walk.label(p) == "Play", timeout_s=RUN_TIMEOUT_S)
    installed = sum(1 for path in (game_root / "game").rglob("*") if path.is_file())
    print(f"installed: {installed} files in {game_root}", flush=True)
    copy = work / "rm-rf-copy"
    subprocess.run(["cp", "-a", str(game_root / "game"), str(copy)], check=True)
    subprocess.run(["sync"], check=True)

    timeline = PageTimeline(walk)
    timeline.start()
    seen = walk.toast_count()
    walk.open_menu_item("menu-uninstall")
    walk.wait("the uninstall confirmation", lambda p: walk.element(p, "dlg-uninstall").get("v"))
    began = time.monotonic()
    walk.click("btn-uninstall-confirm")
    first_figure = first_eta = None
    deadline = began + RUN_TIMEOUT_S
    while time.monotonic() < deadline:
        page = walk.state()
        if launcher.poll() is not None:
            raise demo.WalkFailed(f"the launcher ended (exit {launcher.returncode})")
        def shown(element_id):
            element = walk.element(page, element_id)
            return (element.get("text") or "") if element.get("v") else ""
        if first_figure is None and any(c.isdigit() for c in shown("progress-bytes")):
            first_figure = time.monotonic() - began
        if first_eta is None and shown("progress-eta"):
            first_eta = time.monotonic() - began
        toasts = page.get("toasts", [])[seen:]
        if any(t["kind"] == "error" for t in toasts):
            raise demo.WalkFailed(f"the uninstall failed: {toasts}")
        if any(t["kind"] == "success" for t in toasts) and page.get("activity") == "idle" \
                and walk.label(page) == "Install":
            break
        time.sleep(0.1)
    else:
        raise demo.WalkFailed("the uninstall did not end")
    uninstall_s = time.monotonic() - began
    timeline.mark("uninstall", began, began + uninstall_s)
    timeline.stop()
    left = sum(1 for _ in (game_root).rglob("*")) if game_root.exists() else 0
    if left:
        raise demo.WalkFailed(f"the uninstall left {left} entries in {game_root}")

    subprocess.run(["sync"], check=True)
    t0 = time.monotonic()
    subprocess.run(["rm", "-rf", str(copy)], check=True)
    rm_s = time.monotonic() - t0

    print(f"uninstall in the launcher: {uninstall_s:.2f} s, rm -rf of the same tree: {rm_s:.2f} s", flush=True)
    print(f"first figure shown after {first_figure:.1f} s" if first_figure is not None else "no figure shown")
    print(f"first time left shown after {first_eta:.1f} s" if first_eta is not None else "no time left shown")
    for line in timeline.report():
        print(line, flush=True)
    print(f"uninstall of {files:,} files vs rm -rf: {uninstall_s / max(rm_s, 0.01):.2f} x")
except demo.WalkFailed as failure:
    bench_end.fail(failure, work)
finally:
    bench_end.clean_up(work, timeline, launcher, server)
PY
