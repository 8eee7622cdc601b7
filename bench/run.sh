#!/usr/bin/env bash
# Builds the benchmarks and prints their table: bench/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
scripts/build.sh "$dir"
for b in "$dir"/bench/bench_*; do
    echo "== $(basename "$b")"
    "$b" --benchmark_format=console
done
