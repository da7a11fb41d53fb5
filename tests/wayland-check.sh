#!/bin/bash
# The real medium on a Wayland desktop without X: Weston's headless backend
# as the compositor, the medium's autorun started as an ordinary user with
# only WAYLAND_DISPLAY, the window driven through AT-SPI (no X tool works
# there): the window comes up on Qt's Wayland plugin of the medium, start,
# the page is served, the close, and nothing of the run is left.
#
# Usage: tests/wayland-check.sh REAL   (REAL: tests/medium/build-real-medium.sh's)
# Exit status 77: cannot run here (not root: a network namespace and a user).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${LV_WAYLAND_STAGE:-}" != run ]; then
    [ $# -eq 1 ] || { echo "usage: $0 REAL" >&2; exit 2; }
    [ "$(id -u)" -eq 0 ] || { echo "needs root: a network namespace and a user of its own"; exit 77; }
    for tool in weston dbus-run-session setpriv curl /usr/bin/python3; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
    done
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing (scripts/setup.sh installs it)"
    medium=$(cd "$1/medium" && pwd)
    work=$(mktemp -d /tmp/lorvane-wayland.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/home" "$work/xdg" "$work/tmp" "$work/out" "$work/log"
    chmod 0755 "$work"
    chmod 0700 "$work/xdg"
    chown -R 1000:1000 "$work/home" "$work/xdg" "$work/tmp" "$work/out" "$work/log"
    status=0
    "$top/tests/support/netns-run.sh" setpriv --reuid=1000 --regid=1000 --clear-groups -- \
        env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 LV_WAYLAND_STAGE=run \
        timeout --kill-after=5 180 dbus-run-session -- "$0" "$medium" "$work" 2>&1 |
        sed -u '/Failed to set fd limit/d' || status=$?
    exit "$status"
fi

medium=$1 work=$2
export XDG_RUNTIME_DIR=$work/xdg
weston_pid= launcher=
cleanup() {
    set +e
    [ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
}
trap cleanup EXIT
show() {
    echo "--- launcher's output:"; head -c 3000 "$work/log/launcher.err"
    echo "--- weston:"; tail -n 20 "$work/log/weston.log"
}

weston --backend=headless-backend.so --socket=wayland-lv --idle-time=0 >"$work/log/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/wayland-lv" ] && break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/wayland-lv" ] || { show; fail "weston made no Wayland display"; }
before=$(ls -A "$XDG_RUNTIME_DIR" | sort)

# As a desktop starts a medium's autorun: no X display at all.
(cd "$work/home" && exec env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 USER=lvuser \
    XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" WAYLAND_DISPLAY=wayland-lv XDG_SESSION_TYPE=wayland \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    TMPDIR="$work/tmp" LORVANE_BROWSER_OUT="$work/out" LORVANE_BROWSER_FETCH=lv-probe.php \
    sh "$medium/autorun" >/dev/null 2>"$work/log/launcher.err") &
launcher=$!

/usr/bin/python3 "$top/tests/a11y-press.py" lorvane "Datenbanksuche starten" 60 \
    || { show; fail "no start button on the Wayland display"; }
# autorun waits for the launcher as its parent.
window_pid=$(pgrep -P "$launcher" -f -- ' --argv0 ' | head -n 1)
maps=$(cat "/proc/${window_pid:-0}/maps" 2>/dev/null) || { show; fail "the launcher ended"; }
grep -q "$medium/plugins/platforms/libqwayland-generic.so" <<<"$maps" \
    || { show; fail "the launcher does not run on the medium's Wayland plugin"; }
grep -q "qt6/plugins" <<<"$maps" && { show; fail "the launcher loaded the machine's Qt plugins"; }

for _ in $(seq 1 300); do
    [ -s "$work/out/done" ] && break
    sleep 0.1
done
[ -s "$work/out/done" ] || { show; fail "the browser got no page within 30 s"; }
grep -q '<title>Datenbanksuche</title>' "$work/out/1.html" || { show; fail "the start page is not the application's"; }
grep -q '^php_ini=.*/php.ini' "$work/out/2.html" || { show; fail "PHP read no php.ini of the launcher"; }

/usr/bin/python3 "$top/tests/a11y-press.py" lorvane "Beenden" 20 || { show; fail "no close button"; }
for _ in $(seq 1 300); do
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$launcher" 2>/dev/null && { show; fail "the launcher did not end within 30 s of the close"; }
wait "$launcher" || { status=$?; show; fail "the launcher ended with status $status"; }
launcher=

# The browser stays the user's; everything else of the run is gone.
browser=$(cat "$work/out/pid")
kill "$browser" 2>/dev/null || fail "the close ended the browser"
# Whatever runs the medium's code or stands in it.
medium_processes() {
    local p net
    net=$(readlink /proc/self/ns/net)
    for p in /proc/[0-9]*; do
        [ "$p" = "/proc/$$" ] && continue
        [ "$(readlink "$p/ns/net" 2>/dev/null)" = "$net" ] || continue
        if grep -qsF "$medium/" "$p/maps" || [[ "$(readlink "$p/cwd" 2>/dev/null)" == "$medium"* ]]; then
            echo "${p#/proc/} $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)"
        fi
    done
}
for _ in $(seq 1 50); do
    left=$(medium_processes)
    [ -z "$left" ] && break
    sleep 0.1
done
[ -z "$left" ] || fail "processes left: $left"
[ -z "$(ls -A "$work/tmp")" ] || fail "left in TMPDIR: $(ls -A "$work/tmp")"
[ "$(ls -A "$XDG_RUNTIME_DIR" | sort)" = "$before" ] || fail "left in the runtime directory: $(ls -A "$XDG_RUNTIME_DIR")"
[ ! -e "$work/home/.cache/fontconfig" ] || fail "font caches in the home"
echo "ok: Wayland window on the medium's plugin, start, page served, close, nothing left"
