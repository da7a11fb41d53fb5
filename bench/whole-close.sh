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
# Both are taken with 400 and with 2,400 processes in the process table (idle
# sleeps fill it up), and the growth of the whole close per further process
# is printed. As root the run takes a pid and a network namespace of its own,
# so the table holds only this run's processes and the fillers; otherwise
# the machine's table is measured as it is, and the counts are printed.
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

runs=${BENCH_RUNS:-20}
case $runs in
    '' | *[!0-9]* | 0) echo "$0: BENCH_RUNS must be a positive number" >&2; exit 2 ;;
esac
build=${LV_BUILD:-"$top/build"}
program="$build/lorvane-console"
title='^Vorlenta Merkanto$'
for tool in Xvfb xdotool perl; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || { echo "$0: $program is missing; build first" >&2; exit 1; }

. "$top/tests/medium/demo-env.sh"
work=$(mktemp -d /tmp/lorvane-close.XXXXXX)
xvfb_pid=
launcher=
fillers=()
end_fillers() {
    [ ${#fillers[@]} -eq 0 ] || kill -KILL "${fillers[@]}" 2>/dev/null || true
    fillers=()
}
demo_traps
trap 'end_fillers; demo_teardown' EXIT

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
processes() { local n=0 p; for p in /proc/[0-9]*; do n=$((n + 1)); done; echo "$n"; }
page_ok() { grep -q '^lorvane-ok' "$work/page.txt" 2>/dev/null; }

# A launcher whose start was pressed and whose page came; sets launcher,
# group, guard, scratch and browser.
serving() {
    rm -f "$work/page.txt"
    (cd "$work/medium" && exec "$program" 2>"$work/trace.log") &
    launcher=$!
    local win
    win=$(timeout 10 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
    [ -n "$win" ] || { echo "$0: the launcher's window did not appear" >&2; exit 1; }
    timeout 10 xdotool windowfocus --sync "$win" key space
    for _ in $(seq 1 400); do page_ok && break; sleep 0.025; done
    page_ok || { echo "$0: no page from PHP" >&2; exit 1; }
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

# measure TOTAL: fills the table up to TOTAL processes, then takes both figures.
measure() {
    local total=$1 have
    have=$(processes)
    while [ "$have" -lt "$total" ]; do
        sleep 3600 &
        fillers+=("$!")
        disown "$!"
        have=$((have + 1))
    done
    close_runs= floor_runs=
    for _ in $(seq 1 "$runs"); do
        serving
        close_runs+=" $(poll "close $launcher $guard $group $scratch")"
        finish
        serving
        floor_runs+=" $(poll "kill $group")"
        kill -TERM "$launcher"
        finish
    done
    counted=$(processes)
}

sorted() { tr ' ' '\n' <<<"$1" | grep . | sort -g; }
median() {
    sorted "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
minimum() { sorted "$1" | head -n 1; }
report() { # NAME VALUES BASELINE-VALUES
    awk -v name="$1" -v lmin="$(minimum "$2")" -v lmed="$(median "$2")" -v dmin="$(minimum "$3")" \
        -v dmed="$(median "$3")" 'BEGIN {
        printf "%s: min %.2f ms, median %.2f ms; sigkill-floor: min %.2f ms, median %.2f ms; ratio of medians %.2f\n", \
            name, lmin * 1000, lmed * 1000, dmin * 1000, dmed * 1000, lmed / dmed }'
}

# One road first, so that the caches are warm for both sizes alike.
serving
poll "close $launcher $guard $group $scratch" >/dev/null
finish

measure 400
small_count=$counted small_close=$close_runs small_floor=$floor_runs
measure 2400
big_count=$counted big_close=$close_runs big_floor=$floor_runs
end_fillers

echo "runs: $runs"
report "whole-close at $small_count processes" "$small_close" "$small_floor"
report "whole-close at $big_count processes" "$big_close" "$big_floor"
awk -v a="$(median "$small_close")" -v b="$(median "$big_close")" -v na="$small_count" -v nb="$big_count" 'BEGIN {
    printf "whole-close growth: %.4f ms per further process (medians, %d to %d processes)\n", (b - a) * 1000 / (nb - na), na, nb }'
