#!/usr/bin/env bash
# Proves that scripts/install-deps.sh names everything a fresh Debian 12 machine needs: builds
# a minimal Debian 12 (bookworm) tree with mmdebstrap, copies this working tree into it, runs
# install-deps.sh and the CMake configure inside it with chroot, and reports what is missing.
#
#   sudo scripts/check-fresh.sh [--build] [--keep]
#
# --build  also builds everything in the fresh tree (slow; JOBS jobs, default all cores)
# --keep   leaves the tree in place and prints where it is
# MIRROR   the Debian mirror (default http://deb.debian.org/debian)
#
# Needs root (chroot, mounts), mmdebstrap and the network to the Debian mirror. Run it after
# every change of the package list in install-deps.sh. Exit status 0 when all went through.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

build=0
keep=0
for arg in "$@"; do
    case $arg in
    --build) build=1 ;;
    --keep) keep=1 ;;
    *)
        echo "usage: $0 [--build] [--keep]" >&2
        exit 2
        ;;
    esac
done
if [ "$(id -u)" -ne 0 ]; then
    echo "check-fresh: needs root (chroot and mounts); run it with sudo" >&2
    exit 2
fi
if ! command -v mmdebstrap >/dev/null; then
    echo "check-fresh: mmdebstrap is missing (apt-get install mmdebstrap)" >&2
    exit 2
fi

mirror=${MIRROR:-http://deb.debian.org/debian}
security=${SECURITY_MIRROR:-http://deb.debian.org/debian-security}
work=$(mktemp -d /var/tmp/norvi-fresh-XXXXXX)
root=$work/root
log=$work.log
mounted=()

cleanup() {
    local status=$?
    # Unmounted in reverse order; lazily, should a process still hold one.
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
    done
    if [ "$keep" -eq 1 ]; then
        echo "check-fresh: tree kept in $root"
    elif findmnt -R "$root" >/dev/null 2>&1; then
        echo "check-fresh: $root still has mounts, left in place" >&2
    else
        rm -rf --one-file-system "$work"
    fi
    if [ "$status" -eq 0 ]; then
        rm -f "$log"
    else
        echo "check-fresh: full log: $log" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "check-fresh: minimal Debian 12 tree in $root"
mmdebstrap --variant=minbase --quiet bookworm "$root" \
    "deb $mirror bookworm main" \
    "deb $mirror bookworm-updates main" \
    "deb $security bookworm-security main" >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    echo "check-fresh: mmdebstrap failed" >&2
    exit 1
}

# The working tree as it is, tracked and new files alike, without build trees and other
# ignored files.
mkdir -p "$root/src"
git -C "$repo" ls-files -z --cached --others --exclude-standard |
    (cd "$repo" && tar --null --files-from=- --ignore-failed-read -cf -) |
    tar -xf - -C "$root/src"

for m in proc sys dev; do
    mkdir -p "$root/$m"
done
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" && mounted+=("$root/sys")
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted+=("$root/dev")
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

in_tree() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive "$@"
}

# Each step's output goes to its own file first, so that a failure is reported from the
# output of the step that failed.
step_log=$work.step
failed=""
step() {
    local name=$1
    shift
    echo "check-fresh: $name"
    if in_tree bash -c "$*" >"$step_log" 2>&1; then
        cat "$step_log" >>"$log"
        return 0
    fi
    cat "$step_log" >>"$log"
    failed=$name
    return 1
}
step "scripts/install-deps.sh" 'cd /src && scripts/install-deps.sh' || true
if [ -z "$failed" ]; then
    step "CMake configure" \
        'cd /src && cmake -S . -B /var/tmp/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo' || true
fi
if [ -z "$failed" ] && [ "$build" -eq 1 ]; then
    step "build" "cmake --build /var/tmp/build -j ${JOBS:-$(nproc)}" || true
fi

if [ -n "$failed" ]; then
    echo "check-fresh: FAILED at $failed on a fresh Debian 12. What is missing:"
    grep -E "could not be found|Could NOT find|CMake Error|Unable to locate|has no installation candidate|^E: |No such file|not found|error:" \
        "$step_log" | sort -u | head -n 40 | sed 's/^/  /' || true
    rm -f "$step_log"
    exit 1
fi
rm -f "$step_log"
echo "check-fresh: OK: install-deps.sh and the configure$([ "$build" -eq 1 ] && echo " and the build") pass on a fresh Debian 12"
