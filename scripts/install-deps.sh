#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: installs only
# what is missing, and refreshes the package lists only then.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev
    libzstd-dev zlib1g-dev libpugixml-dev libcurl4-openssl-dev
    portaudio19-dev libasound2-dev
    libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev
    qt6-base-dev qt6-tools-dev libqt6opengl6-dev libgl-dev xvfb xauth xdotool imagemagick
    librsvg2-bin desktop-file-utils shared-mime-info libglib2.0-bin xdg-utils dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
