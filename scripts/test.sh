#!/usr/bin/env bash
# Installs what is needed, then builds and runs the tests: a normal build with all tests, an
# AddressSanitizer + UndefinedBehaviorSanitizer build of the tests without windows (label gui
# excluded), and a ThreadSanitizer build of the threaded parts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# Runs the tests of a tree (ctest options after the tree) once, all together. Only the tests
# labelled realtime (playback, recording, anything paced by the clock) may fail once: a
# scheduling stall of a busy machine can push them past their tolerance, so they get one
# rerun, and those that needed it are named. Any other failure fails at once.
run_tests() {
    local dir=$1
    shift
    if ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"; then
        return 0
    fi
    local failed_log="$dir/Testing/Temporary/LastTestsFailed.log"
    [ -s "$failed_log" ] || return 1
    local realtime
    realtime=" $(ctest --test-dir "$dir" -N -L realtime "$@" |
        sed -n 's/^ *Test *#\([0-9]*\):.*/\1/p' | tr '\n' ' ')"
    local rerun=() others=() number name
    while IFS=: read -r number name; do
        if [[ $realtime == *" $number "* ]]; then
            rerun+=("$name")
        else
            others+=("$name")
        fi
    done <"$failed_log"
    if [ ${#others[@]} -ne 0 ]; then
        printf 'failed (not real-time, no rerun):\n' >&2
        printf '  %s\n' "${others[@]}" >&2
        return 1
    fi
    printf 'real-time tests that failed once and are rerun:\n'
    printf '  %s\n' "${rerun[@]}"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --rerun-failed "$@"
}

scripts/build.sh build
run_tests build

# -O1 and line tables only: enough for the sanitizers and their reports, quicker to build.
scripts/build.sh build-asan -DNORVI_SANITIZE=ON -DNORVI_BENCH=OFF \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-asan -LE gui

# ThreadSanitizer over the parts that run threads of their own: the platform's windows and
# messages, the audio library, the player, playback through the host (also of a download) and
# its sync, the control panel's class hooks and the recorder's capture pipeline. Built with
# clang, so that its thread-safety analysis checks the shared state that says which lock
# guards it (GUARDED_BY, platform/ThreadAnnotations.h) in the same build: a warning fails the
# run.
tsan_tests=(tests/platform_tests tests/recording_tests tests/engine_tests tests/audio_tests
            testbin/player_tests tests/host_tests testbin/host_playback_tests
            tests/play_sync_tests tests/class_hook_tests tests/capture_tests)
# A tree that g++ configured before is made afresh: cmake drops the options given with a
# change of compiler.
if [ -f build-tsan/CMakeCache.txt ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' build-tsan/CMakeCache.txt; then
    rm -rf build-tsan
fi
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVI_TSAN=ON \
    -DNORVI_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" >/dev/null
cmake --build build-tsan --target "${tsan_tests[@]##*/}"
for t in "${tsan_tests[@]}"; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 NORVI_BIN_DIR="$PWD/build-tsan/bin" \
        "build-tsan/$t" --gtest_brief=1
done
