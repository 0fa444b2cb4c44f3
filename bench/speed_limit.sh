#!/usr/bin/env bash
# The download speed limit over loopback: nginx serves one file; this engine fetches (a) one range alone
# and (b) four ranges at once (four transfers), each case under a limit of LIMIT bytes per second (default
# 1 MiB/s) for about SECONDS seconds (default 10). The rate is the bytes over the whole run; the peak is
# the highest rate over any one-second window. Both are given as a share of the limit: the rate should be
# within 10 % of 1, the peak at most 1.1.
# Last lines: "speed limit share, one transfer: R (peak P)" and "speed limit share, four transfers: R (peak P)".
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib/nginx.sh"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
limit="${LIMIT:-1048576}"
seconds="${SECONDS_PER_CASE:-10}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target speed_limit_bench >/dev/null
driver="$build/bench/download/speed_limit_bench"

work="$(mktemp -d)"
cleanup() {
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx workers may run as another user
mkdir -p "$work/www" "$work/logs"

file_bytes=$((limit * seconds + 16))
head -c "$file_bytes" /dev/urandom >"$work/www/package.pkg"
chmod 644 "$work/www/package.pkg"
start_nginx "$work" "$work/www" "package.pkg"

declare -A share
measure() {  # case name, transfers
  local name="$1" transfers="$2" out
  rm -rf "$work/out" && mkdir -p "$work/out"
  out="$("$driver" "http://127.0.0.1:$nginx_port/package.pkg" "$work/out" "$limit" "$transfers" \
    $((limit * seconds / transfers)) | tail -n 1)"
  share[$name]="$(python3 -c 'import sys
total, took, peak, limit = map(float, sys.argv[1:])
print(f"{total / took / limit:.3f} (peak {peak / limit:.3f})")' $out "$limit")"
  printf '%s: %s, limit %d bytes/s\n' "$name" "$out" "$limit"
}

measure "one transfer" 1
measure "four transfers" 4

echo "speed limit share, one transfer: ${share["one transfer"]}"
echo "speed limit share, four transfers: ${share["four transfers"]}"
