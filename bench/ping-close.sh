#!/bin/bash
# Whether the launcher's window answers while it closes, as a window manager
# asks it (_NET_WM_PING every 10 ms, bench/lv-bench-ping): the close by
# Escape (XTest) of a run whose error log is 1 GiB (the close reads it to
# the end, from the cache), against the same close with the server's own
# short log. For each: the longest a ping waited for its answer from the
# press until the window was destroyed (the launcher has ended), how many
# had none by then, and the press to the window's end.
#
# Usage: bench/ping-close.sh     (bench/bench.sh runs it too)
#   BENCH_RUNS  closes of each kind (default 10)
#   LV_BUILD    build directory holding lorvane-console (default: build)
#   LV_BENCH_BUILD  where bench/lv-bench-ping is built (default: LV_BUILD),
#               to take another build's launcher with this one's pinger
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${LV_IN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    export LV_IN_NETNS=1
    exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

. "$top/bench/lib.sh"
bench_close_setup 10
helpers=${LV_BENCH_BUILD:-$build}
cmake --build "$helpers" --target lv-bench-ping >/dev/null
pinger="$helpers/bench/lv-bench-ping"
[ -x "$pinger" ] || { echo "$0: $pinger is missing (libxcb1-dev, libxcb-xtest0-dev?)" >&2; exit 1; }

. "$top/tests/medium/demo-env.sh"
work=$(mktemp -d /tmp/lorvane-ping.XXXXXX)
xvfb_pid=
launcher=
demo_traps

demo_medium "$work"
export LORVANE_BROWSER_OUT="$work/page.txt"
start_xvfb "$work"

# The 1 GiB log, made once and copied into each run's scratch directory:
# Apache 2.4's words, the child named at its start, so the scan reads on
# to the end.
biglog="$work/big-error.log"
perl -e '
    print "[mpm_prefork:notice] [pid 4120] AH00163: Apache/2.4 configured -- resuming normal operations\n";
    my $l = "[Fri Dec 25 14:00:00.123456 2026] [php7:notice] [pid 5280:tid 301] [client 127.0.0.1:50123] "
          . "PHP Notice:  Undefined index: q in /medium/htdocs/index.php on line 42\n";
    my $block = $l x 8000;
    for (my $n = 0; $n < 1 << 30; $n += length $block) { print $block }' >"$biglog"


# close KIND: one run's close by Escape with the pinger; prints its line.
close_run() {
    pressed_launcher
    wait_trace '^ini-file: '
    local scratch browser
    scratch=$(sed -n 's|^ini-file: \(.*\)/php.ini$|\1|p' "$work/trace.log" | tail -n 1)
    if [ "$1" = big ]; then
        # Appended to, as the server's log grows: its descriptor stays.
        cat "$biglog" >>"$scratch/error.log"
        cat "$scratch/error.log" >/dev/null
    fi
    browser=$(pgrep -P "$launcher" | grep -vx -e "$(pgrep -P "$launcher" -x lorvane-guard)" -e "$(pgrep -P "$launcher" -x httpd)" | head -n 1 || true)
    timeout 10 xdotool windowfocus --sync "$win"
    "$pinger" "$win" 200
    local status=0
    wait "$launcher" || status=$?
    launcher=
    [ "$status" = 0 ] || { echo "$0: the launcher ended with status $status" >&2; exit 1; }
    [ -z "$browser" ] || kill -KILL "$browser" 2>/dev/null || true
    find "$TEMP" -maxdepth 1 -name 'sess_*' -delete
}

close_run small >/dev/null # warm
declare -A lines
for i in $(seq 1 "$runs"); do
    if [ $((i % 2)) = 1 ]; then order="big small"; else order="small big"; fi
    for k in $order; do lines[$k]+="$(close_run "$k")"$'\n'; done
done
rm -f "$biglog"

echo "runs: $runs"
for k in big small; do
    case $k in big) what="1 GiB error log" ;; small) what="the server's own log" ;; esac
    printf '%s' "${lines[$k]}" | awk -v what="$what" '
        { idle[NR] = $2; cm[NR] = $4; un += $6; if ($6 > 0) bad++; cl[NR] = $8; if ($4 > worst) worst = $4 }
        function med(a, n,   i, j, t, b) { for (i = 1; i <= n; i++) b[i] = a[i]
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
            return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2 }
        END { printf "ping-close, %s: longest wait for an answer after the press median %.1f ms, worst %.1f ms; pings unanswered %d (in %d of %d closes); press to window destroyed median %.1f ms; idle longest median %.1f ms\n",
              what, med(cm, NR), worst, un, bad, NR, med(cl, NR), med(idle, NR) }'
done
