#!/bin/bash
# Runs N full cycles of the real launcher against Debian's Apache and PHP and
# reports what any cycle left behind:
#   start, PHP writes a session and starts a setsid child, the browser ends,
#   the browser is started again, the window is closed (Escape).
# After each close nothing of the server may be left (no process carrying the
# run's mark, the setsid child gone, the group empty), the port must be free,
# the scratch directory and the cycle's session files gone. The marked
# processes and the setsid child are looked at the moment the launcher has
# exited: each must be gone or a zombie by then.
#
# Usage: scripts/soak.sh [N]        (default 20; build/ must be built)
#   LORVANE_BUILD   build directory (default: build)
# Needs Xvfb, xdotool, curl; runs in a network namespace of its own (root),
# so port 8081 of the machine is never touched. Exit status 1 on leftovers.
set -uo pipefail

cycles=${1:-20}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${LORVANE_BUILD:-$here/build}" && pwd)

if [ -z "${LORVANE_SOAK_NETNS:-}" ]; then
    export LORVANE_SOAK_NETNS=1
    exec "$here/tests/support/netns-run.sh" "$0" "$@"
fi

for tool in Xvfb xdotool curl; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 2; }
done
[ -x "$build/lorvane-console" ] || { echo "soak: $build/lorvane-console is not built" >&2; exit 2; }

work=$(mktemp -d /tmp/lv-soak.XXXXXX)
chmod 755 "$work"
xpid=
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

medium=$work/medium temp=$work/temp page=$work/page.txt
mkdir -p "$temp" "$work/xdg"
chmod 1777 "$temp"
chmod 700 "$work/xdg"
bash "$here/tests/medium/make-medium.sh" "$medium" >/dev/null || { echo "soak: no medium" >&2; exit 2; }

# A private X server; it names its display on the pipe once it is ready.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2>/dev/null & echo "$!"; wait)
read -r xpid <&3
read -r -t 15 display <&3 || { echo "soak: Xvfb gave no display" >&2; exit 2; }
export DISPLAY=:$display
export TEMP=$temp TMPDIR=$temp LORVANE_BROWSER_OUT=$page XDG_RUNTIME_DIR=$work/xdg
unset QT_QPA_PLATFORM

wait_for() { # seconds command...
    local n=$(( $1 * 20 )); shift
    for _ in $(seq "$n"); do "$@" && return 0; sleep 0.05; done
    return 1
}
page_ok() { grep -q '^lorvane-ok' "$page" 2>/dev/null; }
port_free() { ! curl -s -m 1 -o /dev/null --noproxy '*' http://127.0.0.1:8081/; }
browser_of() { pgrep -P "$1" -x sleep | head -n 1; }
# A process is its id and its start time (clock ticks after boot): on a busy
# machine an id is soon handed out again. "STATE START" of $1, empty when
# it has no entry; the command name may hold blanks, so after its last ')'.
state_of() {
    local s
    s=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    s=${s##*) }
    # shellcheck disable=SC2086
    set -- $s
    echo "$1 ${20}"
}
# Whether $1 is still the live (not zombie) process that started at $2.
still_alive() {
    local st
    st=$(state_of "$1")
    [ -n "$st" ] && [ "${st%% *}" != Z ] && [ "${st#* }" = "$2" ]
}
# Live (not zombie) processes whose environment holds $1.
carrying() {
    local p
    for p in /proc/[0-9]*; do
        [ "$(awk '{print $3}' "$p/stat" 2>/dev/null)" = Z ] && continue
        { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "$1" && echo "${p#/proc/}"
    done
}

failed=0
for cycle in $(seq "$cycles"); do
    problems=()
    rm -f "$page"
    cd "$medium" || exit 2
    "$build/lorvane-console" 2>"$work/trace" &
    lp=$!
    cd "$work" || exit 2
    win=$(timeout 20 xdotool search --sync --onlyvisible --pid "$lp" --name "Vorlenta Merkanto" | head -n 1)
    [ -n "$win" ] || problems+=("no window")
    xdotool windowfocus --sync "$win" key space 2>/dev/null
    wait_for 20 page_ok || problems+=("no page from PHP")
    group=$(sed -n 's/^PID: //p' "$work/trace" | tail -n 1)
    mark=$({ tr '\0' '\n' < "/proc/$group/environ"; } 2>/dev/null | grep '^LORVANE_RUN=')
    [ -n "$mark" ] || problems+=("server without mark")
    session=$(sed -n 's/^session_id=//p' "$page")
    spawned=$(curl -s -m 5 --noproxy '*' http://127.0.0.1:8081/spawn.php | sed -n 's/^spawned=//p')
    [ -n "$spawned" ] || problems+=("no setsid child")
    spawned_start=
    [ -n "$spawned" ] && spawned_start=$(state_of "$spawned") && spawned_start=${spawned_start#* }

    # The browser ends, and is started again.
    b1=$(browser_of "$lp")
    rm -f "$page"
    [ -n "$b1" ] && kill "$b1"
    sleep 0.3
    xdotool windowfocus --sync "$win" key space 2>/dev/null
    wait_for 20 page_ok || problems+=("no page after the browser's restart")
    b2=$(browser_of "$lp")

    xdotool windowfocus --sync "$win" key Escape 2>/dev/null
    # Waited for as the launcher's parent, so what follows looks at the
    # moment it has exited; a watchdog ends one that hangs.
    (sleep 20; kill -9 "$lp" 2>/dev/null) &
    watchdog=$!
    wait "$lp" 2>/dev/null
    rc=$?
    # Right away: the close must not end before what it signalled is gone
    # (a zombie has ended; a process in the middle of its exit has not).
    spawned_state=
    [ -n "$spawned" ] && spawned_state=$(state_of "$spawned")
    [ -n "$spawned_state" ] && [ "${spawned_state#* }" != "$spawned_start" ] && spawned_state=
    spawned_state=${spawned_state%% *}
    left=
    [ -n "$mark" ] && left=$(carrying "$mark")
    kill "$watchdog" 2>/dev/null
    wait "$watchdog" 2>/dev/null
    if [ "$rc" -eq 137 ]; then
        problems+=("launcher did not end on Escape")
    elif [ "$rc" -ne 0 ]; then
        problems+=("launcher exit status $rc")
    fi
    [ -n "$spawned_state" ] && [ "$spawned_state" != Z ] &&
        problems+=("setsid child $spawned alive ($spawned_state) as the launcher exited")

    # What the close must have left: nothing of the server's.
    [ -n "$left" ] && problems+=("processes left as the launcher exited: $(echo $left)")
    [ -n "$group" ] && [ -n "$(ps -o pid= -g "$group" 2>/dev/null | tr -d ' ')" ] &&
        [ -n "$(ps -o stat= -g "$group" | grep -v Z)" ] && problems+=("group $group not empty")
    [ -n "$spawned" ] && [ -n "$spawned_start" ] && still_alive "$spawned" "$spawned_start" &&
        problems+=("setsid child $spawned left")
    port_free || problems+=("port 8081 still answers")
    [ -e "$temp/zqt-hrn-apache-vx0001" ] && problems+=("scratch directory left")
    [ -n "$session" ] && [ -e "$temp/sess_$session" ] && problems+=("session file left")
    # The browser is the user's: it stays, and the soak ends it.
    for b in $b1 $b2; do kill "$b" 2>/dev/null; done

    if [ ${#problems[@]} -eq 0 ]; then
        echo "cycle $cycle: clean"
    else
        failed=$((failed + 1))
        printf 'cycle %s: %s\n' "$cycle" "$(IFS=';'; echo "${problems[*]}")"
        # A clean start for the next cycle.
        [ -n "$mark" ] && for p in $(carrying "$mark"); do kill -9 "$p" 2>/dev/null; done
        rm -rf "$temp/zqt-hrn-apache-vx0001"
    fi
done

echo "soak: $cycles cycles, $failed with leftovers"
[ "$failed" -eq 0 ]
