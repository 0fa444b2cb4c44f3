#!/usr/bin/env bash
# Launcher start-up against a bare WebKitGTK window (bench/startup/bare_webview.cpp) under Xvfb, both showing
# the same page (the launcher's "dist" page when the tree has one, else bench/startup/page). Per run and
# program, from a fresh home folder:
#   - time from process start to the window shown with the page loaded (launcher: the later of its log lines
#     for the window shown and the page's load end; bare window: its "shown" line);
#   - resident memory of the program with all its engine processes (every descendant: WebKit's network and
#     web processes, their sandbox helpers), 2 s after that point; RSS and PSS summed.
# Figures are medians over RUNS runs (default 3), the programs taking turns.
# Last line: "startup ratio vs bare webview: R" with R = bare window's time / the launcher's.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
runs="${RUNS:-3}"

# A new build folder is configured for Release; an existing one (BUILD_DIR) keeps its configuration.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
fi
cmake --build "$build" -j4 --target startup_bench >/dev/null

page="$root/web/dist"
[ -f "$page/index.html" ] || page="$root/bench/startup/page"

exec xvfb-run -a -s "-screen 0 1280x800x24" python3 - "$root" "$build" "$page" "$runs" <<'PY'
import datetime, json, os, shutil, signal, statistics, subprocess, sys, tempfile, time

root, build, page, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
bin_dir = os.path.join(build, "bin")
SHOW_LINE = "Show main window after first launch content ready"
LOAD_END_LINE = "OnLoadEnd start"
TIMEOUT = 60
sys.path.insert(0, os.path.join(root, "bench", "lib"))
from process_tree import descendants  # noqa: E402

def now_ms():
    return time.time() * 1000.0

def memory_kib(pid):
    rss = pss = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss

def stop(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()

def fresh_env(home):
    env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
    for name, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    return env

def start_devserver():
    server = subprocess.Popen([sys.executable, "-u", os.path.join(root, "tools/devserver/devserver.py"),
                               "--listeners", "main", "--stdin-lifeline"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = None
    for line in server.stdout:
        words = line.split()
        if words[:2] == ["listening", "main"]:
            port = int(words[2])
        if words[:1] == ["ready"]:
            break
    if port is None:
        sys.exit("startup bench: the development server did not start")
    return server, port

def launcher_folder(work, port):
    exe = os.path.join(work, "exe")
    os.makedirs(exe)
    shutil.copy2(os.path.join(bin_dir, "quorlauncher"), exe)
    for folder in ("cef_x64", "vqk", "obs"):
        if os.path.isdir(os.path.join(bin_dir, folder)):
            shutil.copytree(os.path.join(bin_dir, folder), os.path.join(exe, folder))
    shutil.copytree(page, os.path.join(exe, "dist"))
    with open(os.path.join(bin_dir, "deployment.json")) as f:
        deployment = json.load(f)
    url = f"http://127.0.0.1:{port}"
    for key in ("tracker_endpoint", "log_endpoint"):
        deployment[key] = url
    deployment["config_default_base"] = url + "/hu"
    deployment["config_fallback_base"] = url + "/fb"
    deployment["server_list_primary"] = url + "/l1/server.txt"
    deployment["server_list_backup"] = url + "/l2/server.txt"
    deployment["obs_endpoint"] = f"127.0.0.1:{port}"
    deployment["obs_protocol"] = "http"
    with open(os.path.join(exe, "deployment.json"), "w") as f:
        json.dump(deployment, f)
    return exe

def log_time_ms(line):
    stamp = " ".join(line.split()[:2])
    parsed = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S,%f")
    return parsed.timestamp() * 1000.0

def run_launcher(exe, home):
    env = fresh_env(home)
    log = os.path.join(env["XDG_DATA_HOME"], "quorZivazed/Ostralin/OstralinZivazed.log")
    start = now_ms()
    process = subprocess.Popen([os.path.join(exe, "quorlauncher")], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.time() + TIMEOUT
        # The window may be shown before the load ends (the deferred show); the point measured is the later
        # of the two.
        shown = loaded = None
        while shown is None or loaded is None:
            if time.time() > deadline or process.poll() is not None:
                sys.exit("startup bench: the launcher did not show its page")
            time.sleep(0.02)
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    for line in f:
                        if SHOW_LINE in line and shown is None:
                            shown = log_time_ms(line)
                        if LOAD_END_LINE in line and loaded is None:
                            loaded = log_time_ms(line)
        time.sleep(2)
        return max(shown, loaded) - start, memory_kib(process.pid)
    finally:
        stop(process)

def run_bare(url, home, sandbox):
    env = fresh_env(home)
    args = [os.path.join(build, "bench", "startup", "bare_webview"), url] + (["--sandbox"] if sandbox else [])
    start = now_ms()
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               start_new_session=True)
    try:
        line = process.stdout.readline()
        if not line.startswith("shown "):
            sys.exit("startup bench: the bare window did not show its page")
        shown = float(line.split()[1])
        time.sleep(2)
        return shown - start, memory_kib(process.pid)
    finally:
        stop(process)

server, port = start_devserver()
work = tempfile.mkdtemp(prefix="quor-startup-")
try:
    exe = launcher_folder(work, port)
    # The launcher runs its web processes sandboxed where bubblewrap works; the bare window does the same.
    sandbox = subprocess.run(["bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0 \
        if shutil.which("bwrap") else False
    url = "file://" + os.path.join(exe, "dist", "index.html")
    ours, bare = [], []
    for run in range(runs):
        bare.append(run_bare(url, os.path.join(work, f"bare-home-{run}"), sandbox))
        ours.append(run_launcher(exe, os.path.join(work, f"launcher-home-{run}")))
finally:
    server.stdin.close()
    server.wait()
    shutil.rmtree(work, ignore_errors=True)

def medians(samples):
    return (statistics.median(s[0] for s in samples), statistics.median(s[1][0] for s in samples),
            statistics.median(s[1][1] for s in samples))

our_time, our_rss, our_pss = medians(ours)
bare_time, bare_rss, bare_pss = medians(bare)
print(f"median of {runs} runs, page {page}, web process sandbox {'on' if sandbox else 'off'}")
print(f"start to window shown with page loaded: launcher {our_time:.0f} ms, bare webview {bare_time:.0f} ms")
print(f"resident memory with engine processes (RSS): launcher {our_rss / 1024:.1f} MiB, "
      f"bare webview {bare_rss / 1024:.1f} MiB, ratio {our_rss / bare_rss:.2f}")
print(f"proportional memory with engine processes (PSS): launcher {our_pss / 1024:.1f} MiB, "
      f"bare webview {bare_pss / 1024:.1f} MiB, ratio {our_pss / bare_pss:.2f}")
print(f"startup ratio vs bare webview: {bare_time / our_time:.2f}")
PY
