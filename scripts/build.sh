#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh [DIR [cmake options...]]
# Default: build/ with every deliverable in build/bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir"
