# shellcheck shell=bash
# Support of the real-applications suite: runs a medium as a user meets it
# (read-only, Apache, PHP and Qt of this machine hidden, tests/medium/
# hidden-run.sh) on an X display of its own, presses its start button, and
# ends it as a logout does. Sourced; needs $top and $work.

apps_fail() { echo "FAIL: $*" >&2; exit 1; }

# apps_xvfb: an X server on a free display for the rest of the script.
apps_xvfb() {
    local fifo=$work/xvfb.fd n=
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 1024x768x24 3>"$fifo" >/dev/null 2>&1 &
    apps_xvfb_pid=$!
    read -r -t 20 n < "$fifo" || true
    rm -f "$fifo"
    [ -n "$n" ] || apps_fail "Xvfb did not start"
    apps_display=:$n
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
    window=$(DISPLAY=$apps_display timeout 20 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) \
        || { cat "$dir/launcher.out" >&2; apps_fail "$name: no window \"$title\""; }
    apps_window[$name]=$window
    DISPLAY=$apps_display xdotool windowfocus --sync "$window" key alt+s
    for _ in $(seq 1 200); do
        curl -s -o /dev/null --noproxy '*' --max-time 2 "http://127.0.0.1:$port/" && return 0
        sleep 0.1
    done
    cat "$dir/launcher.out" >&2
    apps_fail "$name: nothing answers on port $port"
}

# apps_close NAME: ends the launcher as a logout does and waits for it.
apps_close() {
    local pid=${apps_pid[$1]}
    kill -TERM "$pid"
    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && apps_fail "$1: the launcher did not end"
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
