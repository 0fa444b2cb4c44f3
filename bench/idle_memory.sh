#!/usr/bin/env bash
# The launcher's idle memory from run to run: the real launcher (bin/quorlauncher) under Xvfb installs a
# game of FILES files (default 100000) of 0.2-2 KiB from the development CDN on loopback, verifies it ten
# times, updates it to 2.0.0 (a tenth of the files changed, fetched as binary diffs), pre-downloads 3.0.0
# (another tenth changed) and installs it from the packages ("Install update"), then uninstalls it and
# installs 3.0.0 in full from the CDN, driven as a user would (pointer clicks through xdotool; the page's
# state read through web/dev/probe.js in the bench's own copy of the page). Once the page is idle after
# each run, and IDLE_SECONDS (default 5) later, the resident memory of the launcher process (VmRSS in
# /proc/<pid>/status) is read: at start, after the install, after each verify, after the update, the
# pre-download and the package install, and after the uninstall.
# Goal: after ten verifies within 64 MiB of after the first; after the uninstall within 64 MiB of the start;
# after every run that leaves the game installed within 64 MiB of after the install.
# Last lines: "launcher idle memory after uninstall vs fresh start: N MiB", then
# "launcher idle memory growth after ten verifies: N MiB" (after the tenth minus after the first), then
# "launcher idle memory after a day of runs vs after the install: N MiB" (the highest figure after a run
# that leaves the game installed, minus after the install), then "launcher idle memory while an update is
# offered vs after the install: N MiB" (goal at most 64: while "Install update" waits for the user) and
# "longest page call unanswered during the day: N s" (goal at most 0.5: the longest wait of any of the
# page's own calls for its answer, timed by the probe). The uninstall is measured against the start:
# both wait on the offer to install, which holds the game's manifest and the list of files to fetch
# (about 100 MiB for 100,000 files) until the user answers. After the uninstall the page offers the install
# at once, while the launcher still checks the folder to size the offer; the reading waits for the offer
# (the launcher's log shows it sent), as the one at the start does.
# Before those, four lines per run (the first install, the first and last verify, the update, the
# pre-download, the first package install and the second install), from what the page's progress view
# showed against the moment the page was idle again (bench/lib/page_timeline.py): "longest with no time
# left after 10 %" (goal 0), "worst time-left error factor after 10 %" (goal at most 2; a second of slack
# on both sides for the page's once-a-second polls), the same before 10 % (goal under 15), and "longest
# time the progress stood still" (goal at most 5 s). TIMELINE_OUT=<file> keeps every change of the view.
# Then the day's three lines, over those runs and the waits the user started between them (the launcher's
# start, the two checks for an update, the Play that finds the pre-downloaded update and the uninstall):
# "longest wait with nothing moving during the day, starts and checks included: N s" (goal at most 3: no
# count, percent, phase or time left changed), "worst time-left error factor of any figure shown: N x" (goal
# at most 2, the figures before 10 % included) and "largest fall of the whole run's percent: N %" (goal 0).
# Then the checks' two lines, over the two checks for an update and the Play that finds the pre-downloaded
# update: "longest time a check showed no percent: N s" (goal at most 1: from the press taken) and "largest gap
# between a check's percent and its share of work: N points" (goal at most 10; the share is that of the check's
# time gone by, with a second of slack for the page's once-a-second figures).
# The very last line compares the two installs of 3.0.0, each timed from its click until the page is idle:
# "package install vs full install of the same version: N x" (package install / full install; goal at
# most 1.0). After that install the launcher is started again with the game installed, and before the last
# lines comes "launcher start to Play offered with the game installed: N s" (goal at most 3: from its page
# showing).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
files="${FILES:-100000}"
idle="${IDLE_SECONDS:-5}"
verifies="${VERIFIES:-10}"

# A new build folder is configured for Release; an existing one (BUILD_DIR) keeps its configuration.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
fi
cmake --build "$build" -j4 --target quorlauncher quor_webprocess newvqk logproducer objstore hdiffz hpatchz >/dev/null

exec xvfb-run -a -s "-screen 0 1280x800x24" python3 - "$root" "$build" "$files" "$idle" "$verifies" <<'PY'
import os, pathlib, random, re, shutil, subprocess, sys, tempfile, time

root, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
files, idle, verifies = int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
sys.path.insert(0, str(root / "scripts"))
sys.path.insert(0, str(root / "bench/lib"))
import launcher_demo as demo  # noqa: E402  the demo's server, deployment, launcher folder and walk
from page_timeline import PageTimeline  # noqa: E402  what the progress view showed through each run
import small_files_game  # noqa: E402  the layout of many small files
import bench_end  # noqa: E402  the failure report and clean-up every launcher bench ends with

VERSIONS = ["1.0.0", "2.0.0", "3.0.0"]
RUN_TIMEOUT_S = 3600  # a run of a big game on a slow, shared machine


def fixture(src, cdn, version, old=None):
    cmd = [sys.executable, str(root / "tools/fixturegen/fixturegen.py"), "--src", str(src), "--out", str(cdn),
           "--version", version, "--jobs", "4"]
    if old:
        cmd += ["--old-src", str(old[0]), "--old-version", old[1], "--hdiffz", str(build / "bin/hdiffz")]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def change_a_tenth(src, seed):
    """The next version: a tenth of the files changed in a few bytes each, as a patch changes them."""
    rng = random.Random(seed)
    for path in sorted(p for p in src.rglob("*.bin")):
        if rng.random() < 0.1:
            with open(path, "r+b") as f:
                f.seek(rng.randint(0, max(path.stat().st_size - 16, 0)))
                f.write(os.urandom(16))


def make_game(work):
    """FILES small files over nested folders, as bench/many_files.sh lays them out, and the client; then
    the update and the version to pre-download, each with a tenth of the files changed."""
    src = work / "game-src"
    small_files_game.lay_out(src, files)
    shutil.copy(build / "bin/quorlauncher", src / demo.GAME_PROCESS)  # any executable stands in
    cdn = work / "cdn"
    fixture(src, cdn, VERSIONS[0])
    previous = src
    for number, version in enumerate(VERSIONS[1:], start=1):
        following = work / f"game-src-{version}"
        shutil.copytree(previous, following)
        change_a_tenth(following, number)
        # The update patches; a pre-download fetches whole files, so 3.0.0 needs no diffs.
        fixture(following, cdn, version, (previous, VERSIONS[number - 1]) if number == 1 else None)
        shutil.rmtree(previous)
        previous = following
    shutil.rmtree(previous)
    return cdn


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("the launcher has no resident memory figure")


work = pathlib.Path(tempfile.mkdtemp(prefix="quor-idlemem-"))
server = launcher = timeline = None
try:
    print(f"building a game of {files} small files ...", flush=True)
    server = demo.DevServer(make_game(work))
    server.control("platform", "keys", {"sign_key": demo.SIGN_KEY, "list_key": demo.LIST_KEY,
                                        "pairs": demo.SWAP_PAIRS})
    server.publish(VERSIONS[0])
    exe = demo.launcher_folder(work, build, server, probe=True)
    env = demo.launcher_env(work, keep_session_bus=False)
    launcher = demo.Launcher(exe, env, work)
    launched = time.monotonic()
    launcher.start()
    pid = launcher.proc.pid
    walk = demo.Walk(server, work / "shots", work)
    walk.locate_window(60)
    walk.wait("the page to start", lambda p: p.get("ready") == "true")
    timeline = PageTimeline(walk)
    timeline.start()

    def notice_after(what, seen):
        walk.wait(what, lambda p: any(t["kind"] == "success" for t in p.get("toasts", [])[seen:]),
                  timeout_s=RUN_TIMEOUT_S)

    idle_at = [0.0]  # when the page was last seen idle after a run, before the wait for IDLE_SECONDS

    def idle_after(what, label, game_state):
        walk.wait(what, lambda p: p.get("activity") == "idle" and p.get("gameState") == str(game_state)
                  and walk.label(p) == label and walk.element(p, "btn-main").get("top"), timeout_s=RUN_TIMEOUT_S)
        idle_at[0] = time.monotonic()
        if launcher.poll() is not None:
            raise demo.WalkFailed(f"the launcher ended (exit {launcher.returncode})")
        time.sleep(idle)
        return rss_mib(pid)

    def press(element_id, took):
        """Clicks until the page shows that the click took (one on a dialog's button, just after the dialog
        opened, was seen lost, and the wait for the run it starts then lasted the hour); gives the time of
        the click that took."""
        for _ in range(3):
            at = time.monotonic()
            walk.click(element_id)
            try:
                walk.wait(f"the click on {element_id} to take", took, timeout_s=15)
                return at
            except demo.WalkFailed:
                pass
        raise demo.WalkFailed(f"three clicks on {element_id} did not take")

    fresh = idle_after("the main button to offer the install", "Install", 1)
    timeline.mark_wait("the launcher's start", launched, idle_at[0])
    print(f"idle memory at start: {fresh:.0f} MiB", flush=True)

    walk.click("btn-main")
    walk.wait("the install dialog", lambda p: walk.element(p, "dlg-install").get("v")
              and walk.element(p, "install-path").get("text"))
    began = time.monotonic()
    walk.click("btn-install-confirm")
    installed = idle_after("the installed game to be playable", "Play", 3)
    timeline.mark("install (the first)", began, idle_at[0])
    print(f"idle memory after the install ({time.monotonic() - began:.0f} s): {installed:.0f} MiB", flush=True)

    after = []
    for n in range(1, verifies + 1):
        seen = walk.toast_count()
        began = time.monotonic()
        walk.open_menu_item("menu-verify")
        notice_after(f"verify {n}'s notice", seen)
        after.append(idle_after(f"the game to be playable after verify {n}", "Play", 3))
        if n in (1, verifies):
            timeline.mark(f"verify {n}", began, idle_at[0])
        print(f"idle memory after verify {n} ({time.monotonic() - began:.0f} s): {after[-1]:.0f} MiB", flush=True)

    # The update: the check finds 2.0.0, the main button fetches and patches the changed tenth.
    server.publish(VERSIONS[1])
    seen = walk.toast_count()
    began = time.monotonic()
    walk.open_menu_item("menu-check-update")
    # The notice that the check is under way is an "info" toast too: the check has ended at the next.
    walk.wait("the update notice", lambda p: any(t["kind"] == "info" and not t["title"].startswith("Checking")
                                                 for t in p.get("toasts", [])[seen:]))
    timeline.mark_wait("check for update (finds 2.0.0)", began, time.monotonic(), check=True)
    idle_after("the main button to offer the update", "Update", 2)
    began = time.monotonic()
    walk.click("btn-main")
    day = [idle_after("the updated game to be playable", "Play", 3)]
    timeline.mark("update", began, idle_at[0])
    print(f"idle memory after the update ({time.monotonic() - began:.0f} s): {day[-1]:.0f} MiB", flush=True)

    # The pre-download of 3.0.0 beside 2.0.0, then 3.0.0 installed from its packages.
    server.publish(VERSIONS[1], pre_download=VERSIONS[2])
    seen = walk.toast_count()
    began = time.monotonic()
    walk.open_menu_item("menu-check-update")
    notice_after("the check's notice", seen)
    timeline.mark_wait("check for update (finds the pre-download)", began, time.monotonic(), check=True)
    walk.open_menu_item("menu-predownload")
    walk.wait("the pre-download's offer", lambda p: walk.element(p, "predownload-card").get("phase") == "ready"
              and walk.element(p, "btn-predownload-start").get("top"), timeout_s=RUN_TIMEOUT_S)
    seen = walk.toast_count()
    began = time.monotonic()
    walk.click("btn-predownload-start")
    notice_after("the pre-download's notice", seen)
    walk.wait("the finished pre-download", lambda p: walk.element(p, "predownload-card").get("phase") == "done")
    timeline.mark("pre-download", began, time.monotonic(), prefix="predownload")
    walk.click("btn-predownload-dismiss")
    day.append(idle_after("the game to be playable after the pre-download", "Play", 3))
    print(f"idle memory after the pre-download ({time.monotonic() - began:.0f} s): {day[-1]:.0f} MiB", flush=True)

    server.publish(VERSIONS[2])
    began = time.monotonic()
    walk.click("btn-main")  # Play finds 3.0.0 and offers the pre-downloaded package instead
    walk.wait("the main button to offer the pre-downloaded update", lambda p: p.get("activity") == "idle"
              and p.get("gameState") == "5" and walk.label(p) == "Install update"
              and walk.element(p, "btn-main").get("top"), timeout_s=RUN_TIMEOUT_S)
    timeline.mark_wait("Play that finds the pre-downloaded update", began, time.monotonic(), check=True)
    time.sleep(idle)
    offered = rss_mib(pid)
    print(f"idle memory while the pre-downloaded update is offered: {offered:.0f} MiB", flush=True)
    seen = walk.toast_count()
    began = press("btn-main", lambda p: p.get("activity") != "idle" or walk.label(p) != "Install update")
    notice_after("the package install's notice", seen)
    day.append(idle_after("the game to be playable after the package install", "Play", 3))
    package_install_s = idle_at[0] - began
    timeline.mark("package install (the first)", began, idle_at[0])
    print(f"idle memory after the package install ({time.monotonic() - began:.0f} s): {day[-1]:.0f} MiB",
          flush=True)

    launcher_log = work / "home/.local/share/quorZivazed/Ostralin/OstralinZivazed.log"

    def offer_sent_since(offset):
        """Waits until the launcher's log, from offset on, shows the page told of a game to install."""
        offer = re.compile(rb'NotifyWeb start: \{"data":\{[^\n]*"game_state":1[,}][^\n]*"type":1\}')
        deadline = time.monotonic() + RUN_TIMEOUT_S
        while time.monotonic() < deadline:
            with open(launcher_log, "rb") as log_file:
                log_file.seek(offset if launcher_log.stat().st_size >= offset else 0)  # rolled over meanwhile
                if offer.search(log_file.read()):
                    return
            time.sleep(0.2)
        raise demo.WalkFailed("the launcher never offered the install after the uninstall")

    seen = walk.toast_count()
    log_before_uninstall = launcher_log.stat().st_size
    walk.open_menu_item("menu-uninstall")
    walk.wait("the uninstall confirmation", lambda p: walk.element(p, "dlg-uninstall").get("v"))
    began = press("btn-uninstall-confirm", lambda p: not walk.element(p, "dlg-uninstall").get("v"))
    notice_after("the uninstall's notice", seen)
    timeline.mark_wait("uninstall", began, time.monotonic())
    offer_sent_since(log_before_uninstall)
    uninstalled = idle_after("the main button to offer the install again", "Install", 1)
    print(f"idle memory after the uninstall: {uninstalled:.0f} MiB", flush=True)
    longest = walk.state().get("longestCall") or {}  # the day's, before the install below

    # 3.0.0 again, now installed in full from the CDN: the yardstick of the package install. Measured after
    # the day's figures, which it leaves as they were.
    walk.click("btn-main")
    walk.wait("the install dialog", lambda p: walk.element(p, "dlg-install").get("v")
              and walk.element(p, "install-path").get("text"))
    began = press("btn-install-confirm", lambda p: not walk.element(p, "dlg-install").get("v"))
    idle_after("the game installed in full to be playable", "Play", 3)
    full_install_s = idle_at[0] - began
    timeline.mark("install (the second)", began, idle_at[0])
    timeline.stop()
    for line in timeline.report():
        print(line, flush=True)
    for line in timeline.day_report():
        print(line, flush=True)
    for line in timeline.check_report():
        print(line, flush=True)
    if os.environ.get("TIMELINE_OUT"):
        timeline.dump(os.environ["TIMELINE_OUT"])
    # The launcher started again with the game installed: from its page showing until Play is offered (goal
    # at most 3 s), and the longest wait of a page call meanwhile (goal at most 0.5 s).
    launcher.stop()
    walk.restart(launcher)
    pid = launcher.proc.pid
    shown = time.monotonic()
    walk.wait("Play offered after a start", lambda p: p.get("activity") == "idle" and p.get("gameState") == "3"
              and walk.label(p) == "Play" and walk.element(p, "btn-main").get("top"), timeout_s=RUN_TIMEOUT_S)
    start_to_play_s = time.monotonic() - shown
    start_call = walk.state().get("longestCall") or {}
    print(f"launcher start to Play offered with the game installed: {start_to_play_s:.1f} s (longest page call "
          f"{start_call.get('ms', 0) / 1000:.1f} s, {start_call.get('name') or 'no call timed'})", flush=True)
    print(f"package install of {VERSIONS[2]}: {package_install_s:.1f} s, full install of {VERSIONS[2]}: "
          f"{full_install_s:.1f} s", flush=True)

    print(f"launcher idle memory after uninstall vs fresh start: {round(uninstalled - fresh)} MiB")
    print(f"launcher idle memory growth after ten verifies: {round(after[-1] - after[0])} MiB")
    print("launcher idle memory after a day of runs vs after the install: "
          f"{round(max(after + day) - installed)} MiB")
    print(f"launcher idle memory while an update is offered vs after the install: {round(offered - installed)} MiB")
    print(f"longest page call unanswered during the day: {longest.get('ms', 0) / 1000:.1f} s "
          f"({longest.get('name') or 'no call timed'})")
    print(f"package install vs full install of the same version: {package_install_s / full_install_s:.2f} x")
except demo.WalkFailed as failure:
    bench_end.fail(failure, work)
finally:
    bench_end.clean_up(work, timeline, launcher, server)
PY
