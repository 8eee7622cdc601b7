#!/usr/bin/env bash
# Builds the Debian package into build-package/package/: scripts/package.sh
# A tree of its own, installed under /usr, with only what the package holds built; the
# package is then checked (metadata, contents) and, when lintian is there, linted.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=build-package
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DNORVI_BENCH=OFF >/dev/null
cmake --build "$dir" --target norvi_package_files
rm -rf "$dir/package"
cpack --config "$dir/CPackConfig.cmake" -B "$dir/package"
deb=$(ls "$dir"/package/norvi_*.deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
packaging/check-deb.sh "$deb" "$version" "$dir" .
if command -v lintian >/dev/null; then
    echo "lintian:"
    lintian --no-tag-display-limit "$deb" || true
fi
echo "package: $deb"
