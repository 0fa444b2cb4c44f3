#!/usr/bin/env bash
# Page bridge against the real browser engine under Xvfb (Release, own build folder). Each run of the driver
# starts the engine once, loads a local page and measures the time from the engine start to the page's load
# end, then CALLS awaited page -> launcher round trips (default 10000) and as many launcher -> page ones.
# Figures are medians over RUNS runs (default 3).
# Last line: "bridge round trips per second: N" (page -> launcher).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
runs="${RUNS:-3}"
calls="${CALLS:-10000}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target bridge_bench >/dev/null

out="$(mktemp)"
log="$(mktemp)"
trap 'rm -f "$out" "$log"' EXIT
for run in $(seq "$runs"); do
  # The driver's output also carries the launcher's and the engine's log; only its result lines are kept.
  if ! xvfb-run -a "$build/bench/bridge/bridge_bench" --calls "$calls" >"$log" 2>&1; then
    cat "$log" >&2
    echo "bridge bench run $run failed" >&2
    exit 1
  fi
  grep '^result: ' "$log" >>"$out"
done

python3 - "$out" "$runs" "$calls" <<'PY'
import statistics, sys
path, runs, calls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
values = {}
for line in open(path):
    _, name, value = line.split()
    values.setdefault(name, []).append(float(value))
names = ["engine_start_ms", "start_to_load_end_ms", "page_calls_per_second", "launcher_calls_per_second"]
if any(len(values.get(name, [])) != runs for name in names):
    sys.exit("bridge bench: a run gave incomplete results")
median = {name: statistics.median(values[name]) for name in names}
print(f"median of {runs} runs, {calls} calls each way")
print(f"engine start: {median['engine_start_ms']:.0f} ms")
print(f"engine start to first page load end: {median['start_to_load_end_ms']:.0f} ms")
print(f"launcher -> page round trips per second: {median['launcher_calls_per_second']:.0f}")
print(f"bridge round trips per second: {median['page_calls_per_second']:.0f}")
PY
