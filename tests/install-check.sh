#!/bin/bash
# The install tree as a desktop sees it: `cmake --install` into a temporary
# prefix, the desktop entry and the AppStream metainfo validated, the icon at
# every size of the theme, and the installed launcher, started the way the
# menu starts it (from the home directory), working on a mounted medium.
#
# Usage: tests/install-check.sh BUILD_DIR
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Inside a private mount namespace: a medium mounted where the desktop
# mounts media, the menu's command started from a home directory, by root
# and by an ordinary user.
if [ "${1:-}" = --menu-start ]; then
    prefix=$2
    work=$3
    exec_word=$4
    # /media itself hides the real one; the medium is a mount of its own.
    mount -t tmpfs lorvane-test /media
    medium=/media/anna/MERKANTO
    mkdir -p "$medium"
    mount -t tmpfs -o mode=0755 lorvane-medium "$medium"
    mkdir -p "$medium/apache22" "$medium/php5"

    # menu_start NAME COMMAND-PREFIX...: the entry's command as that user.
    menu_start() {
        local who=$1 home=$work/home-$1 runtime=$work/runtime-$1 uid=$2 pid entered=
        shift 2
        mkdir -p "$home" "$runtime"
        chown "$uid:$uid" "$home" "$runtime"
        chmod 700 "$runtime"
        (cd "$home" && exec env PATH="$prefix/bin:$PATH" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
            HOME="$home" "$@" "$exec_word" >"$work/run-$who.log" 2>&1) &
        pid=$!
        for _ in $(seq 1 100); do
            if [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$medium" ]; then
                entered=1
                break
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        [ -n "$entered" ] || { cat "$work/run-$who.log" >&2; fail "as $who the menu's $exec_word did not find the medium at $medium"; }
        echo "as $who the menu's command works on the mounted medium $medium"
    }
    menu_start root 0
    if command -v setpriv >/dev/null; then
        menu_start user 65534 setpriv --reuid=65534 --regid=65534 --clear-groups
    else
        echo "no setpriv: the menu start is not tried as an ordinary user"
    fi
    exit 0
fi

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$1
for tool in desktop-file-validate appstreamcli identify; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d /tmp/lorvane-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # an ordinary user runs the installed programs too
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install"; }

for program in lorvane lorvane-console; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
# Installed, it still runs (no path of the build tree is needed).
"$prefix/bin/lorvane-console" --help 2>/dev/null || fail "the installed lorvane-console --help failed"

desktop=$prefix/share/applications/de.vorlenta.lorvane.desktop
metainfo=$prefix/share/metainfo/de.vorlenta.lorvane.metainfo.xml
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$metainfo" ] || fail "no metainfo"

# Not even a hint: each would be a fault a distribution's checks report.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/as.log" 2>&1 \
    || { cat "$work/as.log" >&2; fail "appstreamcli validate"; }
appstreamcli validate-tree --no-net "$prefix" >"$work/tree.log" 2>&1 \
    || { cat "$work/tree.log" >&2; fail "appstreamcli validate-tree"; }

# The entry's command is an installed program, its icon an installed icon.
exec_word=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$prefix/bin/$exec_word" ] || fail "Exec names $exec_word, which is not installed"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 22 24 32 48 64 128 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    [ "$(identify -format '%w %h %m' "$png")" = "$size $size PNG" ] || fail "$png is not a ${size}x${size} PNG"
done
svg=$prefix/share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$svg" ] || fail "no scalable icon"
grep -q '<svg xmlns="http://www.w3.org/2000/svg"' "$svg" || fail "$svg is no SVG drawing"
echo "install tree in order: programs, desktop entry, metainfo, icons"

if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    unshare -m -- "$0" --menu-start "$prefix" "$work" "$exec_word"
else
    echo "no private mount namespace here: the menu start on a mounted medium is not tried"
fi
