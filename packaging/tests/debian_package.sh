#!/usr/bin/env bash
# Builds the Debian package from the build tree into a scratch folder and checks it.
# usage: debian_package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log"
    echo "FAIL: cpack"
    exit 1
}
"$source/packaging/check-deb.sh" "$out"/norvi_*.deb "$version" "$build" "$source"
