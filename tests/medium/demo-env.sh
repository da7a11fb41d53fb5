# Sourced by the scripts that run the real program on a demo medium under Xvfb.

# A medium in $1/medium with TEMP, TMPDIR and XDG_RUNTIME_DIR below $1.
# Apache's workers (www-data) must reach the medium; PHP writes its session
# files into TMPDIR, which the launcher's TEMP names too.
demo_medium() {
    local work=$1 top
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    chmod 0755 "$work"
    "$top/tests/medium/make-medium.sh" "$work/medium" >/dev/null
    mkdir -p "$work/tmp" "$work/xdg"
    chmod 1777 "$work/tmp"
    chmod 0700 "$work/xdg"
    export TEMP="$work/tmp" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/xdg"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

# Starts Xvfb, sets xvfb_pid and exports DISPLAY; its log goes to $1/xvfb.log.
start_xvfb() {
    local work=$1
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$work/display" ]; then
        echo "$0: Xvfb gave no display" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(head -n 1 "$work/display")"
}

# Ends a launcher that is still running, with the server's group and the
# browser it started.
kill_launcher() {
    local launcher=$1 child
    kill -0 "$launcher" 2>/dev/null || return 0
    for child in $(pgrep -P "$launcher"); do
        kill -KILL -- "-$child" 2>/dev/null
        kill -KILL "$child" 2>/dev/null
    done
    kill -KILL "$launcher" 2>/dev/null
    wait "$launcher" 2>/dev/null
}

# Waits up to 10 s for a line matching $1 in the launcher's trace, which the
# caller writes to $work/trace.log.
wait_trace() {
    for _ in $(seq 1 200); do
        grep -q "$1" "$work/trace.log" && return 0
        sleep 0.05
    done
    echo "$0: no trace line '$1'" >&2
    exit 1
}
