#!/usr/bin/env bash
# The main job until the launcher window exists: runs the headless tools built so far.
set -euo pipefail
build=${1:-build}
echo "QuorLauncher built in $build."
