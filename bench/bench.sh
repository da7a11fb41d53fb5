#!/bin/bash
# What the launcher costs on top of the web server it starts and stops, from
# one run on the real Apache + PHP test medium under Xvfb, driven by the
# keyboard. Prints medians and their ratio against a baseline; it asserts
# nothing.
#
#   start-to-first-page: from the start press (xdotool key space) to the first
#       PHP page that answers, against the same server command line started
#       directly (setsid, php.ini rendered the same way) to its first page.
#   close-to-clean: from the close request (Escape) to the server's process
#       group gone and port 8081 free, against kill -KILL -- -PGID of a
#       directly started server to the same state.
#
# Usage: bench/bench.sh
#   BENCH_RUNS  measurements of each kind (default 5)
#   LV_BUILD    build directory holding lorvane-console (default: build)
#
# Port 8081 is needed; as root the run takes a private network namespace of
# its own, so it meets no other server.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${LV_IN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    export LV_IN_NETNS=1
    exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

runs=${BENCH_RUNS:-5}
case $runs in
    '' | *[!0-9]* | 0) echo "$0: BENCH_RUNS must be a positive number" >&2; exit 2 ;;
esac
build=${LV_BUILD:-"$top/build"}
program="$build/lorvane-console"
url=http://127.0.0.1:8081/index.php
title='^Vorlenta Merkanto$'

for tool in Xvfb xdotool curl setsid perl ps; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || { echo "$0: $program is missing; build first" >&2; exit 1; }

. "$top/tests/medium/demo-env.sh"
work=$(mktemp -d /tmp/lorvane-bench.XXXXXX)
xvfb_pid=
launcher=
browser=
direct=
# The launcher, the browser stand-in, the directly started server (all
# run from the work directory), Xvfb and the work directory go on every way
# out.
demo_traps

now() { date +%s%N; }
# Seconds between two now() values.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'; }

port_refuses() { ! (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null; }
group_gone() {
    ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { n++ } END { exit n > 0 }'
}
# Polls every 10 ms, for at most 20 s.
wait_first_page() {
    for _ in $(seq 1 2000); do
        curl -s -f --noproxy '*' -o /dev/null --max-time 1 "$url" && return 0
        sleep 0.01
    done
    echo "$0: no page from the server" >&2
    exit 1
}
wait_clean() {
    for _ in $(seq 1 2000); do
        group_gone "$1" && port_refuses && return 0
        sleep 0.01
    done
    echo "$0: the server's group $1 did not end" >&2
    exit 1
}
median() {
    tr ' ' '\n' <<<"$1" | grep . | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
report() {
    local launcher_median direct_median
    launcher_median=$(median "$2")
    direct_median=$(median "$3")
    awk -v name="$1" -v l="$launcher_median" -v d="$direct_median" 'BEGIN {
        if (d > 0) printf "%s: launcher %.3f s, direct %.3f s, ratio %.1f\n", name, l, d, l / d
        else printf "%s: launcher %.3f s, direct %.3f s, ratio n/a\n", name, l, d }'
}

if ! port_refuses; then
    echo "$0: something already listens on 127.0.0.1:8081" >&2
    exit 1
fi

demo_medium "$work"
export LORVANE_BROWSER_OUT="$work/page.txt"
start_xvfb "$work"

# One launcher road: start press to first page, then Escape to clean.
launcher_road() {
    (cd "$work/medium" && exec "$program" 2>"$work/trace.log") &
    launcher=$!
    local win
    win=$(timeout 10 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
    [ -n "$win" ] || { echo "$0: the launcher's window did not appear" >&2; exit 1; }
    timeout 10 xdotool windowfocus --sync "$win"
    local t0 t1
    t0=$(now)
    xdotool key space
    wait_first_page
    t1=$(now)
    start_launcher+=" $(seconds "$t0" "$t1")"

    wait_trace '^PID: '
    local server
    server=$(sed -n 's/^PID: //p' "$work/trace.log" | head -n 1)
    for _ in $(seq 1 200); do
        browser=$(pgrep -P "$launcher" | grep -vx "$server" | head -n 1) && break
        sleep 0.01
    done

    t0=$(now)
    xdotool key Escape
    wait_clean "$server"
    t1=$(now)
    close_launcher+=" $(seconds "$t0" "$t1")"

    local status=0
    wait "$launcher" || status=$?
    launcher=
    [ "$status" = 0 ] || { echo "$0: the launcher ended with status $status" >&2; exit 1; }
    # The launcher leaves the browser running by design.
    kill -KILL "$browser" 2>/dev/null || true
    browser=
}

start_launcher=
close_launcher=
start_direct=
close_direct=

# The first road also gives the final server command line.
launcher_road
start_launcher=
close_launcher=
command_line=$(sed -n 's/^Start-string: //p' "$work/trace.log" | tail -n 1)
scratch=$(sed -n 's|^ini-file: \(.*\)/php.ini$|\1|p' "$work/trace.log" | head -n 1)
[ -n "$command_line" ] && [ -n "$scratch" ] || { echo "$0: no command line in the trace" >&2; exit 1; }
# The launcher's own way to split it: white space outside double quotes
# separates, three double quotes make one.
mapfile -d '' server_args < <(LV_CMD="$command_line" perl -e '
    my $c = $ENV{LV_CMD}; my (@args, $tmp, $in, $quotes); $tmp = ""; $in = 0; $quotes = 0;
    for my $ch (split //, $c) {
        if ($ch eq "\"") { if (++$quotes == 3) { $quotes = 0; $tmp .= $ch } next }
        if ($quotes) { $in = !$in if $quotes == 1; $quotes = 0 }
        if (!$in && $ch =~ /\s/) { if (length $tmp) { push @args, $tmp; $tmp = "" } }
        else { $tmp .= $ch }
    }
    push @args, $tmp if length $tmp;
    print map { "$_\0" } @args;')

# php.ini rendered as the launcher does: the medium placeholder becomes the
# working directory with a separator, every other byte is copied.
direct_road() {
    rm -rf "$scratch"
    mkdir -m 0700 "$scratch"
    LV_FROM='E:\portable_apache\' LV_TO="$work/medium/" \
        perl -pe 'BEGIN { $f = $ENV{LV_FROM}; $t = $ENV{LV_TO} } s/\Q$f\E/$t/g' \
        < "$work/medium/php5/php.nin" > "$scratch/php.ini"
    local t0 t1
    t0=$(now)
    (cd "$work/medium" && exec setsid "${server_args[@]}") &
    direct=$!
    # Its end is ours to see through the process table, not as a job report.
    disown "$direct"
    wait_first_page
    t1=$(now)
    start_direct+=" $(seconds "$t0" "$t1")"
    # The baseline must be the same server: its own group, the rendered php.ini.
    [ "$(ps -o pgid= -p "$direct" | tr -d ' ')" = "$direct" ] ||
        { echo "$0: the direct server leads no group of its own" >&2; exit 1; }
    curl -s --noproxy '*' --max-time 2 "$url" | grep -qx "php_ini=$scratch/php.ini" ||
        { echo "$0: the direct server does not use $scratch/php.ini" >&2; exit 1; }

    t0=$(now)
    kill -KILL -- "-$direct"
    wait_clean "$direct"
    t1=$(now)
    close_direct+=" $(seconds "$t0" "$t1")"
    direct=
    rm -rf "$scratch"
    # The launcher sweeps these; here it is ours to do.
    find "$TEMP" -maxdepth 1 -name 'sess_*' -delete
}

for _ in $(seq 1 "$runs"); do
    launcher_road
    direct_road
done

echo "runs: $runs"
report start-to-first-page "$start_launcher" "$start_direct"
report close-to-clean "$close_launcher" "$close_direct"
