#!/usr/bin/env bash
# The launcher's main job until its window exists: a whole game life cycle, headless, against the
# development platform server on loopback. Builds three versions of a small game, installs the first from
# two CDN hosts, checks for the update and updates (whole files and binary diffs), pre-downloads the third
# and installs it from the kept packages, repairs a damaged file, uninstalls, and verifies every step.
set -euo pipefail
# Every check below ends the script when it fails: set -e stops at the first failing command.
build=$(cd "${1:-build}" && pwd)
bin="$build/bin"
src=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d /tmp/quor-demo-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Settings, log and registry store of this run stay inside the work folder.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

echo "== making game versions 1.0.0, 2.0.0 and 3.0.0"
v1="$work/src/1.0.0" v2="$work/src/2.0.0" v3="$work/src/3.0.0"
mkdir -p "$v1/Ostralin/Content/Paks" "$v1/Engine/Config"
head -c 6000000 /dev/urandom > "$v1/Ostralin/Content/Paks/base.pak"
seq 1 200000 > "$v1/Engine/Config/table.ini"
echo "Ostralin 1.0.0" > "$v1/readme.txt"
: > "$v1/Engine/Config/empty.ini"
cp -a "$v1" "$v2"
head -c 1000 /dev/urandom | dd of="$v2/Ostralin/Content/Paks/base.pak" bs=1 seek=3000000 conv=notrunc status=none
echo "Ostralin 2.0.0" > "$v2/readme.txt"
rm "$v2/Engine/Config/table.ini"
head -c 300000 /dev/urandom > "$v2/Ostralin/Content/Paks/patch_1.pak"
cp -a "$v2" "$v3"
echo "Ostralin 3.0.0" > "$v3/readme.txt"
head -c 200000 /dev/urandom > "$v3/Ostralin/Content/Paks/patch_2.pak"
python3 "$src/tools/fixturegen/fixturegen.py" --src "$v1" --out "$work/cdn" --version 1.0.0 >/dev/null
python3 "$src/tools/fixturegen/fixturegen.py" --src "$v2" --out "$work/cdn" --version 2.0.0 \
  --old-src "$v1" --old-version 1.0.0 --hdiffz "$bin/hdiffz" >/dev/null
python3 "$src/tools/fixturegen/fixturegen.py" --src "$v3" --out "$work/cdn" --version 3.0.0 \
  --old-src "$v2" --old-version 2.0.0 --hdiffz "$bin/hdiffz" >/dev/null

echo "== starting the development platform server"
coproc SERVER { exec python3 "$src/tools/devserver/devserver.py" --root "$work/cdn"; }
server_pid=$SERVER_PID
declare -A port
while read -r word name number <&"${SERVER[0]}"; do
  [ "$word" = ready ] && break
  [ "$word" = listening ] && port[$name]=$number
done
cdn() { echo "http://127.0.0.1:${port[main]}/cdn/$1/pc/resource.txt;http://127.0.0.1:${port[cdn2]}/cdn/$1/pc/resource.txt"; }
echo "CDN hosts on ports ${port[main]} and ${port[cdn2]}"

root="$work/Games/Ostralin"
resctl() { "$bin/quor-resctl" "$1" --root "$root" --cdn "$(cdn "$2")" --version "$2"; }

echo "== install 1.0.0"
resctl install 1.0.0
diff -r "$v1" "$root/game"
echo "installed files equal version 1.0.0"

echo "== check for an update to 2.0.0"
resctl check 2.0.0

echo "== update to 2.0.0"
resctl update 2.0.0
diff -r "$v2" "$root/game"
echo "installed files equal version 2.0.0"

echo "== pre-download 3.0.0, then install it from the kept packages"
resctl predownload 3.0.0
"$bin/quor-resctl" apply-predownload --root "$root"
diff -r "$v3" "$root/game"
echo "installed files equal version 3.0.0"

echo "== repair a damaged file"
printf 'X' | dd of="$root/game/Ostralin/Content/Paks/base.pak" bs=1 seek=12345 conv=notrunc status=none
resctl repair 3.0.0
diff -r "$v3" "$root/game"
echo "installed files equal version 3.0.0 again"

echo "== uninstall"
"$bin/quor-resctl" uninstall --root "$root"
if [ -n "$(find "$root/game" -type f 2>/dev/null)" ]; then echo "game files left after uninstall" >&2; exit 1; fi
echo "no game file left"

echo "== the demo ended well"
