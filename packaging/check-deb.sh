#!/usr/bin/env bash
# Checks a built package: its metadata (name, version, dependencies found from the shared
# libraries) and its contents (the program folder, links, desktop files, manual pages; no
# test programs, nothing that names the build or source folders).
# usage: check-deb.sh DEB VERSION BUILD_DIR SOURCE_DIR
set -euo pipefail
deb=$1 version=$2 build=$(cd "$3" && pwd) source=$(cd "$4" && pwd)
fail() { echo "FAIL: $deb: $*"; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

[ "$(field Package)" = norvi ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version), the project's is $version"
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6uitools6 libavcodec libavformat libswscale \
    libportaudio2 libasound2 libzstd1; do
    grep -q "\(^\|, \)$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I"

contents=$(dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }')
for path in ./usr/lib/norvi/norvistudio ./usr/lib/norvi/norvi ./usr/lib/norvi/libnorviplatform.so \
    ./usr/lib/norvi/norvicut.so ./usr/lib/norvi/norvihost.so ./usr/lib/norvi/norviplay.so \
    ./usr/lib/norvi/norviaudio.so ./usr/lib/norvi/norviface.so ./usr/lib/norvi/norvires.so \
    ./usr/lib/norvi/norviexport.so \
    ./usr/lib/norvi/norvihelp.html ./usr/share/applications/norvistudio.desktop \
    ./usr/lib/norvi/norviauthor ./usr/share/applications/norviauthor.desktop \
    ./usr/share/man/man1/norviauthor.1.gz "./usr/bin/norviauthor -> ../lib/norvi/norviauthor" \
    ./usr/share/mime/packages/norvi.xml ./usr/share/thumbnailers/norvi.thumbnailer \
    ./usr/share/icons/hicolor/scalable/apps/norvi.svg ./usr/share/icons/hicolor/48x48/apps/norvi.png \
    ./usr/share/man/man1/norvi.1.gz ./usr/share/man/man1/norvistudio.1.gz \
    "./usr/bin/norvistudio -> ../lib/norvi/norvistudio" "./usr/bin/norvi -> ../lib/norvi/norvi"; do
    grep -qxF "$path" <<<"$contents" || fail "does not hold $path"
done
if grep -E '_tests$|/bench_|_probe\.so$|fixture|/tests/' <<<"$contents"; then
    fail "holds test programs"
fi
if grep -F -e "$build" -e "$source" <<<"$contents"; then
    fail "holds paths of the build"
fi
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
if grep -rlF -e "$build" -e "$source" "$unpacked"; then
    fail "files name the build or source folder"
fi
echo "$deb: norvi $version, $(wc -l <<<"$contents") entries; depends on $depends"
