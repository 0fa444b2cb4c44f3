#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz and runs each one from its seed corpus.
#
#   scripts/fuzz.sh            quick run (what ./test.sh does): 5 s per target
#   scripts/fuzz.sh 600        a longer run for developers: 600 s per target
#   scripts/fuzz.sh 60 manifest_fuzz   only the named targets
#   scripts/fuzz.sh build      only builds them (./test.sh does that while the tests run)
#
# New inputs go to build-fuzz/fuzz-corpus/<target>/, never into the repository's fuzz/corpus/. A crash
# leaves its input in build-fuzz/fuzz-artifacts/ and fails the script; add that input to
# fuzz/corpus/<target>/ and a regression test to the normal suite once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
if [ "${1:-}" = build ]; then
  build_only=true
  shift
fi
seconds=${1:-5}
shift || true
targets=("$@")
build_targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  build_targets=(quor_fuzz_targets)
  targets=(manifest_fuzz diff_manifest_fuzz predownload_list_fuzz settings_file_fuzz server_list_fuzz
           version_check_fuzz bridge_message_fuzz)
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQUOR_FUZZ=ON -DQUOR_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${build_targets[@]}" >/dev/null
$build_only && exit 0

artifacts=build-fuzz/fuzz-artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  work=build-fuzz/fuzz-corpus/$target
  mkdir -p "$work"
  echo "== fuzz $target (${seconds} s)"
  # -rss_limit_mb and -max_len keep one input from taking the machine; the run itself is bounded by time.
  if ! build-fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=0 -artifact_prefix="$artifacts/$target-" "$work" "fuzz/corpus/$target" \
      >"build-fuzz/fuzz-$target.log" 2>&1; then
    echo "fuzz target $target failed; see build-fuzz/fuzz-$target.log and $artifacts/"
    tail -40 "build-fuzz/fuzz-$target.log"
    status=1
  fi
done
exit $status
