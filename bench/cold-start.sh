#!/bin/bash
# The start from a cold, slow medium: the medium that scripts/make-medium.sh
# makes from this build, seen through a throttled pass-through
# (bench/lv-bench-slowfs, FUSE) mounted afresh for every run, so nothing of
# it is in the cache:
#   dvd    10 MB/s and 5 ms for every read that does not go on where the
#          last one ended
#   stick  30 MB/s and 0.5 ms for each such read
# For each: from the start (a fork in bench/lv-bench-window) to the window's
# MapNotify, and what the medium delivered until then (MB, reads, reads that
# did not go on where the last ended), against the medium's pages resident
# in the cache at that moment (fincore): what the window needed, or at
# least what is still held of it. Kinds, in turns: "autorun" (sh autorun at
# the medium's root; its library check runs only where the start fails),
# "binary" (the medium's lorvane.bin started directly through the loader).
#
# Usage: bench/cold-start.sh      (as root: it mounts)
#   BENCH_RUNS  runs of each kind and profile (default 5)
#   LV_BUILD    build directory (default: build); the helpers are built there
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" = 0 ] || { echo "$0: needs root (it mounts the medium)" >&2; exit 1; }
# A mount namespace of its own: a namespace made elsewhere meanwhile would
# otherwise hold a copy of each mount, and its file system would live on.
if [ -z "${LV_COLD_NS:-}" ]; then
    export LV_COLD_NS=1
    exec unshare -m --propagation private -- "$0" "$@"
fi
runs=${BENCH_RUNS:-5}
case $runs in
    '' | *[!0-9]* | 0) echo "$0: BENCH_RUNS must be a positive number" >&2; exit 2 ;;
esac
build=${LV_BUILD:-"$top/build"}
for tool in Xvfb fincore mountpoint; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
cmake --build "$build" --target bench >/dev/null
for helper in lv-bench-window lv-bench-slowfs; do
    [ -x "$build/bench/$helper" ] || { echo "$0: $build/bench/$helper is missing (libxcb1-dev, libfuse3-dev?)" >&2; exit 1; }
done

. "$top/tests/medium/demo-env.sh"
. "$top/bench/stats.sh"
work=$(mktemp -d /tmp/lorvane-cold.XXXXXX)
mnt=$work/mnt
xvfb_pid=
launcher=
fs_pid=
unmount_slow() {
    if mountpoint -q "$mnt"; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt"
    fi
    if [ -n "$fs_pid" ]; then
        kill "$fs_pid" 2>/dev/null || true
        wait "$fs_pid" 2>/dev/null || true
    fi
    fs_pid=
}
demo_traps
trap 'unmount_slow; demo_teardown' EXIT

demo_env "$work"
start_xvfb "$work"
LORVANE_BUILD="$build" "$top/scripts/make-medium.sh" "$work/real" >/dev/null 2>"$work/make-medium.log" ||
    { cat "$work/make-medium.log" >&2; echo "$0: the medium could not be made" >&2; exit 1; }
mkdir -p "$mnt" "$work/home"
title='Lorvane Datenbanksuche'

# mount_slow MB/S SEEK-MS: a fresh mount of the medium at $mnt.
mount_slow() {
    "$build/bench/lv-bench-slowfs" "$work/real" "$mnt" "$1" "$2" "$work/stats" 2>"$work/slowfs.log" &
    fs_pid=$!
    for _ in $(seq 1 200); do
        mountpoint -q "$mnt" && return 0
        sleep 0.01
    done
    echo "$0: the slow medium was not mounted" >&2
    cat "$work/slowfs.log" >&2
    exit 1
}

# one KIND: "MS MB READS SEEKS RESIDENT-MB" of one start from a fresh mount.
one() {
    local ms _rest stats
    rm -f "$work/stats"
    case $1 in
    autorun) read -r ms _rest < <(cd "$mnt" && HOME="$work/home" exec "$build/bench/lv-bench-window" "$title" sh autorun) ;;
    binary)
        read -r ms _rest < <(cd "$mnt" && HOME="$work/home" LORVANE_RUNTIME=host \
            exec "$build/bench/lv-bench-window" "$title" /lib64/ld-linux-x86-64.so.2 ./lorvane.bin) ;;
    esac
    kill -USR1 "$fs_pid"
    for _ in $(seq 1 100); do [ -s "$work/stats" ] && break; sleep 0.01; done
    read -r bytes reads seeks <"$work/stats"
    resident=$(find "$mnt" -type f -print0 | xargs -0 fincore --bytes --noheadings --output RES | awk '{ s += $1 } END { print s + 0 }')
    echo "$ms $bytes $reads $seeks $resident"
}

kinds=(autorun binary)
declare -A win read_mb reads_n seeks_n res_mb
for profile in dvd stick; do
    case $profile in dvd) rate=10 seek=5 ;; stick) rate=30 seek=0.5 ;; esac
    for i in $(seq 1 "$runs"); do
        for j in 0 1; do
            k=${kinds[$(((i + j) % 2))]}
            mount_slow "$rate" "$seek"
            read -r ms bytes reads seeks resident < <(one "$k")
            unmount_slow
            key="$profile $k"
            win[$key]+=" $(awk -v m="$ms" 'BEGIN { printf "%.5f", m / 1000 }')"
            read_mb[$key]+=" $bytes"
            reads_n[$key]+=" $reads"
            seeks_n[$key]+=" $seeks"
            res_mb[$key]+=" $resident"
        done
    done
done

echo "runs: $runs"
for profile in dvd stick; do
    for k in "${kinds[@]}"; do
        key="$profile $k"
        awk -v name="$profile $k" -v wmin="$(minimum "${win[$key]}")" -v wmed="$(median "${win[$key]}")" \
            -v rd="$(median "${read_mb[$key]}")" -v n="$(median "${reads_n[$key]}")" -v s="$(median "${seeks_n[$key]}")" \
            -v res="$(median "${res_mb[$key]}")" 'BEGIN {
            printf "cold %s: window min %.2f s, median %.2f s; read %.1f MB in %d reads, %d not sequential; resident at the window %.1f MB; read / resident %.2f\n", \
                name, wmin, wmed, rd / 1e6, n, s, res / 1e6, (res > 0 ? rd / res : 0) }'
    done
    report "cold $profile autorun" s 1 "${win[$profile autorun]}" binary "${win[$profile binary]}"
done
