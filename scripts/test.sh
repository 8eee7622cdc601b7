#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal build with all
# tests, and an AddressSanitizer + UndefinedBehaviorSanitizer build of the tests without
# windows (label gui excluded).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

# -O1 and line tables only: enough for the sanitizers and their reports, quicker to build.
scripts/build.sh build-asan -DNORVI_SANITIZE=ON -DNORVI_BENCH=OFF \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE gui
