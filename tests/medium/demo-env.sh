# Sourced by the scripts that run the real program on a demo medium under Xvfb.

# The test medium in $1/medium, with demo_env.
demo_medium() {
    local work=$1 top
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    chmod 0755 "$work"
    "$top/tests/medium/make-medium.sh" "$work/medium" >/dev/null
    demo_env "$work"
}

# TEMP, TMPDIR and XDG_RUNTIME_DIR below $1, so a run leaves nothing
# elsewhere. Apache's workers (www-data) must reach the medium; PHP writes
# its session files into TMPDIR, which the launcher's TEMP names too.
demo_env() {
    local work=$1
    chmod 0755 "$work"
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
# page_ok: the application's page reached the stand-in browser
# (LORVANE_BROWSER_OUT=$work/page.txt).
page_ok() { grep -q '^lorvane-ok' "$work/page.txt" 2>/dev/null; }

# pressed_launcher: $program started in $work/medium, its trace in
# $work/trace.log, start pressed at its window ($title) and the page come;
# sets launcher and win (its window).
pressed_launcher() {
    rm -f "$work/page.txt"
    (cd "$work/medium" && exec "$program" 2>"$work/trace.log") &
    launcher=$!
    win=$(timeout 10 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
    [ -n "$win" ] || { echo "$0: the launcher's window did not appear" >&2; exit 1; }
    timeout 10 xdotool windowfocus --sync "$win" key space
    for _ in $(seq 1 400); do page_ok && break; sleep 0.025; done
    page_ok || { echo "$0: no page from PHP" >&2; exit 1; }
}

wait_trace() {
    for _ in $(seq 1 200); do
        grep -q "$1" "$work/trace.log" && return 0
        sleep 0.05
    done
    echo "$0: no trace line '$1'" >&2
    exit 1
}

# The processes of a run: everything with its working directory, its program
# or a word of its command line below the work directory $1 (the launcher,
# its server, a browser with its profile there), this shell excepted.
work_processes() {
    local dir=$1
    {
        find /proc/[0-9]*/cwd /proc/[0-9]*/exe -maxdepth 0 \( -lname "$dir" -o -lname "$dir/*" \) 2>/dev/null
        grep -lsF -- "$dir/" /proc/[0-9]*/cmdline 2>/dev/null
    } | cut -d/ -f3 | sort -u | grep -vx -e "$$" -e "${BASHPID:-$$}" || true
}

# The one teardown of the run scripts, for every way out, under set -e too:
# the launcher ($launcher), every process of the work directory ($work),
# Xvfb ($xvfb_pid), then the work directory itself. Keeps the exit status.
demo_teardown() {
    local status=$? pids
    set +e
    # A second signal must not cut the teardown short.
    trap '' HUP INT TERM
    cd /
    [ -n "${launcher:-}" ] && kill_launcher "$launcher"
    launcher=
    if [ -n "${work:-}" ] && [ -d "$work" ]; then
        for _ in $(seq 1 50); do
            pids=$(work_processes "$work")
            [ -z "$pids" ] && break
            kill -KILL $pids 2>/dev/null
            sleep 0.1
        done
    fi
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=
    fi
    [ -n "${work:-}" ] && rm -rf "$work"
    return "$status"
}

# Installs demo_teardown for the end of the script and for its signals.
demo_traps() {
    trap demo_teardown EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
