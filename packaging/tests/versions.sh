#!/usr/bin/env bash
# Every program answers --version with the project's version, without a display.
# usage: versions.sh BIN_DIR VERSION PROGRAM...
set -euo pipefail
bin=$1 version=$2
shift 2
status=0
for program in "$@"; do
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$program" --version) || {
        echo "FAIL: $program --version exited with $?"
        status=1
        continue
    }
    if [ "$answer" != "$program $version" ]; then
        echo "FAIL: $program --version said '$answer', expected '$program $version'"
        status=1
    fi
done
[ $status -eq 0 ] && echo "versions: $# programs answer $version"
exit $status
