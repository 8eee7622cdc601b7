#!/usr/bin/env bash
# The installed desktop integration as a desktop uses it: the editor's and the recorder's
# entries are valid and name what is installed, the recording type is recognised by its content and its
# extension, the icons have their sizes, and the thumbnailer's command makes a picture.
# usage: desktop_integration.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Width and height of a PNG file, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
share=$prefix/share
cd "$work"

# The editor's entry.
entry=$share/applications/norvistudio.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate found faults in the entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "norvistudio %U" ] || fail "Exec=$exec_line"
[ -x "$prefix/bin/norvistudio" ] || fail "the entry's program is not in bin"
grep -qx 'MimeType=application/x-norvi-recording;' "$entry" || fail "the entry names no recording type"

# The recorder's entry: started without a file (a file dropped on it would be recorded
# over), the editor's icon, found by the window it shows.
recorder=$share/applications/norviauthor.desktop
desktop-file-validate "$recorder" || fail "desktop-file-validate found faults in the recorder's entry"
[ "$(sed -n 's/^Exec=//p' "$recorder")" = norviauthor ] || fail "recorder Exec=$(sed -n 's/^Exec=//p' "$recorder")"
[ -x "$prefix/bin/norviauthor" ] || fail "the recorder's program is not in bin"
[ "$(sed -n 's/^Icon=//p' "$recorder")" = "$(sed -n 's/^Icon=//p' "$entry")" ] || fail "the recorder's icon"
grep -qx 'Categories=AudioVideo;Recorder;' "$recorder" || fail "the recorder's categories"
! grep -q '^MimeType=' "$recorder" || fail "the recorder offers to open recordings"
grep -qx 'StartupWMClass=NorviOnDemandAuthorClass' "$recorder" || fail "the recorder's window class"
"$prefix/bin/norviauthor" --help | grep -q '/p' || fail "norviauthor --help from the installed tree"

# Icons: the scalable one and the rendered sizes.
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -s "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
for size in 48 128 256; do
    png=$share/icons/hicolor/${size}x${size}/apps/$icon.png
    [ -s "$png" ] || fail "no $size px icon"
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
done

# The recording type, from a mime database of our own.
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=/usr/share
mkdir -p "$XDG_DATA_HOME/mime/packages"
cp "$share/mime/packages/norvi.xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime" || fail "update-mime-database"
norvi=$prefix/bin/norvi
"$norvi" make talk.nrf --duration 3 --size 400x300 >/dev/null 2>&1 || fail "norvi make"
"$norvi" convert talk.nrf working.nrf --to working || fail "norvi convert"
cp talk.nrf talk.bin
head -c 4096 /dev/zero >zeros.bin
type_of() { gio info -a standard::content-type "$1" | sed -n 's/.*standard::content-type: //p'; }
# The distribution layout by its magic whatever its name, the working layout by its name.
for f in talk.nrf talk.bin working.nrf; do
    [ "$(type_of "$f")" = application/x-norvi-recording ] || fail "$f reads as $(type_of "$f")"
done
[ "$(type_of zeros.bin)" != application/x-norvi-recording ] || fail "zeros.bin reads as a recording"
if command -v xdg-mime >/dev/null; then
    answer=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype talk.bin)
    [ "$answer" = application/x-norvi-recording ] || fail "xdg-mime says talk.bin is $answer"
fi

# The thumbnailer's own command line, as a file manager fills it in.
thumbnailer=$share/thumbnailers/norvi.thumbnailer
grep -qx 'MimeType=application/x-norvi-recording;' "$thumbnailer" || fail "thumbnailer type"
command=$(sed -n 's/^Exec=//p' "$thumbnailer")
for size in 128 256; do
    read -r -a argv <<<"$command"
    for i in "${!argv[@]}"; do
        case ${argv[$i]} in
            %i) argv[$i]=$work/talk.bin ;;
            %o) argv[$i]=$work/thumb-$size.png ;;
            %s) argv[$i]=$size ;;
        esac
    done
    PATH="$prefix/bin:$PATH" "${argv[@]}" || fail "the thumbnailer failed: ${argv[*]}"
    # 400 x 300 fitted into size x size keeps its aspect.
    expected=${size}x$((size * 3 / 4))
    [ "$(png_size "thumb-$size.png")" = "$expected" ] ||
        fail "thumbnail at $size is $(png_size "thumb-$size.png"), expected $expected"
done
echo "desktop integration: entries, type, icons and thumbnailer work from the installed tree"
