# shellcheck shell=bash
# Support of the real-applications suite: runs a medium as a user meets it
# (read-only, Apache, PHP and Qt of this machine hidden, tests/medium/
# hidden-run.sh) on an X display of its own, presses its start button, and
# ends it as a logout does. Sourced; needs $top and $work.

apps_fail() { echo "FAIL: $*" >&2; exit 1; }

# apps_xvfb: an X server on a free display for the rest of the script. The
# number is one of a high range, picked by process id: the suites' other
# X servers take the lowest free ones (-displayfd), and one in another pid
# namespace may take a lock it cannot see the owner of for stale.
apps_xvfb() {
    local n tries
    for tries in $(seq 0 49); do
        n=$((400 + ($$ + tries * 7) % 500))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -nolisten tcp -ac -screen 0 1024x768x24 >/dev/null 2>&1 &
        apps_xvfb_pid=$!
        for _ in $(seq 1 100); do
            # Ours only where the lock names it: a server of the same
            # number in another namespace answers on the socket file too.
            DISPLAY=:$n xdpyinfo >/dev/null 2>&1 &&
                [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$apps_xvfb_pid" ] &&
                { apps_display=:$n; return 0; }
            kill -0 "$apps_xvfb_pid" 2>/dev/null || break
            sleep 0.05
        done
        kill "$apps_xvfb_pid" 2>/dev/null || true
        wait "$apps_xvfb_pid" 2>/dev/null || true
    done
    apps_fail "Xvfb did not start"
}

# apps_start NAME MEDIUM UID TITLE PORT: starts the medium's autorun as user
# UID with a TEMP of its own ($work/NAME/temp; $apps_temp instead when set,
# shared as one user's editions share it), presses the start button of
# the window titled TITLE and waits until the server answers on PORT.
# Sets apps_pid[NAME], the launcher's process id.
declare -A apps_pid apps_window
apps_start() {
    local name=$1 medium=$2 uid=$3 title=$4 port=$5 dir=$work/$1 window temp
    rm -rf "$dir"
    mkdir -p "$dir/mnt" "$dir/browser"
    temp=${apps_temp:-$dir/temp}
    if [ ! -d "$temp" ]; then
        mkdir -p "$temp"
        chown "$uid:$uid" "$temp"
        # Root's server works as the workers' user, who must pass TEMP (as /tmp).
        if [ "$uid" = 0 ]; then chmod 1777 "$temp"; else chmod 0700 "$temp"; fi
    fi
    [ "$temp" = "$dir/temp" ] || ln -sfn "$temp" "$dir/temp"
    chown "$uid:$uid" "$dir/browser"
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir/temp" TEMP="$dir/temp" DISPLAY="$apps_display" \
        LORVANE_BROWSER_OUT="$dir/browser" LV_BROWSER_SCRIPT="$top/tests/medium/stand-in-browser.sh" \
        "$top/tests/medium/hidden-run.sh" "$medium" "$dir/mnt" "$uid" /bin/sh "$dir/mnt/autorun" \
        >"$dir/launcher.out" 2>&1 &
    apps_pid[$name]=$!
    window=
    # Up to a minute: a busy machine's first start of a medium is slow.
    for _ in $(seq 1 300); do
        window=$(DISPLAY=$apps_display timeout 5 xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { cat "$dir/launcher.out" >&2; apps_windows >&2; echo "launcher: ${apps_pid[$name]}" >&2; ps -ef | grep -F "$work" | grep -v grep >&2; apps_fail "$name: no window \"$title\""; }
    apps_window[$name]=$window
    # A key the window did not take yet (it was still coming up) is pressed
    # again; while the server starts, another press does nothing.
    for _ in 1 2 3 4 5; do
        DISPLAY=$apps_display xdotool windowfocus --sync "$window" key alt+s 2>/dev/null || true
        for _ in $(seq 1 40); do
            curl -s -o /dev/null --noproxy '*' --max-time 2 "http://127.0.0.1:$port/" && return 0
            sleep 0.1
        done
    done
    cat "$dir/launcher.out" >&2
    apps_fail "$name: nothing answers on port $port"
}

# The names of the display's windows, for a failure's report.
apps_windows() {
    local w
    for w in $(DISPLAY=$apps_display xdotool search --name . 2>/dev/null); do
        echo "window $w: $(DISPLAY=$apps_display xdotool getwindowname "$w" 2>/dev/null)" \
             "pid $(DISPLAY=$apps_display xdotool getwindowpid "$w" 2>/dev/null)" \
             "$(DISPLAY=$apps_display xwininfo -id "$w" 2>/dev/null | grep -E 'Map State|geometry')"
    done
}

# apps_close NAME: ends the launcher as a logout does and waits for it.
apps_close() {
    local pid=${apps_pid[$1]}
    kill -TERM "$pid"
    for _ in $(seq 1 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && { cat "$work/$1/launcher.out" >&2; apps_fail "$1: the launcher did not end within 30 s"; }
    wait "$pid" || true
}

# apps_left NAME PORT SCRATCH [shared]: fails when anything of the run is
# left: a process on its mount, an answer on its port, its scratch
# directory, and unless TEMP is shared with a run still going, any file in it.
apps_left() {
    local name=$1 port=$2 scratch=$3 shared=${4:-} dir=$work/$1 pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        if { tr '\0' ' ' < "/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$dir/mnt/"; then
            apps_fail "$name: process $pid of the run is left: $(tr '\0' ' ' < "/proc/$pid/cmdline")"
        fi
    done
    if curl -s -o /dev/null --noproxy '*' --max-time 2 "http://127.0.0.1:$port/"; then
        apps_fail "$name: port $port still answers"
    fi
    [ ! -e "$dir/temp/$scratch" ] || apps_fail "$name: scratch directory $dir/temp/$scratch is left"
    [ -n "$shared" ] || [ -z "$(ls -A "$dir/temp/")" ] || apps_fail "$name: left in TEMP: $(ls -A "$dir/temp/")"
}
