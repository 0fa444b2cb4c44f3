#!/usr/bin/env bash
# Download throughput over loopback: nginx serves (a) one 1 GiB file and (b) a package of 1000 contiguous
# 1 MiB files; each is fetched by this engine (bench driver, four threads; (b) as 1000 ranged tasks), by
# aria2c -x4 -s4 and by one curl. Each figure is the median of RUNS runs (default 3).
# Last line: "transfer ratio vs aria2c: R" (ours / aria2c, the smaller of the two cases).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib/nginx.sh"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
runs="${RUNS:-3}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target transfer_bench >/dev/null
driver="$build/bench/download/transfer_bench"

work="$(mktemp -d)"
cleanup() {
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx workers may run as another user
mkdir -p "$work/www" "$work/logs" "$work/out"

big_bytes=$((1024 * 1024 * 1024))
files=1000
file_bytes=$((1024 * 1024))
pkg_bytes=$((files * file_bytes))
head -c "$big_bytes" /dev/urandom >"$work/www/big.bin"
head -c "$pkg_bytes" "$work/www/big.bin" >"$work/www/package.pkg"
chmod 644 "$work/www/"*

start_nginx "$work" "$work/www" "package.pkg"

now() { date +%s.%N; }

# Seconds of one fetch; the output folder is emptied before and after.
time_run() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  local began ended
  began="$(now)"
  "$@" >/dev/null
  ended="$(now)"
  python3 -c "print($ended - $began)"
}

# Median seconds over the runs; the last run's output is checked against the source by the caller.
median_of() {
  local times=()
  for _ in $(seq "$runs"); do times+=("$(time_run "$@")"); done
  python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "${times[@]}"
}

check_parts() {  # $1 source file; our part files concatenated in order must equal it
  python3 - "$1" "$work/out" <<'PY'
import os, re, sys
src, out = sys.argv[1], sys.argv[2]
def order(name):
    return [int(n) for n in re.findall(r"\d+", name)]
names = sorted(os.listdir(out), key=order)
with open(src, "rb") as f:
    for name in names:
        data = open(os.path.join(out, name), "rb").read()
        if f.read(len(data)) != data:
            sys.exit(f"mismatch in {name}")
    if f.read(1):
        sys.exit("output shorter than the source")
PY
}

declare -A mbps
measure() {  # case name, url, bytes, files for our driver
  local name="$1" url="$2" bytes="$3" count="$4" t
  t="$(median_of "$driver" "$url" "$work/out" "$bytes" "$count")"
  check_parts "$work/www/$(basename "$url")"
  mbps[$name,ours]="$(python3 -c "print($bytes / $t / 1e6)")"
  t="$(median_of aria2c -x4 -s4 --quiet --allow-overwrite=true --auto-file-renaming=false -d "$work/out" -o f "$url")"
  cmp -s "$work/out/f" "$work/www/$(basename "$url")" || { echo "aria2c output differs" >&2; exit 1; }
  mbps[$name,aria2c]="$(python3 -c "print($bytes / $t / 1e6)")"
  t="$(median_of curl -s -o "$work/out/f" "$url")"
  mbps[$name,curl]="$(python3 -c "print($bytes / $t / 1e6)")"
  rm -rf "$work/out" && mkdir -p "$work/out"
  printf '%s: ours %.0f MB/s, aria2c -x4 -s4 %.0f MB/s, curl %.0f MB/s\n' "$name" \
    "${mbps[$name,ours]}" "${mbps[$name,aria2c]}" "${mbps[$name,curl]}"
}

measure "(a) one 1 GiB file" "http://127.0.0.1:$nginx_port/big.bin" "$big_bytes" 1
measure "(b) 1000 x 1 MiB in one package" "http://127.0.0.1:$nginx_port/package.pkg" "$pkg_bytes" "$files"

python3 - "${mbps["(a) one 1 GiB file",ours]}" "${mbps["(a) one 1 GiB file",aria2c]}" \
  "${mbps["(b) 1000 x 1 MiB in one package",ours]}" "${mbps["(b) 1000 x 1 MiB in one package",aria2c]}" <<'PY'
import sys
a_ours, a_aria, b_ours, b_aria = map(float, sys.argv[1:])
print(f"transfer ratio vs aria2c: {min(a_ours / a_aria, b_ours / b_aria):.2f}")
PY
