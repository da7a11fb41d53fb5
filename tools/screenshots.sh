#!/bin/bash
# Screenshots of every page of the launcher and of the about dialog, taken
# from the real program under Xvfb with the real Apache + PHP test medium and
# driven by the keyboard, as a user would.
#
# Usage: tools/screenshots.sh OUTDIR
#   LV_BUILD  build directory holding lorvane-console (default: build)
#
# Writes into OUTDIR:
#   start-page.png            the start page of a usable medium
#   about-ueber.png           the about dialog, tab "Über"
#   about-autoren.png         the about dialog, tab "Autoren"
#   about-lizenz.png          the about dialog, tab "Lizenz"
#   running-page.png          the running page just after the start
#   start-page-restart.png    the start page after the browser has ended
#   error-page.png            the error page after the server was killed
#   start-page-missing.png    the start page of a medium without apache22
#
# Port 8081 is needed; as root the run takes a private network namespace of
# its own, so it meets no other server.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi

top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${LV_IN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    export LV_IN_NETNS=1
    exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

mkdir -p "$1"
out=$(cd "$1" && pwd)
build=${LV_BUILD:-"$top/build"}
program="$build/lorvane-console"
title='^Vorlenta Merkanto$'

for tool in Xvfb xdotool import curl; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || { echo "$0: $program is missing; build first" >&2; exit 1; }
if curl -s -o /dev/null --max-time 1 http://127.0.0.1:8081/; then
    echo "$0: something already listens on 127.0.0.1:8081" >&2
    exit 1
fi

. "$top/tests/medium/demo-env.sh"
work=$(mktemp -d /tmp/lorvane-shots.XXXXXX)
xvfb_pid=
launcher=
# The launcher, the browser stand-in, Xvfb and the work directory go on
# every way out.
demo_traps

demo_medium "$work"
# A working directory without the server: the installation check fails.
mkdir -p "$work/bare"
cp "$work/medium/lorvane_de.qm" "$work/bare/"
export LORVANE_BROWSER_OUT="$work/page.txt"
start_xvfb "$work"

window() {
    timeout 10 xdotool search --sync --onlyvisible --name "$1" | head -n 1
}
keys() {
    local win=$1
    shift
    timeout 10 xdotool windowfocus --sync "$win" key --delay 50 "$@"
}
shot() {
    # Let the last change be painted first.
    sleep 0.4
    import -window "$1" "$out/$2"
    echo "$out/$2"
}

run_launcher() {
    (cd "$1" && exec "$program" 2>"$work/trace.log") &
    launcher=$!
}
wait_launcher() {
    local status=0
    wait "$launcher" || status=$?
    [ "$status" = 0 ] || echo "$0: the launcher ended with status $status" >&2
    launcher=
}
# After the start: the server is up and the browser has its page.
wait_running() {
    wait_trace '^PID: '
    for _ in $(seq 1 100); do
        [ -s "$LORVANE_BROWSER_OUT" ] && return 0
        sleep 0.1
    done
    echo "$0: the browser got no page" >&2
    exit 1
}
end_browser() {
    browser=$(pgrep -P "$launcher" -x sleep | head -n 1)
    [ -n "$browser" ] || { echo "$0: no browser found" >&2; exit 1; }
    kill -TERM "$browser"
    browser=
    wait_trace '^ff finished: '
}

# Start page, about dialog, running page, start page with the restart text.
run_launcher "$work/medium"
win=$(window "$title")
[ -n "$win" ] || { echo "$0: the launcher's window did not appear" >&2; exit 1; }
shot "$win" start-page.png

# The start button has the focus; the focus chain runs on to "Beenden" and
# then to "Über".
keys "$win" Tab Tab space
about=$(window '^Über dieses Programm$')
[ -n "$about" ] || { echo "$0: the about dialog did not appear" >&2; exit 1; }
shot "$about" about-ueber.png
keys "$about" ctrl+Tab
shot "$about" about-autoren.png
keys "$about" ctrl+Tab
shot "$about" about-lizenz.png
keys "$about" Escape
for _ in $(seq 1 50); do
    [ -z "$(xdotool search --onlyvisible --name '^Über dieses Programm$')" ] && break
    sleep 0.1
done

# Back from "Über" to the start button.
keys "$win" shift+Tab shift+Tab space
wait_running
shot "$win" running-page.png
end_browser
shot "$win" start-page-restart.png
keys "$win" Escape
wait_launcher

# The error page: the server's whole process group killed from outside. The
# launcher probes the port the moment the main process is gone, and a worker
# that is still dying may hold the socket then; the launcher then misses the
# end. So try again with a fresh launcher a few times.
error_shown=
for attempt in 1 2 3 4 5; do
    rm -f "$LORVANE_BROWSER_OUT"
    run_launcher "$work/medium"
    win=$(window "$title")
    [ -n "$win" ] || { echo "$0: the launcher's window did not appear" >&2; exit 1; }
    keys "$win" space
    wait_running
    end_browser
    sleep 0.4
    import -window "$win" "$work/before.png"
    before=$(identify -format '%#' "$work/before.png")
    server=$(sed -n 's/^PID: //p' "$work/trace.log" | head -n 1)
    kill -KILL -- "-$server"
    for _ in $(seq 1 30); do
        import -window "$win" "$work/now.png"
        if [ "$(identify -format '%#' "$work/now.png")" != "$before" ]; then
            error_shown=1
            break
        fi
        sleep 0.1
    done
    if [ -n "$error_shown" ]; then
        shot "$win" error-page.png
    else
        echo "$0: attempt $attempt: the launcher did not notice the server's end" >&2
    fi
    keys "$win" Escape
    wait_launcher
    [ -n "$error_shown" ] && break
done
[ -n "$error_shown" ] || echo "$0: no error page in 5 attempts" >&2

# A working directory without the server: the installation check fails.
run_launcher "$work/bare"
win=$(window "$title")
[ -n "$win" ] || { echo "$0: the launcher's window did not appear" >&2; exit 1; }
shot "$win" start-page-missing.png
keys "$win" Escape
wait_launcher
