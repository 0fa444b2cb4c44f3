#!/usr/bin/env bash
# Builds the launcher and runs its main job: the real launcher against the development platform server.
#
#   ./run.sh                  with a usable display: the launcher window, for you to drive; without one
#                             (a server, CI): on a virtual display, walks the main road by itself and prints
#                             the folder of its screenshots
#   ./run.sh --walk           walks the road on a virtual display even when a display is there
#   ./run.sh --headless-demo  the game life cycle without a window, through quor-resctl (scripts/demo.sh)
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-}
case "$mode" in
  ""|--walk|--headless-demo) ;;
  *) sed -n '2,9p' "$0" >&2; exit 2 ;;
esac
bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

if [ "$mode" = --headless-demo ]; then
  exec bash scripts/demo.sh build
fi
if [ -z "$mode" ] && [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  exec python3 scripts/launcher_demo.py --build build
fi
exec python3 scripts/launcher_demo.py --build build --walk --own-display --shots "$PWD/build/run-shots"
