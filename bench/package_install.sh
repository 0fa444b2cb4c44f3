#!/usr/bin/env bash
# The install of a pre-downloaded version ("Install update") over COUNT (default 20000) small installed files,
# each with its package beside it, in a temporary folder with a home of its own. Prints the time of each
# phase; last line: "package install: N s".
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target package_install_bench >/dev/null
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# The installer's debug lines (the lists it reads) are left out.
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  "$build/bench/check/package_install_bench" "${COUNT:-20000}" |
  grep -E '^(preparing|checking|unpacking|removing|result|package install): '
