#!/usr/bin/env bash
# Installs what is needed, then builds and runs the tests: a normal build with all tests, an
# AddressSanitizer + UndefinedBehaviorSanitizer build of the tests without windows (label gui
# excluded), and a ThreadSanitizer build of the threaded parts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh build
# Playback and recording tests run in real time: one rerun of a failed test absorbs a
# scheduling stall of a busy machine, a real fault fails twice.
ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2

# -O1 and line tables only: enough for the sanitizers and their reports, quicker to build.
scripts/build.sh build-asan -DNORVI_SANITIZE=ON -DNORVI_BENCH=OFF \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE gui --repeat until-pass:2

# ThreadSanitizer over the parts that run threads of their own: the platform's windows and
# messages, the audio library, the player and playback through the host.
tsan_tests=(tests/platform_tests tests/recording_tests tests/engine_tests tests/audio_tests bin/player_tests
            bin/host_playback_tests)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVI_TSAN=ON \
    -DNORVI_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
cmake --build build-tsan --target "${tsan_tests[@]##*/}"
for t in "${tsan_tests[@]}"; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 NORVI_BIN_DIR="$PWD/build-tsan/bin" \
        "build-tsan/$t" --gtest_brief=1
done
