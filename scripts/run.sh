#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job: makes a one-minute recording of
# desktop work, prints its information, saves the screen at three times and the speech,
# converts it into the working layout and back, then opens it in the editor when there is a
# display. Output in build/demo/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
demo=build/demo
mkdir -p "$demo"
norvi=build/bin/norvi
"$norvi" make "$demo/demo.nrf" --duration 60 --segments 3 --markers 2
"$norvi" info "$demo/demo.nrf"
for t in 0:00:05.0 0:00:30.0 0:00:59.0; do
    "$norvi" frame "$demo/demo.nrf" "$t" "$demo/screen-${t//:/-}.png"
done
"$norvi" audio "$demo/demo.nrf" "$demo/speech.wav"
"$norvi" convert "$demo/demo.nrf" "$demo/demo-working.nrf" --to working
"$norvi" convert "$demo/demo-working.nrf" "$demo/demo-again.nrf" --to distribution
"$norvi" info --json "$demo/demo-again.nrf"
echo
echo "pictures and speech: $(ls "$demo"/*.png "$demo"/*.wav | tr '\n' ' ')"

# With a display, the editor opens the demo recording (F5 plays it).
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "opening the editor on $demo/demo.nrf"
    build/bin/norvistudio "$demo/demo.nrf"
else
    echo "no display here: the editor (build/bin/norvistudio [FILE.nrf]) needs one; the" \
        "command-line demo above ran instead"
fi
