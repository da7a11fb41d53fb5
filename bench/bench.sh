#!/bin/bash
# What the launcher costs, under Xvfb, driven by the keyboard. Prints the
# minimum and the median of each figure, the ratio of the medians against
# its baseline and the range 90 % of the ratios of resampled runs fall in;
# it asserts nothing. Each figure is taken in turns with its baseline.
#
#   start-to-first-page: from the start press (sent through XTest by
#       bench/lv-bench-press, an X client that stays connected, and timed
#       there) to the first PHP page that answers, on the test medium
#       (Debian's Apache and PHP), against the same server command line
#       started directly (setsid, php.ini rendered the same way, timed from
#       just before the start) to its first page. The key is held for
#       100 ms, as a person holds it, and the clock starts at its release,
#       where the button acts; both roads start after the same quiet 0.4 s.
#   close-to-clean: from the Escape press (XTest, timed there) to the
#       server's process group gone and port 8081 free, against
#       kill -KILL -- -PGID of a directly started server (timed just
#       before the kill) to the same state. Polled every millisecond.
#   close-to-window-gone: from the same press to the launcher's window
#       unmapped or destroyed (UnmapNotify/DestroyNotify, seen by the
#       pressing client).
#   window-*: from the start (a fork in bench/lv-bench-window) to the
#       window's MapNotify, on the medium that scripts/make-medium.sh makes
#       from this build: "autorun" is `sh autorun` at the medium's root as
#       a user starts it (its machine and library checks run only where
#       the start fails, so not here), "binary" the
#       medium's lorvane.bin started directly through the loader, and
#       "bare-dialog" a Qt dialog with a label and a button
#       (bench/lv-bench-bare) started the same way: through the loader, from
#       the medium's root, on the medium's Qt libraries and only its plugins.
#   peak-memory-at-window: the peak resident memory (VmHWM) of the launcher
#       and its guard together at that moment, and of the launcher alone,
#       against the bare dialog's; and the bare dialog's against the same
#       program on the system's copy of Qt, whose pages the cache holds in
#       smaller pieces than those of a freshly written medium.
#   cache-warmer: the cache warmer alone on a warm cache, 4 x 128 MiB and
#       100,000 small files, against `cat` and `vmtouch -t` on the same files,
#       and how much its peak resident memory grows.
#   whole-close: the whole close (launcher and guard exited, group gone,
#       port free, scratch gone) against a SIGKILL of the group, with 10,
#       400 and 2,400 processes in the server's group, and the growth of
#       both per process (bench/whole-close.sh, in a pid namespace of its
#       own; BENCH_CLOSE_RUNS, default 20).
#   error-log-scan: the close's scan of a 1 GiB error log in the cache (an
#       Apache 2.4 log, which it reads to the end), against `cat` of it.
#   ping-close: whether the window answers _NET_WM_PING (every 10 ms, as a
#       window manager asks) from the Escape press until it is destroyed,
#       with a 1 GiB error log and with the server's own (bench/ping-close.sh;
#       BENCH_PING_RUNS, default 10).
#
# One poller (bench/poll.pl) watches the port and the process table for
# every figure, so no process is started while a figure is taken; each
# figure starts at the press or the kill and ends at the state it waits for.
#
# Usage: bench/bench.sh
#   BENCH_RUNS  measurements of each kind (default 20)
#   BENCH_ONLY  "window": only the window figures;
#               "start": only the start and close roads (the first two
#               figures), for a quick look at the start
#   LV_BUILD    build directory holding lorvane and lorvane-console
#               (default: build);
#               the helpers are built there (cmake --build LV_BUILD --target bench)
#
# Port 8081 is needed; as root the run takes a private network namespace of
# its own, so it meets no other server.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${LV_IN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    export LV_IN_NETNS=1
    exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

. "$top/bench/lib.sh"
bench_runs 20
only=${BENCH_ONLY:-}
case $only in
    '' | start | window) ;;
    *) echo "$0: BENCH_ONLY must be empty, start or window" >&2; exit 2 ;;
esac
build=${LV_BUILD:-"$top/build"}
# The program users run is measured; the console build, which traces,
# gives the first road's server command line.
program="$build/lorvane"
console="$build/lorvane-console"
url=http://127.0.0.1:8081/index.php
title='^Vorlenta Merkanto$'

for tool in Xvfb xdotool curl setsid perl ps vmtouch; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
for p in "$program" "$console"; do
    [ -x "$p" ] || { echo "$0: $p is missing; build first" >&2; exit 1; }
done
cmake --build "$build" --target bench >/dev/null
for helper in lv-bench-bare lv-bench-window lv-bench-fillcache lv-bench-press lv-bench-errorlog; do
    [ -x "$build/bench/$helper" ] || { echo "$0: $build/bench/$helper is missing (libxcb1-dev, libxcb-xtest0-dev?)" >&2; exit 1; }
done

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

# Before each start, in both roads: the pause before the press and the
# time the key is held, so that neither server starts on a machine still
# busy with what came before.
quiet=0.3
hold_ms=100
idle_before_start=$(awk -v q="$quiet" -v h="$hold_ms" 'BEGIN { print q + h / 1000 }')

port_refuses() { ! (exec 3<>/dev/tcp/127.0.0.1/8081) 2>/dev/null; }

# The poller: "page" or "clean PGID" in, seconds out.
poll() {
    local answer
    echo "$1" >&"${POLLER[1]}"
    read -r answer <&"${POLLER[0]}"
    [ "$answer" != timeout ] || { echo "$0: gave up waiting for: $1" >&2; exit 1; }
    echo "$answer"
}
. "$top/bench/stats.sh"
# seconds in, milliseconds out
ms_report() { report "$1" ms 1000 "$2" "$3" "$4"; }
unmap_report() {
    awk -v lmin="$(minimum "$unmap_launcher")" -v lmed="$(median "$unmap_launcher")" 'BEGIN {
        printf "close-to-window-gone: min %.2f ms, median %.2f ms (from the Escape press to the window unmapped)\n", lmin * 1000, lmed * 1000 }'
}

if ! port_refuses; then
    echo "$0: something already listens on 127.0.0.1:8081" >&2
    exit 1
fi

# Start to window shown, and the memory then, on the medium as users get it
# (scripts/make-medium.sh from this build: the launcher on the medium's own
# Qt, started through the medium's entry point, sh autorun at its root),
# against the launcher binary started directly through the loader, and that
# against a bare Qt dialog with a label and a button on the system's Qt. In
# turns, each round in another order.
window_figures() {
    real="$work/real"
    LORVANE_BUILD="$build" "$top/scripts/make-medium.sh" "$real" >/dev/null 2>"$work/make-medium.log" ||
        { cat "$work/make-medium.log" >&2; echo "$0: the medium could not be made" >&2; exit 1; }
    mkdir -p "$work/home"
    real_title='Lorvane Datenbanksuche'
    # window KIND: "MS RSS HWM CHILDREN-HWM" of one start.
    window() {
        case $1 in
        autorun) (cd "$real" && HOME="$work/home" exec "$build/bench/lv-bench-window" "$real_title" sh autorun) ;;
        binary)
            (cd "$real" && HOME="$work/home" LORVANE_RUNTIME=host exec "$build/bench/lv-bench-window" "$real_title" \
                /lib64/ld-linux-x86-64.so.2 ./lorvane.bin) ;;
        # The bare dialog as the binary: through the loader, from the
        # medium's root, on the medium's Qt libraries and only its plugins.
        bare)
            (cd "$real" && HOME="$work/home" LD_LIBRARY_PATH="$real/lib" LV_BENCH_PLUGINS="$real/plugins" \
                exec "$build/bench/lv-bench-window" "Bare Dialog" /lib64/ld-linux-x86-64.so.2 "$build/bench/lv-bench-bare") ;;
        # The same on the system's copy of Qt, which is read into the cache
        # in pages of another size: only for the memory row beside it.
        bare-system) (cd "$real" && HOME="$work/home" exec "$build/bench/lv-bench-window" "Bare Dialog" "$build/bench/lv-bench-bare") ;;
        esac
    }
    kinds=(autorun binary bare bare-system)
    for k in "${kinds[@]}"; do window "$k" >/dev/null; done # warm
    declare -gA win_ms win_hwm win_hwm_self
    for i in $(seq 1 "$runs"); do
        for j in 0 1 2 3; do
            k=${kinds[$(((i + j) % 4))]}
            read -r ms _ hwm child < <(window "$k")
            win_ms[$k]+=" $(awk -v m="$ms" 'BEGIN { printf "%.5f", m / 1000 }')"
            win_hwm[$k]+=" $((hwm + child))"
            win_hwm_self[$k]+=" $hwm"
        done
    done
}
window_report() {
    ms_report window-autorun "${win_ms[autorun]}" binary "${win_ms[binary]}"
    ms_report window-binary "${win_ms[binary]}" bare-dialog "${win_ms[bare]}"
    ms_report window-autorun "${win_ms[autorun]}" bare-dialog "${win_ms[bare]}"
    report peak-memory-at-window-launcher+guard MB 0.001 "${win_hwm[binary]}" bare-dialog "${win_hwm[bare]}"
    report peak-memory-at-window-launcher-alone MB 0.001 "${win_hwm_self[binary]}" bare-dialog "${win_hwm[bare]}"
    report peak-memory-at-window-bare-dialog MB 0.001 "${win_hwm[bare]}" bare-dialog-system-qt "${win_hwm[bare-system]}"
}

demo_medium "$work"
export LORVANE_BROWSER_OUT="$work/page.txt"
start_xvfb "$work"
if [ "$only" = window ]; then
    window_figures
    echo "runs: $runs"
    window_report
    exit 0
fi
coproc POLLER { exec perl "$top/bench/poll.pl"; }
# The key presses, from one connection that stays open (bash keeps track of
# one coprocess only, so through two FIFOs): each answers with its moment.
# It ends when its input closes with this script.
mkfifo "$work/press-in" "$work/press-out"
"$build/bench/lv-bench-press" <"$work/press-in" >"$work/press-out" &
exec {press_in}>"$work/press-in" {press_out}<"$work/press-out"
press() {
    local t0
    echo "$1" >&"$press_in"
    read -r t0 <&"$press_out"
    echo "$t0"
}

# One launcher road of program $1: start press to first page, then Escape
# to clean.
launcher_road() {
    local run=$1
    (cd "$work/medium" && exec "$run" 2>"$work/trace.log") &
    launcher=$!
    local win
    win=$(timeout 10 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
    [ -n "$win" ] || { echo "$0: the launcher's window did not appear" >&2; exit 1; }
    timeout 10 xdotool windowfocus --sync "$win"
    # As a person would: not in the first moments, while the window is
    # still being put up.
    sleep "$quiet"
    start_launcher+=" $(poll "page $(press "space $hold_ms")")"

    # The server is the launcher's child that runs httpd (it answered, so
    # it runs); the browser is the one that is neither it nor the guard.
    local server=
    for _ in $(seq 1 200); do
        server=$(pgrep -P "$launcher" -x httpd | head -n 1) && break
        sleep 0.01
    done
    [ -n "$server" ] || { echo "$0: no server below the launcher" >&2; exit 1; }
    for _ in $(seq 1 200); do
        browser=$(ps -o pid=,comm= --ppid "$launcher" |
            awk -v s="$server" '$1 != s && $2 != "lorvane-guard" { print $1; exit }')
        [ -n "$browser" ] && break
        sleep 0.01
    done

    local t0 gone
    read -r t0 gone < <(press "Escape watch $win")
    unmap_launcher+=" $(awk -v m="$gone" 'BEGIN { printf "%.5f", m / 1000 }')"
    close_launcher+=" $(poll "clean $server $t0")"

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
unmap_launcher=
start_direct=
close_direct=

# The first road also gives the final server command line.
launcher_road "$console"
start_launcher=
close_launcher=
unmap_launcher=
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
    sleep "$idle_before_start"
    local t0=${EPOCHREALTIME/,/.}
    (cd "$work/medium" && exec setsid "${server_args[@]}") &
    direct=$!
    start_direct+=" $(poll "page $t0")"
    # Its end is ours to see through the process table, not as a job report.
    disown "$direct"
    # The baseline must be the same server: its own group, the rendered php.ini.
    [ "$(ps -o pgid= -p "$direct" | tr -d ' ')" = "$direct" ] ||
        { echo "$0: the direct server leads no group of its own" >&2; exit 1; }
    curl -s --noproxy '*' --max-time 2 "$url" | grep -qx "php_ini=$scratch/php.ini" ||
        { echo "$0: the direct server does not use $scratch/php.ini" >&2; exit 1; }

    t0=${EPOCHREALTIME/,/.}
    kill -KILL -- "-$direct"
    close_direct+=" $(poll "clean $direct $t0")"
    direct=
    rm -rf "$scratch"
    # The launcher sweeps these; here it is ours to do.
    find "$TEMP" -maxdepth 1 -name 'sess_*' -delete
}

# Each pair in turn the other way round, so that neither road always comes
# right after the other.
for i in $(seq 1 "$runs"); do
    if [ $((i % 2)) = 1 ]; then
        launcher_road "$program"
        direct_road
    else
        direct_road
        launcher_road "$program"
    fi
done

if [ "$only" = start ]; then
    echo "runs: $runs"
    ms_report start-to-first-page "$start_launcher" direct "$start_direct"
    ms_report close-to-clean "$close_launcher" direct "$close_direct"
    unmap_report
    exit 0
fi

window_figures

# The cache warmer on a warm cache against cat and vmtouch -t, the same
# files for all three, written once.
files="$work/files"
mkdir -p "$files/big" "$files/small" "$files/big-list" "$files/small-list"
for i in 1 2 3 4; do
    dd if=/dev/zero of="$files/big/f$i" bs=1M count=128 status=none
done
LV_DIR="$files/small" perl -e '
    srand(7);
    for my $i (1 .. 100000) {
        open(my $f, ">", "$ENV{LV_DIR}/s$i") or die "$!";
        print $f "x" x (100 + int(rand(8000)));
        close $f;
    }'
for kind in big small; do
    find "$files/$kind" -type f | sort >"$files/$kind-list/quendal\\slurp.cfg"
done
# Seconds a command takes, measured from one process.
timed() { perl -MTime::HiRes=time -e '$t = time; system(@ARGV) == 0 or exit 1; printf "%.5f\n", time - $t' "$@"; }
for kind in big small; do
    find "$files/$kind" -type f -print0 | xargs -0 cat >/dev/null # warm
    warmer=; cat_=; vmt=; grow=
    for _ in $(seq 1 "$runs"); do
        read -r ms kb < <("$build/bench/lv-bench-fillcache" "$files/$kind-list")
        warmer+=" $(awk -v m="$ms" 'BEGIN { printf "%.5f", m / 1000 }')"
        grow+=" $kb"
        cat_+=" $(timed sh -c 'find "$1" -type f -print0 | xargs -0 cat >/dev/null' sh "$files/$kind")"
        vmt+=" $(timed vmtouch -qt "$files/$kind")"
    done
    eval "warmer_$kind=\$warmer cat_$kind=\$cat_ vmtouch_$kind=\$vmt grow_$kind=\$grow"
done

# The error log's scan against cat, on a log of 1 GiB in the cache: the
# child named at its start in Apache 2.4's words, so the scan goes to the
# end for a later one.
log="$work/error.log"
perl -e '
    print "[mpm_winnt:notice] [pid 4120:tid 412] AH00418: Parent: Created child process 5280\n",
          "[mpm_winnt:notice] [pid 5280:tid 300] AH00419: Child process is running\n";
    my $l = "[Fri Dec 25 14:00:00.123456 2026] [php7:notice] [pid 5280:tid 301] [client 127.0.0.1:50123] "
          . "PHP Notice:  Undefined index: q in C:\\medium\\htdocs\\index.php on line 42\n";
    my $block = $l x 8000;
    for (my $n = 0; $n < 1 << 30; $n += length $block) { print $block }' >"$log"
cat "$log" >/dev/null # warm
scan=; cat_log=
for _ in $(seq 1 "$runs"); do
    read -r ms pid < <("$build/bench/lv-bench-errorlog" "$log")
    [ "$pid" = 5280 ] || { echo "$0: the scan named child $pid, not 5280" >&2; exit 1; }
    scan+=" $(awk -v m="$ms" 'BEGIN { printf "%.5f", m / 1000 }')"
    cat_log+=" $(timed sh -c 'cat "$1" >/dev/null' sh "$log")"
done
rm -f "$log"

echo "runs: $runs"
ms_report start-to-first-page "$start_launcher" direct "$start_direct"
ms_report close-to-clean "$close_launcher" direct "$close_direct"
unmap_report
window_report
ms_report cache-warmer-4x128MiB "$warmer_big" cat "$cat_big"
ms_report cache-warmer-4x128MiB "$warmer_big" vmtouch-t "$vmtouch_big"
ms_report cache-warmer-100000-small "$warmer_small" cat "$cat_small"
ms_report cache-warmer-100000-small "$warmer_small" vmtouch-t "$vmtouch_small"
echo "cache-warmer peak RSS growth: 4x128MiB median $(median "$grow_big") kB, 100000 small median $(median "$grow_small") kB"
ms_report error-log-scan-1GiB "$scan" cat "$cat_log"

# The whole close, taken on its own (a pid namespace of its own as root,
# its own Xvfb and poller), after everything above has ended.
whole_close_figures() {
    BENCH_RUNS=${BENCH_CLOSE_RUNS:-20} LV_BUILD="$build" "$top/bench/whole-close.sh" | sed 's/^runs:/whole-close runs:/'
}
whole_close_figures

# The window's answers while it closes, taken on its own the same way.
BENCH_RUNS=${BENCH_PING_RUNS:-10} LV_BUILD="$build" "$top/bench/ping-close.sh" | sed 's/^runs:/ping-close runs:/'
