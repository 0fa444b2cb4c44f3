#!/usr/bin/env bash
# Builds the MD5 benchmark (Release, own build folder) and compares this project's MD5 with OpenSSL's
# over the same 64 MiB buffer in one run. Last line: "md5 throughput ratio vs openssl: R" (ours/OpenSSL).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target base_bench >/dev/null

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$build/bench/base/base_bench" --benchmark_filter='BM_Md5(Ours|OpenSsl)$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json

python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r["bytes_per_second"] for r in runs if r.get("aggregate_name") == "median"}
ours, openssl = median["BM_Md5Ours"], median["BM_Md5OpenSsl"]
print(f"ours: {ours / 2**20:.0f} MiB/s, openssl: {openssl / 2**20:.0f} MiB/s")
print(f"md5 throughput ratio vs openssl: {ours / openssl:.2f}")
PY
