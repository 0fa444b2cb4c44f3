#!/usr/bin/env bash
# Runs the concurrency tests (weak callbacks, framework threads and posted tasks, timers, the download
# speed pacer, the file check whose batches run side by side, the package install's workers, the thread of
# a run's start steps, the settings file's line of writes) under ThreadSanitizer, in a clang tree of their
# own that builds only those test programs and the libraries they link. Exits non-zero when a test fails or a data race is reported; ./test.sh runs
# it beside the other builds.
#
#   scripts/tsan.sh                 the tree build-tsan, as many build jobs as processors
#   scripts/tsan.sh --tree DIR      another tree
#   scripts/tsan.sh --jobs N        N build jobs
set -euo pipefail
cd "$(dirname "$0")/.."

tree=build-tsan
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    --tree) tree=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: scripts/tsan.sh [--tree DIR] [--jobs N]" >&2; exit 2 ;;
  esac
done
# The tree builds these programs and nothing else; every test they hold runs.
targets=(tests/toolkit/toolkit_test tests/download/download_speed_limit_test tests/cdn/cdn_check_file_test
  tests/core/core_parallel_jobs_test tests/installer/installer_test tests/resources/resources_start_steps_test
  tests/core/core_cache_file_test)

# A tree keeps the compiler it was first configured with.
if [ -f "$tree/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$tree/CMakeCache.txt"; then
  rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
fi
# Not optimised: the build is most of the time this takes (the tests run in seconds), and line tables are
# all a race's stacks need.
CC=clang CXX=clang++ cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_TSAN=ON -DQUOR_BENCH=OFF \
  -DQUOR_STRICT=ON -DQUOR_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -gline-tables-only" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -gline-tables-only" >/dev/null
cmake --build "$tree" -j"$jobs" --target "${targets[@]##*/}"

# A reported race fails the test that ran into it.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
# Each program runs all its tests in one process, bounded by 15 minutes: the installer's program takes under
# a minute alone and more than five on a machine loaded by other builds (it writes and removes games of
# tens of thousands of files), and a hang still ends the run.
# The caller shows only the end of this output, so what failed is told again last.
status=0
failures=()
for program in "${targets[@]}"; do
  echo "== $program"
  log="$tree/${program##*/}.log"
  code=0
  timeout 900 "$tree/$program" --gtest_brief=1 2>&1 | tee "$log" || code=${PIPESTATUS[0]}
  if [ "$code" -ne 0 ]; then
    status=1
    why="exit $code"
    [ "$code" -eq 124 ] && why="timed out"
    failures+=("$program ($why)")
    failures+=("$(grep -E '^\[  FAILED  \]|ThreadSanitizer|^    #[0-9] ' "$log" | head -40 || true)")
  fi
done
if [ $status -ne 0 ]; then
  echo "== concurrency tests that failed"
  printf '%s\n' "${failures[@]}"
fi
exit $status
