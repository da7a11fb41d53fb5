#!/bin/bash
# The whole close against its floor, at two sizes of the process table:
#
#   whole-close: from SIGTERM to the launcher (the close it runs for Escape
#       as well) until the launcher has exited (its window goes with its
#       display connection), its guard has exited, the server's group is
#       gone, port 8081 refuses and the scratch directory is gone;
#   sigkill-floor: from kill -KILL -- -PGID of the same kind of server (the
#       launcher's, started the same way) until its group is gone and the
#       port refuses.
#
# The poller (bench/close-poll.pl) waits for the processes on their pidfds:
# a process has exited when all its threads have and its memory is freed,
# not already when its first thread shows as a zombie.
#
# Both are taken with 10, 400 and 2,400 processes in the server's own group
# (bench/fill-group.pl adds idle processes with the server's environment, as
# a server's many workers), in turns, and the growth of both per further
# process is printed. As root the run takes a pid and a network namespace of
# its own, so the table holds only this run's processes.
#
# Usage: bench/whole-close.sh     (bench/bench.sh runs it too)
#   BENCH_RUNS  measurements of each kind (default 20)
#   LV_BUILD    build directory holding lorvane-console (default: build)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${LV_CLOSE_NS:-}" ] && unshare -p -f -n --mount-proc true 2>/dev/null; then
    export LV_CLOSE_NS=1
    exec unshare -p -f -n --mount-proc -- sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

. "$top/bench/lib.sh"
bench_close_setup 20

. "$top/tests/medium/demo-env.sh"
work=$(mktemp -d /tmp/lorvane-close.XXXXXX)
xvfb_pid=
launcher=
demo_traps

demo_medium "$work"
export LORVANE_BROWSER_OUT="$work/page.txt"
start_xvfb "$work"
coproc CLOSER { exec perl "$top/bench/close-poll.pl"; }

poll() {
    local answer
    echo "$1" >&"${CLOSER[1]}"
    read -r answer <&"${CLOSER[0]}"
    [ "$answer" != timeout ] || { echo "$0: gave up waiting for: $1" >&2; exit 1; }
    [ "$answer" != leftover ] || { echo "$0: a live process of the group was left: $1" >&2; exit 1; }
    echo "$answer"
}

# A launcher whose start was pressed and whose page came; sets launcher,
# group, guard, scratch and browser.
serving() {
    pressed_launcher
    wait_trace '^PID: '
    group=$(sed -n 's/^PID: //p' "$work/trace.log" | tail -n 1)
    scratch=$(sed -n 's|^ini-file: \(.*\)/php.ini$|\1|p' "$work/trace.log" | tail -n 1)
    guard=$(pgrep -P "$launcher" -x lorvane-guard | head -n 1)
    browser=$(pgrep -P "$launcher" | grep -vx -e "$group" -e "$guard" | head -n 1)
    [ -n "$group" ] && [ -n "$scratch" ] && [ -n "$guard" ] || { echo "$0: run not found" >&2; exit 1; }
}

finish() {
    local status=0
    wait "$launcher" || status=$?
    launcher=
    [ "$status" = 0 ] || { echo "$0: the launcher ended with status $status" >&2; exit 1; }
    kill -KILL "$browser" 2>/dev/null || true
    find "$TEMP" -maxdepth 1 -name 'sess_*' -delete
}

# measure COUNT: both figures with COUNT processes in the server's group,
# the pair each time in the other order.
measure() {
    local count=$1 i
    close_runs= floor_runs=
    for i in $(seq 1 "$runs"); do
        if [ $((i % 2)) = 1 ]; then close_road "$count"; floor_road "$count"; else floor_road "$count"; close_road "$count"; fi
    done
}
close_road() {
    serving
    perl "$top/bench/fill-group.pl" "$group" "$1"
    close_runs+=" $(poll "close $launcher $guard $group $scratch")"
    finish
}
floor_road() {
    serving
    perl "$top/bench/fill-group.pl" "$group" "$1"
    floor_runs+=" $(poll "kill $group")"
    kill -TERM "$launcher"
    finish
}

. "$top/bench/stats.sh"

# One road first, so that the caches are warm for both sizes alike.
serving
poll "close $launcher $guard $group $scratch" >/dev/null
finish

declare -A close_at floor_at
for n in 10 400 2400; do
    measure "$n"
    close_at[$n]=$close_runs floor_at[$n]=$floor_runs
done

echo "runs: $runs"
for n in 10 400 2400; do
    report "whole-close, $n in the group" ms 1000 "${close_at[$n]}" sigkill-floor "${floor_at[$n]}"
done
growth() { # NAME 10-VALUES 2400-VALUES
    awk -v name="$1" -v a="$(median "$2")" -v b="$(median "$3")" 'BEGIN {
        printf "%s growth: %.4f ms per further process in the group (medians, 10 to 2,400)\n", name, (b - a) * 1000 / 2390 }'
}
growth whole-close "${close_at[10]}" "${close_at[2400]}"
growth sigkill-floor "${floor_at[10]}" "${floor_at[2400]}"
