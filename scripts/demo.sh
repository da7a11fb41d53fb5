#!/bin/bash
# The user's road in one command: set-up (Apache, PHP, chromium...), build,
# the demo medium with its package search, then the launcher run from the
# medium's root with the real browser.
#
# With a display the window is yours: press the start button, search in the
# browser, close the browser, start it again, close the launcher's window.
# Without one (DISPLAY unset, or CI set) the whole road runs by itself under
# Xvfb, driven by the keyboard, with a screenshot of each step in
# build/demo/, and ends by checking that nothing of the run is left.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
headless=
[ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ] || headless=1

if [ -z "${LV_DEMO_READY:-}" ]; then
    scripts/setup.sh
    scripts/build.sh >/dev/null
    # Port 8081 is the medium's: as root the unattended road takes a network
    # namespace of its own, so it meets no other server on this machine.
    if [ -n "$headless" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
        export LV_DEMO_READY=1
        exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$@"' "$top/scripts/demo.sh" "$@"
    fi
fi

. tests/medium/demo-env.sh
work=$(mktemp -d /tmp/lorvane-demo.XXXXXX)
launcher=
xvfb_pid=
demo_traps

medium=$work/medium
scripts/make-medium.sh "$medium" >"$work/make-medium.log" 2>&1 || {
    cat "$work/make-medium.log" >&2
    exit 1
}
# Through the host's loader, as from a FAT stick (no execute bits there): the
# medium's lorvane and lorvane-console choose the runtime and start the launcher.
loader=/lib64/ld-linux-x86-64.so.2

if [ -z "$headless" ]; then
    demo_env "$work"
    echo "Medium: $medium"
    echo "demo: in the window \"Lorvane Datenbanksuche\" press \"Datenbanksuche starten\", then search in the browser."
    echo "demo: close the browser to come back and start it again; \"Beenden\" ends the launcher and the demo."
    cd "$medium"
    status=0
    "$loader" ./lorvane || status=$?
    cd /
    # The launcher leaves the browser open, as it should: the demo's medium
    # goes with this script, so the browser has to go too.
    left=$(work_processes "$work")
    [ -z "$left" ] || echo "the browser is still open; it closes with the demo"
    exit "$status"
fi

# --- the unattended road -----------------------------------------------------
out=$top/build/demo
rm -rf "$out"
mkdir -p "$out"
demo_env "$work"
# The browser's own files (certificate store, caches) stay in the run.
export HOME=$work/home
mkdir -m 0700 "$HOME"
start_xvfb "$work"

title='^Lorvane Datenbanksuche$'
step=0
say() { echo "demo: $*"; }
fail() {
    echo "demo: FAILED: $*" >&2
    # What the screen showed, and the windows on it, for the post-mortem.
    import -window root "$out/failed.png" 2>/dev/null && echo "demo: the screen: build/demo/failed.png" >&2
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        echo "  window $w: $(xdotool getwindowname "$w" 2>/dev/null)" >&2
    done
    [ -s "$work/trace.log" ] && sed 's/^/  trace: /' "$work/trace.log" >&2
    exit 1
}
# The first visible window whose title matches $1, within 30 s.
window() {
    local w
    for _ in $(seq 1 150); do
        w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.2
    done
    return 1
}
keys() {
    local win=$1
    shift
    timeout 10 xdotool windowfocus --sync "$win" key --delay 40 "$@"
}
# A screenshot of window $1 as build/demo/NN-$2.png, once it has painted.
shot() {
    sleep 0.6
    step=$((step + 1))
    local file
    file=$(printf '%s/%02d-%s.png' "$out" "$step" "$2")
    xdotool windowraise "$1" 2>/dev/null || true
    import -window "$1" "$file"
    say "screenshot $(basename "$file")"
}
# The browser's start script (the launcher's child) and the browser in it.
# Every process below pid $1.
descendants() {
    local child
    for child in $(pgrep -P "$1"); do
        echo "$child"
        descendants "$child"
    done
}
# The browser: chromium started by a start script below the launcher (the
# start program waits for the launcher as its parent, and checks the
# server's libraries beside it in a shell of its own).
browser_of_launcher() {
    local script
    for _ in $(seq 1 150); do
        for script in $(descendants "$launcher"); do
            [ "$(cat "/proc/$script/comm" 2>/dev/null)" = sh ] || continue
            browser=$(pgrep -P "$script" -x chromium | head -n 1) || true
            [ -n "$browser" ] && return 0
        done
        sleep 0.2
    done
    return 1
}
profile_of() {
    tr '\0' '\n' <"/proc/$1/cmdline" | sed -n 's/^--user-data-dir=//p'
}
gone() {
    for _ in $(seq 1 100); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

cd "$medium"
"$loader" ./lorvane-console 2>"$work/trace.log" &
launcher=$!
cd /
win=$(window "$title") || fail "the launcher's window did not appear"
shot "$win" start-page

say "pressing the start button"
keys "$win" space
wait_trace '^PID: '
shot "$win" running-page
browser_of_launcher || fail "no browser started"
page=$(window '^Datenbanksuche$') || fail "the browser showed no search page"
profile=$(profile_of "$browser")
say "browser $browser with its own profile $profile"
shot "$page" search-page

say "searching for 'editor'"
keys "$page" e d i t o r Return
results=$(window '^Suche nach .*editor.* Datenbanksuche$') || fail "no results page"
shot "$results" search-results

say "closing the browser's window"
keys "$results" ctrl+w
wait_trace '^ff finished: '
gone "$browser" || fail "the browser did not end"
for _ in $(seq 1 50); do [ -e "$profile" ] || break; sleep 0.1; done
[ ! -e "$profile" ] || fail "the browser's profile was left behind"
win=$(window "$title") || fail "the launcher's window did not come back"
shot "$win" start-page-restart

say "starting the browser again"
keys "$win" space
first=$browser
browser_of_launcher || fail "no new browser started"
[ "$browser" != "$first" ] || fail "no new browser started"
page=$(window '^Datenbanksuche$') || fail "the new browser showed no search page"
profile=$(profile_of "$browser")
shot "$page" browser-again
[ "$(grep -c '^PID: ' "$work/trace.log")" = 1 ] || fail "a second server was started"
scratch=$(sed -n 's|^ini-file: \(.*\)/php.ini$|\1|p' "$work/trace.log")
[ -d "$scratch" ] || fail "no scratch directory while running"

say "closing the launcher's window"
win=$(window "$title") || fail "the launcher's window is gone"
keys "$win" Escape
status=0
wait "$launcher" || status=$?
launcher=
[ "$status" = 0 ] || fail "the launcher ended with status $status"
kill -0 "$browser" 2>/dev/null || fail "the launcher took the browser with it"
shot root browser-left-open

say "closing the browser the launcher left open"
keys "$page" ctrl+w
gone "$browser" || fail "the browser did not end"

# Nothing of the run may be left: no process, no bound port, no scratch
# directory, no profile, no session file.
for _ in $(seq 1 50); do
    [ -z "$(work_processes "$work")" ] && [ ! -e "$profile" ] && break
    sleep 0.1
done
left=$(work_processes "$work")
[ -z "$left" ] || fail "processes left: $(ps -o pid=,args= -p "$(echo "$left" | paste -sd, -)")"
if (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null; then fail "something still listens on 127.0.0.1:8081"; fi
[ ! -e "$scratch" ] || fail "scratch directory $scratch left behind"
[ ! -e "$profile" ] || fail "browser profile $profile left behind"
sessions=$(find "$TEMP" -maxdepth 1 -name 'sess_*')
[ -z "$sessions" ] || fail "session files left behind: $sessions"
say "screenshots in build/demo/"
say "checked: no process, no bound port, no scratch directory, no browser profile and no session file left"
