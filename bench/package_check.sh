#!/usr/bin/env bash
# The check of pre-downloaded packages (resources::CheckPackage, as "Install update" runs it before any
# package is unpacked) over COUNT (default 20000) small gzip packages in a temporary folder, with the
# allocator set up as the launcher sets it. Last line: "packages checked per second: N" (the best of
# PASSES, default 3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target package_check_bench >/dev/null
"$build/bench/check/package_check_bench" "${COUNT:-20000}" "${PASSES:-3}"
