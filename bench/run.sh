#!/usr/bin/env bash
# Builds the benchmarks and prints their tables: bench/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
scripts/build.sh "$dir"
echo "== readers, writers and conversions (bench_recording)"
"$dir"/bench/bench_recording --benchmark_format=console
echo
echo "== screen codec (bench_screencodec)"
"$dir"/bench/bench_screencodec --benchmark_format=console
echo
echo "== raster scaling as the player paints (bench_raster)"
"$dir"/bench/bench_raster --benchmark_format=console
echo
echo "== speech to PCM of one hour, as the level envelope needs it (bench_audio)"
"$dir"/bench/bench_audio --minutes 60
echo
echo "== open, save and edits of a one-hour recording (bench_engine)"
"$dir"/bench/bench_engine --minutes 60
echo
echo "== playback through the player host and the idle scan of a one-hour recording (bench_player)"
"$dir"/bench/bench_player --play-seconds 20 --scan-minutes 60
echo
echo "== one delete with norvi edit against convert and save of a one-hour recording (bench_edit)"
"$dir"/bench/bench_edit --minutes 60
echo
echo "== start-up of norvi's commands and of the editor with a recording of 1 MB (bench_startup)"
"$dir"/bench/bench_startup
echo
echo "== norvi export of 10 minutes against FFmpeg's libraries, and its peak memory on an hour (bench_export)"
"$dir"/bench/bench_export --minutes 10 --memory-minutes 60
echo
echo "== norvi record against FFmpeg's x11grab with lossless H.264 on a virtual display (bench_record)"
if command -v ffmpeg >/dev/null && command -v Xvfb >/dev/null; then
    "$dir"/bench/bench_record --seconds 60 --wallpaper grain
    "$dir"/bench/bench_record --seconds 60 --wallpaper flat
else
    echo "skipped: needs the programs ffmpeg and Xvfb"
fi
