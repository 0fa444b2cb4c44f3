#!/usr/bin/env bash
# The launcher's CPU while it downloads: the real launcher (bin/quorlauncher) under Xvfb installs a game from
# the development CDN, each connection throttled to 64 KiB/s, so the page shows the download for minutes.
# Once the page shows it (plus a few seconds for its opening animations), the CPU time of the launcher and
# all its processes (WebKit's web and network processes and their sandbox helpers) is read from
# /proc/<pid>/stat (utime + stime) at the start and the end of WINDOW seconds (default 15).
# Goal: at most 10 % of one core. Without a GPU every repaint costs CPU, so what
# counts is how often the page repaints: once per progress poll at most, never continuously.
# The install is started by a small script in the bench's own copy of the page that presses the Install
# button and the dialog's confirmation and then stops, so no driver runs during the measurement.
# Last line: "launcher CPU while downloading: N% of one core".
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
window="${WINDOW:-15}"

# A new build folder is configured for Release; an existing one (BUILD_DIR) keeps its configuration.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
fi
cmake --build "$build" -j4 --target quorlauncher quor_webprocess newvqk logproducer objstore >/dev/null

exec xvfb-run -a -s "-screen 0 1280x800x24" python3 - "$root" "$build" "$window" <<'PY'
import json, os, pathlib, shutil, subprocess, sys, tempfile, time

root, build, window = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), float(sys.argv[3])
sys.path.insert(0, str(root / "scripts"))
import launcher_demo as demo  # noqa: E402  the demo's server, deployment and launcher folder
sys.path.insert(0, str(root / "bench/lib"))
from process_tree import descendants  # noqa: E402

VERSION = "1.0.0"
THROTTLE = 64 << 10
GAME_BYTES = 24 << 20  # at 64 KiB/s per connection the download lasts well beyond the measurement
START_TIMEOUT_S = 90
SETTLE_S = 6  # past the page's opening animations (the status pulse and the bar's sheen, about 4 s)
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pids):
    """utime + stime of each process still there, by pid and start time (a reused pid is another process)."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the ")": state is field 3 of stat, so utime (14), stime (15), starttime (22) sit at 11, 12, 19.
        ticks[(pid, fields[19])] = int(fields[11]) + int(fields[12])
    return ticks


def make_game(work):
    folder = work / "game-src"
    (folder / "Ostralin/Content/Paks").mkdir(parents=True)
    shutil.copy(build / "bin/quorlauncher", folder / demo.GAME_PROCESS)  # any executable stands in
    for n in range(4):
        (folder / f"Ostralin/Content/Paks/part{n}.pak").write_bytes(os.urandom(GAME_BYTES // 4))
    cdn = work / "cdn"
    subprocess.run([sys.executable, str(root / "tools/fixturegen/fixturegen.py"), "--src", str(folder),
                    "--out", str(cdn), "--version", VERSION], check=True, stdout=subprocess.DEVNULL)
    return cdn


work = pathlib.Path(tempfile.mkdtemp(prefix="quor-pagecpu-"))
server = launcher = None
try:
    server = demo.DevServer(make_game(work))
    server.control("platform", "keys", {"sign_key": demo.SIGN_KEY, "list_key": demo.LIST_KEY,
                                        "pairs": demo.SWAP_PAIRS})
    server.publish(VERSION)
    server.control("cdn", "fault", {"throttle": THROTTLE, "count": -1})
    exe = demo.launcher_folder(work, build, server, probe=False)
    script = f"window.QUOR_BENCH_URL = {json.dumps(server.url + '/page/state')};\n"
    (exe / "dist/js/bench_start.js").write_text(script + (root / "bench/page_cpu/start_install.js").read_text())
    index = exe / "dist/index.html"
    index.write_text(index.read_text().replace("</body>", '<script src="js/bench_start.js"></script>\n</body>'))
    env = demo.launcher_env(work, keep_session_bus=False)
    with open(work / "launcher.out", "w") as out:
        launcher = subprocess.Popen([str(exe / "quorlauncher")], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + START_TIMEOUT_S
    while (server.control("page", "state")["state"] or {}).get("bench") != "downloading":
        if time.monotonic() > deadline or launcher.poll() is not None:
            sys.exit("page cpu bench: the page did not show the download")
        time.sleep(0.2)
    time.sleep(SETTLE_S)
    before = cpu_ticks(descendants(launcher.pid))
    started = time.monotonic()
    time.sleep(window)
    pids = descendants(launcher.pid)
    after = cpu_ticks(pids)
    elapsed = time.monotonic() - started
    if launcher.poll() is not None:
        sys.exit("page cpu bench: the launcher ended during the measurement")
    if [p for name in ("home", "launcher") for p in (work / name).rglob("version.txt")]:
        sys.exit("page cpu bench: the install ended before the measurement did; make the game bigger")
    used = sum(ticks - before.get(key, 0) for key, ticks in after.items()) / TICKS
    by_name = {}
    for (pid, _start), ticks in after.items():
        try:
            name = pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            name = "?"
        by_name[name] = by_name.get(name, 0) + ticks - before.get((pid, _start), 0)
    print("by process: " + ", ".join(f"{name} {100.0 * t / TICKS / elapsed:.1f}%"
                                      for name, t in sorted(by_name.items(), key=lambda i: -i[1])))
    print(f"{len(pids)} processes (launcher, engine processes, sandbox helpers), {elapsed:.1f} s, "
          f"CDN throttled to {THROTTLE >> 10} KiB/s per connection")
    print(f"launcher CPU while downloading: {100.0 * used / elapsed:.1f}% of one core")
finally:
    if launcher and launcher.poll() is None:
        os.killpg(launcher.pid, 9)
        launcher.wait()
    if server:
        server.stop()
    shutil.rmtree(work, ignore_errors=True)
PY
