#!/usr/bin/env bash
# The local file check (MD5 kind, six batch threads) against md5sum run as six parallel processes, over
# the same 2 GiB folder of mixed file sizes, both with a warm page cache. The folder lives in a temporary
# folder that is removed afterwards.
# Last line: "check ratio vs parallel md5sum: R" (files per second, ours / md5sum's).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target check_bench >/dev/null
driver="$build/bench/check/check_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/game" "$work/home"

# 2 GiB of incompressible files: many small ones, a few hundred of a few MiB and some large ones, spread
# over folders with names in random order.
python3 - "$work/root/game" <<'PY'
import os, random, sys
random.seed(7)
base = sys.argv[1]
total = 2 * 1024**3
sizes = [random.randint(1024, 64 * 1024) for _ in range(6000)]
sizes += [random.randint(1024**2, 6 * 1024**2) for _ in range(300)]
sizes += [random.randint(48 * 1024**2, 160 * 1024**2) for _ in range(4)]
rest = total - sum(sizes)
while rest > 0:
    n = min(rest, random.randint(8 * 1024**2, 32 * 1024**2))
    sizes.append(n)
    rest -= n
random.shuffle(sizes)
block = os.urandom(64 * 1024**2)
for i, size in enumerate(sizes):
    folder = os.path.join(base, "d%02d" % random.randrange(40))
    os.makedirs(folder, exist_ok=True)
    name = os.path.join(folder, "%08x.pak" % random.getrandbits(32))
    with open(name, "wb") as f:
        offset = random.randrange(len(block) // 2)
        while size > 0:
            n = min(size, len(block) - offset)
            f.write(block[offset:offset + n])
            size -= n
            offset = 0
print(f"{len(sizes)} files, {total / 1024**3:.1f} GiB")
PY

find "$work/root/game" -type f -print0 | sort -z >"$work/list"
files=$(tr -cd '\0' <"$work/list" | wc -c)
# Warm the page cache for both contenders.
xargs -0 cat <"$work/list" >/dev/null

start=$EPOCHREALTIME
xargs -0 -P 6 -n 32 md5sum <"$work/list" >"$work/manifest"
end=$EPOCHREALTIME
md5sum_seconds=$(python3 -c "print($end - $start)")

result=$(HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
  "$driver" "$work/manifest" "$work/root" 2>/dev/null | grep '^files=' || true)
echo "ours: $result"
ours_seconds=$(echo "$result" | sed -n 's/.*seconds=\([0-9.e+-]*\).*/\1/p')
case "$result" in
  *corrupt=0*) ;;
  *) echo "the check found corrupt files; the figures are not comparable" >&2; exit 1 ;;
esac

python3 - "$files" "$ours_seconds" "$md5sum_seconds" <<'PY'
import sys
files, ours, theirs = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print(f"files: {files}, check: {ours:.2f} s ({files / ours:.0f} files/s), "
      f"parallel md5sum: {theirs:.2f} s ({files / theirs:.0f} files/s)")
print(f"check ratio vs parallel md5sum: {(files / ours) / (files / theirs):.2f}")
PY
