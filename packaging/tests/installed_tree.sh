#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the programs from there, through their
# links in bin/: the command-line tool with the companions it loads, and the editor on
# Qt's offscreen platform.
# usage: installed_tree.sh BUILD_DIR VERSION PROGRAM_DIR
set -euo pipefail
build=$1 version=$2 programdir=$3
work=$(mktemp -d)
editor_pid=
cleanup() {
    if [ -n "$editor_pid" ]; then kill -9 "$editor_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}
programs=$prefix/$programdir

# build/bin holds the deliverables only: the program folder has each of its files and
# nothing else, and nothing that only tests or benchmarks use is in either.
for f in "$build"/bin/*; do
    [ -e "$programs/${f##*/}" ] || fail "${f##*/} of build/bin is not installed"
done
for f in "$programs"/*; do
    [ -e "$build/bin/${f##*/}" ] || fail "${f##*/} is installed but is not in build/bin"
done
for f in "$build"/bin/* "$programs"/*; do
    case ${f##*/} in
        *_tests | *_test | *_test.so | bench_* | *_probe.so | *fixture*) fail "test program $f" ;;
    esac
done
# The test programs' folder links to every file of the program folder.
for f in "$programs"/*; do
    link=$build/testbin/${f##*/}
    [ -L "$link" ] && [ -e "$link" ] || fail "build/testbin/${f##*/} is no link to a built file"
done
# Nothing installed points back into the build.
for f in "$programs"/*; do
    if readelf -d "$f" >/dev/null 2>&1; then
        runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
        [ -z "$runpath" ] || [ "$runpath" = '$ORIGIN' ] || fail "${f##*/} searches $runpath"
    fi
done

# A manual page for each program, without formatting faults, listing what --help lists.
for program in norvi norvistudio; do
    page=$prefix/share/man/man1/$program.1.gz
    [ -s "$page" ] || fail "no manual page $program.1"
    if command -v man >/dev/null; then
        warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$work/$program.txt")
        [ -z "$warnings" ] || fail "$program.1: $warnings"
    fi
done
if command -v man >/dev/null; then
    commands=$("$prefix/bin/norvi" --help | sed -n 's/^  \([a-z-]\+\) .*/\1/p')
    [ "$(wc -w <<<"$commands")" -ge 10 ] || fail "norvi --help lists only: $commands"
    for command in $commands; do
        grep -q "^ *$command " "$work/norvi.txt" || fail "norvi.1 lacks the command $command"
    done
fi

# Started through the links, from another folder, with only the prefix's bin on the path.
cd "$work"
for program in norvi norvistudio; do
    [ -L "$prefix/bin/$program" ] || fail "bin/$program is not a link"
    answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$program" --version)
    [ "$answer" = "$program $version" ] || fail "$program --version said '$answer'"
done
export PATH="$prefix/bin:/usr/bin:/bin"
norvi make talk.nrf --duration 4 --size 320x200 --segments 1 >/dev/null 2>&1 || fail "norvi make"
norvi info talk.nrf >info.txt || fail "norvi info"
grep -q distribution info.txt || fail "norvi info printed: $(cat info.txt)"
# These load the engine library, the player host and the player from the program folder.
norvi edit talk.nrf cut.nrf --delete 1000-2000 2>edit.err || fail "norvi edit: $(cat edit.err)"
norvi levels talk.nrf >levels.txt 2>levels.err || fail "norvi levels: $(cat levels.err)"
[ -s levels.txt ] || fail "norvi levels printed nothing"

# The editor opens the recording given as a URI, as its desktop entry passes it: it holds
# the file open and publishes its main window in the runtime folder. Waited for with a
# deadline, then ended.
cp talk.nrf "my talk.nrf"
mkdir -m 700 run
XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=offscreen NORVI_AUDIO=null \
    norvistudio "file://$work/my%20talk.nrf" >editor.out 2>editor.err &
editor_pid=$!
deadline=$((SECONDS + 30))
opened=no published=no
while [ $SECONDS -lt $deadline ] && kill -0 "$editor_pid" 2>/dev/null; do
    if [ $opened = no ] && ls -l "/proc/$editor_pid/fd" 2>/dev/null | grep -q "$work/my talk.nrf"; then
        opened=yes
    fi
    if compgen -G "$work/run/norvi/editor-$editor_pid-*.sock" >/dev/null; then
        published=yes
    fi
    [ $opened = yes ] && [ $published = yes ] && break
    sleep 0.1
done
kill -0 "$editor_pid" 2>/dev/null || fail "the editor ended: $(cat editor.err)"
[ $opened = yes ] || fail "the editor did not open my talk.nrf: $(cat editor.err)"
[ $published = yes ] || fail "the editor published no window: $(cat editor.err)"
kill -TERM "$editor_pid"
wait "$editor_pid" 2>/dev/null || true
editor_pid=
echo "installed tree: programs, companions and the editor run from $programdir"
