#!/usr/bin/env bash
# Builds the launcher and runs its main job.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
exec bash scripts/demo.sh build
