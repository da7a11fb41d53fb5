# Sourced by the drivers that run-in-root.sh starts beside a launcher.
# Every wait is bounded; a failure says what was seen.

fail() {
    echo "FAIL: $*" >&2
    show_run >&2
    exit 1
}

# What a reader of a failure needs: the launcher's output and the run's
# processes.
show_run() {
    local f
    for f in stdout stderr status; do
        [ -s "$LV_OUT/$f" ] || continue
        echo "--- launcher $f:"
        head -c 4000 "$LV_OUT/$f"
        echo
    done
    echo "--- processes in the root:"
    for f in $(root_processes); do
        printf '%s %s\n' "$f" "$(tr '\0' ' ' 2>/dev/null < "/proc/$f/cmdline")"
    done
}

# wait_until SECONDS COMMAND...: until the command succeeds, at most SECONDS.
wait_until() {
    local n=$(( $1 * 10 ))
    shift
    while [ "$n" -gt 0 ]; do
        "$@" && return 0
        sleep 0.1
        n=$((n - 1))
    done
    "$@"
}

launcher_ended() { [ -s "$LV_STATUS_FILE" ]; }
launcher_status() { cat "$LV_STATUS_FILE"; }

xdo() { timeout 10 xdotool "$@" 2>/dev/null; }

# The first visible window whose name matches the pattern.
visible_window() { xdo search --onlyvisible --name "$1" | head -n 1; }

# The window has been drawn: mapped is not drawn, a busy program paints a
# moment later. True once two grabs in a row agree on more than one colour
# (%k colours, %# a hash of the pixels); call it through wait_until.
drawn_last=
window_drawn() {
    local now
    now=$(timeout 10 import -window "$1" -format '%k %#' info: 2>/dev/null) || return 1
    [ "${now%% *}" -gt 1 ] 2>/dev/null && [ "$now" = "$drawn_last" ] && return 0
    drawn_last=$now
    return 1
}

# Processes running inside the root, its X server and zombies aside.
root_processes() {
    local p pid state
    for p in /proc/[0-9]*; do
        pid=${p#/proc/}
        [ "$pid" = "${LV_XVFB_PID:-}" ] && continue
        [ "$(readlink "$p/root" 2>/dev/null)" = "$LV_ROOT" ] || continue
        state=$(sed -n 's/.*) \([A-Z]\) .*/\1/p' "$p/stat" 2>/dev/null)
        [ -z "$state" ] || [ "$state" = Z ] && continue
        echo "$pid"
    done
}

# The pids in the root whose command line holds the text.
root_processes_with() {
    local pid
    for pid in $(root_processes); do
        tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | grep -qF -- "$1" && echo "$pid"
    done
    return 0
}

no_root_processes() { [ -z "$(root_processes)" ]; }

# Something listens on 127.0.0.1:8081 (or any address, port 8081) in the
# run's network namespace.
port_listening() {
    awk 'NR > 1 && $4 == "0A" && $2 ~ /:1F91$/ { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
port_free() { ! port_listening; }

# Entries of the root's /tmp other than the X server's own.
tmp_leftovers() {
    find "$LV_ROOT/tmp" -mindepth 1 -maxdepth 1 \
        ! -name .X11-unix ! -name '.X*-lock' ! -name .ICE-unix ! -name .XIM-unix ! -name .font-unix \
        ! -name .Test-unix -printf '%f\n' 2>/dev/null
}

# A picture of the display, for a person to look at (not a check).
screenshot() {
    command -v import >/dev/null || return 0
    timeout 10 import -window root "$LV_OUT/$1" 2>/dev/null || true
}
