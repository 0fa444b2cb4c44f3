#!/usr/bin/env bash
# Runs each libFuzzer target of fuzz/ from its seed corpus.
#
#   scripts/fuzz.sh                  builds them with clang in build-fuzz, then a quick run: 5 s per target
#   scripts/fuzz.sh 600              a longer run for developers: 600 s per target
#   scripts/fuzz.sh 60 manifest_fuzz only the named targets
#   scripts/fuzz.sh --tree build-asan
#                                    the targets a clang sanitizer tree built beside its tests
#                                    (-DQUOR_SANITIZE=ON -DQUOR_FUZZ=ON), as ./test.sh does
#
# New inputs go to TREE/fuzz-corpus/<target>/, never into the repository's fuzz/corpus/. A crash leaves
# its input in TREE/fuzz-artifacts/ and fails the script; add that input to fuzz/corpus/<target>/ and a
# regression test to the normal suite once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=
if [ "${1:-}" = --tree ]; then
  tree=$2
  shift 2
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

if [ -z "$tree" ]; then
  tree=build-fuzz
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang CXX=clang++ cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DQUOR_FUZZ=ON -DQUOR_BENCH=OFF \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$tree" -j"$(nproc)" --target "${build_targets[@]}" >/dev/null

artifacts=$tree/fuzz-artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  work=$tree/fuzz-corpus/$target
  mkdir -p "$work"
  echo "== fuzz $target (${seconds} s)"
  # -rss_limit_mb and -max_len keep one input from taking the machine; the run itself is bounded by time.
  if ! "$tree"/fuzz/"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=0 -artifact_prefix="$artifacts/$target-" "$work" "fuzz/corpus/$target" \
      >"$tree/fuzz-$target.log" 2>&1; then
    echo "fuzz target $target failed; see $tree/fuzz-$target.log and $artifacts/"
    tail -40 "$tree/fuzz-$target.log"
    status=1
  fi
done
exit $status
