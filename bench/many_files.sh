#!/usr/bin/env bash
# A game of many small files: FILES files (default 100000) of 0.2-2 KiB of random bytes, spread over nested
# folders as a game's data is, served by nginx on loopback. In one run `quor-resctl install` of it runs
# with a descriptor limit of 1024 (soft and hard, as most desktops set), and `tar -x` extracts the same
# tree from a local archive. Both trees are checked against the manifest. Then `quor-resctl update`, under
# the same limit, brings the installed game to a version that changes a tenth of the files (binary diffs),
# adds 500 and removes 1 %; its tree is checked against that version's manifest.
# Prints the time and cost per file of each, then as its last lines our peak RSS,
# "many files install ratio vs tar: R" (our time / tar's time) and "many files update vs install: R" (the
# update's time / the install's). A run that fails is said as such, with the engine's reason (a run out of
# descriptors is named), and the script exits 1.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib/nginx.sh"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
files="${FILES:-100000}"
descriptors="${DESCRIPTORS:-1024}"
jobs="${JOBS:-4}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUOR_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target quor-resctl hpatchz hdiffz >/dev/null
resctl="$build/bin/quor-resctl"

work="$(mktemp -d "${BENCH_WORK:-${TMPDIR:-/tmp}}/quor-many-files-bench-XXXXXX")"
cleanup() {
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx workers may run as another user
mkdir -p "$work/src" "$work/src2" "$work/cdn" "$work/logs" "$work/home" "$work/tar"

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.2f}')"; }

# ---- the game: a few top-level areas, each with folders two and three levels deep of 20-200 files, as
# unpacked game data is laid out; file sizes uniform in 200-2048 bytes.
echo "building a game of $files small files ..."
python3 - "$work/src" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
areas = ["Content/Maps", "Content/Textures", "Content/Audio/Voice", "Content/Audio/Effects", "Content/Scripts",
         "Data/Tables", "Data/Locale", "Engine/Shaders"]
made = 0
folder_index = 0
while made < count:
    area = areas[folder_index % len(areas)]
    sub = os.path.join(root, area, f"set{folder_index // len(areas) % 40:02d}", f"part{folder_index:05d}")
    os.makedirs(sub, exist_ok=True)
    for i in range(min(rng.randint(20, 200), count - made)):
        with open(os.path.join(sub, f"asset{i:03d}.bin"), "wb") as f:
            f.write(os.urandom(rng.randint(200, 2048)))
        made += 1
    folder_index += 1
PY
du -sm "$work/src" | awk '{print "source: " $1 " MiB"}'
python3 "$root/tools/fixturegen/fixturegen.py" --src "$work/src" --out "$work/cdn" --version 1.0.0 \
  --jobs "$jobs" >/dev/null
manifest="$work/cdn/1.0.0/pc/resource.txt"
package="$work/cdn/1.0.0/pc/projectVorlo.pkg"
chmod -R a+rX "$work/cdn"
echo "files: $(wc -l <"$manifest"), package: $(($(stat -c %s "$package") >> 20)) MiB"

# The next version: a tenth of the files changed in a few places (so each gets a binary diff), 500 added,
# 1 % removed; everything else as it was.
python3 - "$work/src" "$work/src2" <<'PY'
import os, random, shutil, sys
old, new = sys.argv[1], sys.argv[2]
rng = random.Random(12)
keys = sorted(os.path.relpath(os.path.join(d, n), old) for d, _, names in os.walk(old) for n in names)
picked = rng.sample(keys, len(keys) // 10 + len(keys) // 100)
changed, removed = set(picked[:len(keys) // 10]), set(picked[len(keys) // 10:])
for key in keys:
    if key in removed:
        continue
    target = os.path.join(new, key)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if key not in changed:
        shutil.copyfile(os.path.join(old, key), target)
        continue
    data = bytearray(open(os.path.join(old, key), "rb").read())
    for _ in range(rng.randint(1, 4)):
        at = rng.randrange(len(data))
        data[at:at + 16] = os.urandom(16)
    open(target, "wb").write(data)
for i in range(500):
    folder = os.path.join(new, "Content", "Added", f"set{i // 100:02d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"asset{i:03d}.bin"), "wb") as f:
        f.write(os.urandom(rng.randint(200, 2048)))
PY
python3 "$root/tools/fixturegen/fixturegen.py" --src "$work/src2" --out "$work/cdn" --version 2.0.0 \
  --old-src "$work/src" --old-version 1.0.0 --hdiffz "$build/bin/hdiffz" --jobs "$jobs" >/dev/null
manifest2="$work/cdn/2.0.0/pc/resource.txt"
chmod -R a+rX "$work/cdn"
rm -rf "$work/src2"
echo "next version: $(wc -l <"$manifest2") files, $(grep -c '"changeType": 2' "$work/cdn/2.0.0/pc/diff.json") diffs"

# The archive tar extracts: the same tree, built before any timing.
tar -cf "$work/game.tar" -C "$work/src" .
rm -rf "$work/src"

# Expected MD5s in md5sum's check format, relative to a game folder.
tr -d '\r' <"$manifest" | awk -F= '{gsub(/\\/, "/", $1); print tolower($2) "  " $1}' >"$work/expected.md5"
tr -d '\r' <"$manifest2" | awk -F= '{gsub(/\\/, "/", $1); print tolower($2) "  " $1}' >"$work/expected2.md5"

start_nginx "$work" "$work/cdn" "1.0.0/pc/projectVorlo.pkg"
base="http://127.0.0.1:$nginx_port"

# run_ours MODE VERSION: runs `quor-resctl MODE` of VERSION on the game at $work/ours within the descriptor
# limit; sets ours_code, ours_seconds and ours_rss_kib (peak RSS of that run).
run_ours() {
  local mode=$1 version=$2 status=0 result
  sync
  result="$(
    XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" HOME="$work/home" \
      python3 - "$resctl" "$mode" "$work/ours" "$base/$version/pc/resource.txt" "$version" "$work/ours.out" \
      "$work/ours.err" "$descriptors" <<'PY'
import os, resource, subprocess, sys, time
exe, mode, root, url, version, out, err, limit = sys.argv[1:]
limit = int(limit)

def lower_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

began = time.monotonic()
with open(out, "w") as o, open(err, "w") as e:
    child = subprocess.Popen([exe, mode, "--root", root, "--cdn", url, "--version", version], stdout=o, stderr=e,
                             preexec_fn=lower_limit)
    _, status, usage = os.wait4(child.pid, 0)
seconds = time.monotonic() - began
code = os.waitstatus_to_exitcode(status)
print(f"{code} {seconds:.2f} {usage.ru_maxrss}")
PY
  )" || status=$?
  [ "$status" -eq 0 ] || { echo "the $mode could not be timed" >&2; exit 1; }
  read -r ours_code ours_seconds ours_rss_kib <<<"$result"
  if [ "$ours_code" -ne 0 ]; then
    echo "quor-resctl $mode FAILED after $ours_seconds s (exit $ours_code): $(tail -n 1 "$work/ours.err")" >&2
    local log
    log="$(find "$work/home/data" -name '*.log' -print -quit)"
    if grep -q -s -e "Too many open files" -e "系统打开文件数或内存已达上限" "$work/ours.err" ${log:+"$log"}; then
      echo "cause: the $mode ran out of file descriptors (limit $descriptors: too many open files)" >&2
    fi
    exit 1
  fi
}

# ---- ours: time and peak resident memory of the whole install, within the descriptor limit
echo "quor-resctl install (descriptor limit $descriptors) ..."
run_ours install 1.0.0
install_seconds=$ours_seconds
install_rss_kib=$ours_rss_kib
(cd "$work/ours/game" && md5sum -c --quiet "$work/expected.md5") || { echo "our install differs" >&2; exit 1; }

# ---- ours: the update to the next version of the installed game, within the same limit
echo "quor-resctl update (descriptor limit $descriptors) ..."
run_ours update 2.0.0
update_seconds=$ours_seconds
(cd "$work/ours/game" && md5sum -c --quiet "$work/expected2.md5") || { echo "our update differs" >&2; exit 1; }
left="$(find "$work/ours/game" -type f | wc -l)"
[ "$left" -eq "$(wc -l <"$work/expected2.md5")" ] || { echo "our update left $left files" >&2; exit 1; }
rm -rf "$work/ours"

# ---- tar -x of the same tree from the local archive
echo "tar -x ..."
sync
t0="$(now)"
tar -xf "$work/game.tar" -C "$work/tar"
t1="$(now)"
(cd "$work/tar" && md5sum -c --quiet "$work/expected.md5") || { echo "tar's tree differs" >&2; exit 1; }
tar_seconds="$(elapsed "$t0" "$t1")"

python3 - "$files" "$install_seconds" "$tar_seconds" "$install_rss_kib" "$update_seconds" <<'PY'
import sys
files, ours, tar, rss_kib = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
update = float(sys.argv[5])
print(f"tar -x: {tar:.2f} s, {tar / files * 1e6:.1f} us per file")
print(f"quor-resctl install: {ours:.2f} s, {ours / files * 1e6:.1f} us per file")
print(f"quor-resctl peak RSS per file: {rss_kib * 1024 / files:.0f} bytes")
print(f"quor-resctl peak RSS: {rss_kib // 1024} MiB")
print(f"quor-resctl update of a tenth of the files: {update:.2f} s")
print(f"many files install ratio vs tar: {ours / max(tar, 0.01):.2f}")
print(f"many files update vs install: {update / max(ours, 0.01):.2f}")
PY
