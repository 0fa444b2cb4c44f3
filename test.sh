#!/usr/bin/env bash
# Builds the launcher twice (plain with GCC, and with clang, AddressSanitizer + UndefinedBehaviorSanitizer
# and the fuzzers' coverage) and runs the whole CTest suite against both builds (below four processors,
# the roads through the real launcher against the plain build only), and each fuzz target of
# fuzz/, built from the sanitizer tree's libraries, for a few seconds (scripts/fuzz.sh). The sanitizer
# build runs while the plain tests do, and so do the concurrency tests under ThreadSanitizer in a small
# tree of their own (scripts/tsan.sh); the fuzz targets run while the sanitizer tests do. Exits non-zero
# when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh

# The builds, the tests and everything they start keep their temporary files in a folder of this run's own,
# removed at its end: what a test killed by a crash or its time limit could not remove goes with it.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/quor-suite-XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR=$run_tmp

jobs=$(nproc)
# Line tables are all the plain tree's stacks need; full debug information was a fifth of its compile time.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_STRICT=ON -DQUOR_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j"$jobs"
# One clang tree serves the sanitizer tests and the fuzz targets: the libraries are compiled once for both,
# and clang compiles the instrumented tree in about half of GCC's time. A tree keeps the compiler it was
# first configured with, so one made earlier with another is configured afresh.
if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' build-asan/CMakeCache.txt; then
  rm -rf build-asan/CMakeCache.txt build-asan/CMakeFiles
fi
# Line tables are all the sanitizers' reports need too; full debug information was a quarter of its build.
# Configured in the background job with its build: the configuration alone is half a minute of clang
# probing on a small machine.
build_asan() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON \
    -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
    -DQUOR_BENCH=OFF -DQUOR_STRICT=ON -DQUOR_WERROR=ON >/dev/null &&
    cmake --build build-asan -j"$jobs"
}

# The sanitizer build and the ThreadSanitizer run go beside the plain tests at the lowest priority, on the
# processor time they leave while they wait. Their output goes to a log, shown when they fail. Once nothing
# timed runs beside them any more they are raised to normal priority: on a machine shared with other work,
# the lowest priority got them almost no processor time at all, and the rest of the run waited for them.
# Raising a priority takes the right to (root, or a nice limit); without it they stay where they are.
background_pid=
start_background() {
  local log=$1; shift
  mkdir -p "$(dirname "$log")"
  (renice 19 -p "$BASHPID" >/dev/null && "$@") >"$log" 2>&1 &
  background_pid=$!
}
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
# The job and everything it has started; what it starts later inherits the priority of its parent.
raise_background() {
  local pid=$1
  renice 0 -p "$pid" $(descendants "$pid") >/dev/null 2>&1 || true
}
finish_background() {
  local pid=$1 log=$2
  if ! wait "$pid"; then
    tail -60 "$log"
    echo "failed; see $log"
    return 1
  fi
}
start_background build-asan/build.log build_asan
asan_build=$background_pid
start_background build-tsan/run.log bash scripts/tsan.sh --jobs "$jobs"
tsan_run=$background_pid

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Most tests wait on processes, timers and loopback servers rather than the processor, so a small
# machine still runs four at a time.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
# Browser tests need a display; every run gets its own virtual one.
run_suite() {
  local dir=$1; shift
  xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" "$@"
}

status=0
echo "== tests (plain build)"
run_suite build || status=1
echo "== sanitizer build"
raise_background "$asan_build"
if finish_background "$asan_build" build-asan/build.log; then
  # The fuzz targets' quick run goes beside the sanitizer tests: each takes one processor for a fixed
  # time, while the tests mostly wait.
  bash scripts/fuzz.sh --tree build-asan >build-asan/fuzz.log 2>&1 &
  fuzz_run=$!
  echo "== tests (sanitizer build)"
  # The page's own tests hold the page's scripts, which the sanitizers do not see: the sanitizer tree
  # does not build them (tests/browser/CMakeLists.txt). The other no-sanitizer tests run nothing of this
  # build, or walk roads that the road tests walk there too.
  # The roads through the real launcher are half of this suite's time and run about twice as slowly here
  # as in the plain tree. Below four processors they are left to the plain tree, where they have run
  # already; the window tests run the same main window here. That keeps the whole run within about half an
  # hour on two processors.
  roads=()
  if [ "$jobs" -lt 4 ]; then
    roads=(-E '^PageRoadsTest')
  fi
  run_suite build-asan -LE no-sanitizer "${roads[@]}" || status=1
  echo "== fuzz targets (quick run)"
  wait "$fuzz_run" || status=1
  cat build-asan/fuzz.log
else
  status=1
fi
echo "== concurrency tests (ThreadSanitizer)"
raise_background "$tsan_run"
finish_background "$tsan_run" build-tsan/run.log && tail -3 build-tsan/run.log || status=1
exit $status
