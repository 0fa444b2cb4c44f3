#!/usr/bin/env bash
# A whole game install over loopback: the fixture generator builds a game of GAME_MIB MiB (default 2048) of
# mixed file sizes, nginx serves it, and in one run this engine's `quor-resctl install` is timed against the
# same work scripted with standard tools one step after the other: `aria2c -x4 -s4` fetches the package,
# `gzip -dc` unpacks every file's stream into its file, `md5sum -c` checks the unpacked files against the
# manifest. Both results are checked against the manifest.
# Prints our peak RSS; last line: "install ratio vs aria2c pipeline: R" (pipeline time / our time).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib/nginx.sh"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
game_mib="${GAME_MIB:-2048}"
jobs="${JOBS:-4}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target quor-resctl hpatchz >/dev/null
resctl="$build/bin/quor-resctl"

work="$(mktemp -d "${BENCH_WORK:-${TMPDIR:-/tmp}}/quor-install-bench-XXXXXX")"
cleanup() {
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx workers may run as another user
mkdir -p "$work/src" "$work/cdn" "$work/logs" "$work/home" "$work/pipeline"

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.2f}')"; }

# ---- the game: a few huge files (fetched in parts), large and medium ones, many small ones and some empty
# ones; half of the medium files compress well, the rest hardly at all, as packed game data does.
echo "building a ${game_mib} MiB game ..."
python3 - "$work/src" "$game_mib" <<'PY'
import base64, os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) << 20
MiB = 1 << 20
plan = [(2, 300 * MiB, "Paks/huge{}.pak"), (8, 64 * MiB, "Paks/large{}.pak"), (120, 4 * MiB, "Content/medium{}.bin")]
fixed = sum(n * size for n, size, _ in plan)
scale = min(1.0, total / fixed)  # smaller games (GAME_MIB) shrink every file

def create(rel):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return open(path, "wb")

for n, size, pattern in plan:
    size = int(size * scale)
    for i in range(n):
        with create(pattern.format(i)) as f:
            if "medium" in pattern and i % 2 == 0:
                f.write(base64.b64encode(os.urandom(size * 3 // 4 + 3))[:size])
                continue
            left = size
            while left:
                chunk = min(left, 16 * MiB)
                f.write(os.urandom(chunk))
                left -= chunk
rng = random.Random(7)
written, i, small_total = 0, 0, total - int(fixed * scale)
while written < small_total:
    size = rng.choice([0, 1024, 8 * 1024, 64 * 1024, 256 * 1024])
    with create(f"Content/Small/{i % 50}/file{i}.dat") as f:
        f.write(os.urandom(size))
    written += size
    i += 1
PY
du -sm "$work/src" | awk '{print "source: " $1 " MiB"}'
python3 "$root/tools/fixturegen/fixturegen.py" --src "$work/src" --out "$work/cdn" --version 1.0.0 \
  --jobs "$jobs" >/dev/null
rm -rf "$work/src"
manifest="$work/cdn/1.0.0/pc/resource.txt"
package="$work/cdn/1.0.0/pc/projectVorlo.pkg"
chmod -R a+rX "$work/cdn"
echo "files: $(wc -l <"$manifest"), package: $(($(stat -c %s "$package") >> 20)) MiB"

# Expected MD5s in md5sum's check format, relative to a game folder.
tr -d '\r' <"$manifest" | awk -F= '{gsub(/\\/, "/", $1); print tolower($2) "  " $1}' >"$work/expected.md5"

# ---- nginx on loopback
start_nginx "$work" "$work/cdn" "1.0.0/pc/projectVorlo.pkg"
base="http://127.0.0.1:$nginx_port/1.0.0/pc"

# ---- ours: time and peak resident memory of the whole install
echo "quor-resctl install ..."
read -r ours_seconds ours_rss_kib < <(
  XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" HOME="$work/home" \
    python3 - "$resctl" "$work/ours" "$base/resource.txt" "$work/ours.out" <<'PY'
import resource, subprocess, sys, time
exe, root, url, out = sys.argv[1:]
began = time.monotonic()
with open(out, "w") as f:
    code = subprocess.run([exe, "install", "--root", root, "--cdn", url, "--version", "1.0.0"], stdout=f).returncode
seconds = time.monotonic() - began
if code != 0:
    sys.exit(f"quor-resctl failed with {code}")
print(f"{seconds:.2f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
)
(cd "$work/ours/game" && md5sum -c --quiet "$work/expected.md5") || { echo "our install differs" >&2; exit 1; }
rm -rf "$work/ours"

# ---- the same work with standard tools, one step after the other
echo "aria2c + gzip + md5sum ..."
sync
t0="$(now)"
aria2c -q -x4 -s4 --allow-overwrite=true --auto-file-renaming=false -d "$work/pipeline" -o package.pkg \
  "$base/projectVorlo.pkg"
t1="$(now)"
game="$work/pipeline/game"
tr -d '\r' <"$manifest" | awk -F= '{gsub(/\\/, "/", $1); print $1}' | sed -n 's|/[^/]*$||p' | sort -u |
  (cd "$work/pipeline" && mkdir -p game && cd game && xargs -r -d '\n' mkdir -p)
tr -d '\r' <"$manifest" | while IFS='=' read -r path md5 version offset length size; do
  path="${path//\\//}"
  if [ "$length" -eq 0 ]; then
    : >"$game/$path"
  else
    dd if="$work/pipeline/package.pkg" iflag=skip_bytes,count_bytes skip="$offset" count="$length" bs=1M \
      status=none | gzip -dc >"$game/$path"
  fi
done
t2="$(now)"
(cd "$game" && md5sum -c --quiet "$work/expected.md5")
t3="$(now)"
pipeline_seconds="$(elapsed "$t0" "$t3")"

echo "aria2c fetch: $(elapsed "$t0" "$t1") s, gzip -dc: $(elapsed "$t1" "$t2") s, md5sum: $(elapsed "$t2" "$t3") s"
echo "aria2c pipeline: $pipeline_seconds s"
echo "quor-resctl install: $ours_seconds s"
echo "quor-resctl peak RSS: $((ours_rss_kib / 1024)) MiB"
python3 -c "print(f'install ratio vs aria2c pipeline: {$pipeline_seconds / $ours_seconds:.2f}')"
