#!/usr/bin/env bash
# Makes docs/editor.png: the editor playing a demo recording on a virtual display.
# Needs Xvfb, xdotool and ImageMagick's import (installed here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xdotool >/dev/null || need+=(xdotool)
command -v import >/dev/null || need+=(imagemagick)
if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" >/dev/null
fi
scripts/build.sh build
work=$(mktemp -d)
trap 'kill "${editor:-0}" "${xvfb:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
build/bin/norvi make "$work/demo.nrf" --duration 60 --segments 3 --markers 2 >/dev/null

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=$display
NORVI_AUDIO=null build/bin/norvistudio "$work/demo.nrf" >/dev/null 2>&1 &
editor=$!
sleep 4
# F5 plays (there is no window manager to give the editor the focus, so give it here); let it
# run a few seconds so that the preview shows the recording moving.
for w in $(xdotool search --pid "$editor" 2>/dev/null); do
    xdotool windowfocus --sync "$w" 2>/dev/null && break
done
xdotool key F5
sleep 6
mkdir -p docs
import -window root docs/editor.png
echo "docs/editor.png"
