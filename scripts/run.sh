#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job: makes a sample recording with
# the test fixtures, prints its information, converts it into the working layout and
# back, and prints the information of both copies.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
demo=build/demo
mkdir -p "$demo"
build/tests/make_sample_recording "$demo/sample.nrf"
build/bin/norvi info "$demo/sample.nrf"
echo
build/bin/norvi convert "$demo/sample.nrf" "$demo/sample-working.nrf" --to working
build/bin/norvi info "$demo/sample-working.nrf"
echo
build/bin/norvi convert "$demo/sample-working.nrf" "$demo/sample-again.nrf" --to distribution
build/bin/norvi info --json "$demo/sample-again.nrf"
