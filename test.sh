#!/usr/bin/env bash
# Builds the launcher twice (plain with GCC, and with clang, AddressSanitizer + UndefinedBehaviorSanitizer
# and the fuzzers' coverage) and runs the whole CTest suite against both builds, then runs each fuzz target
# of fuzz/, built from the sanitizer tree's libraries, for a few seconds (scripts/fuzz.sh). The sanitizer
# build runs while the plain tests do, and so do the concurrency tests under ThreadSanitizer in a small
# tree of their own (scripts/tsan.sh). Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh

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
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
  -DQUOR_BENCH=OFF -DQUOR_STRICT=ON -DQUOR_WERROR=ON >/dev/null

# The sanitizer build and the ThreadSanitizer run go beside the plain tests at the lowest priority, on the
# processor time they leave while they wait. Their output goes to a log, shown when they fail.
background_pid=
start_background() {
  local log=$1; shift
  nice -n 19 "$@" >"$log" 2>&1 &
  background_pid=$!
}
finish_background() {
  local pid=$1 log=$2
  if ! wait "$pid"; then
    tail -60 "$log"
    echo "failed; see $log"
    return 1
  fi
}
start_background build-asan/build.log cmake --build build-asan -j"$jobs"
asan_build=$background_pid
mkdir -p build-tsan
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
if finish_background "$asan_build" build-asan/build.log; then
  echo "== tests (sanitizer build)"
  # The page tests hold the page's scripts, which the sanitizers do not see.
  run_suite build-asan -LE no-sanitizer -E '^LauncherPage[./]' || status=1
  echo "== fuzz targets (quick run)"
  bash scripts/fuzz.sh --tree build-asan || status=1
else
  status=1
fi
echo "== concurrency tests (ThreadSanitizer)"
finish_background "$tsan_run" build-tsan/run.log && tail -3 build-tsan/run.log || status=1
exit $status
