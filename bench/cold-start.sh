#!/bin/bash
# The start from a cold, slow medium: the medium that scripts/make-medium.sh
# makes from this build, seen through a throttled pass-through
# (bench/lv-bench-slowfs, FUSE) mounted afresh for every run, so nothing of
# it is in the cache. Media, in turns:
#   dir    the medium's directory passed through file by file: no layout,
#          every file a head of its own
#   iso    the medium's ISO image as make-medium.sh --iso writes it (its
#          files in the order of the start's reads), one file through the
#          pass-through, mounted read-only from there (loop where the kernel
#          has iso9660, else fuseiso): the reads and seeks are the image's
#          real offsets, as a drive sees them
#   plain  the same image without that order (xorriso's own: by path)
# Profiles:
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
#   BENCH_RUNS   runs of each kind, medium and profile (default 5)
#   COLD_MEDIA   which media (default: "dir iso plain")
#   COLD_KINDS   which kinds (default: "autorun binary")
#   COLD_DIR_RA_KB  readahead of the directory's mount (default: the
#                kernel's, 128 KB); 0 reads only the pages the start touches
#   COLD_IMAGE_RA_KB  readahead of the image's own mount below the ISO's
#                (default 32)
#   COLD_LOGS    a directory: each run's reads ("PATH OFFSET BYTES", in the
#                order served) go there, and what each file gave before the
#                window is summed up per file (bench/cold-files.sh)
#   COLD_PREREAD a reads log taken with COLD_DIR_RA_KB=0 of the same
#                medium: kind "preread" (add it to COLD_KINDS) reads its
#                pages ahead (bench/cold-preread.pl, ranges merged across
#                gaps of up to COLD_PREREAD_GAP bytes, default 48 KB), then
#                runs sh autorun: what reading ahead would buy
#   COLD_MEDIUM  a medium made already (copied, its images made from it)
#   LV_BUILD     build directory (default: build); the helpers are built there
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
read -ra media <<<"${COLD_MEDIA:-dir iso plain}"
image_ra_kb=${COLD_IMAGE_RA_KB:-32}
dir_ra_kb=${COLD_DIR_RA_KB:-}
read -ra kinds <<<"${COLD_KINDS:-autorun binary}"
case " ${kinds[*]} " in
*" preread "*) [ -f "${COLD_PREREAD:-}" ] || { echo "$0: kind preread needs COLD_PREREAD, a reads log" >&2; exit 2; } ;;
esac
for tool in Xvfb fincore mountpoint xorriso; do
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
cd_mnt=$work/cd
xvfb_pid=
launcher=
fs_pid=
iso_pid=
kernel_iso=
grep -qw iso9660 /proc/filesystems && kernel_iso=1
if [ -z "$kernel_iso" ]; then
    command -v fuseiso >/dev/null || { echo "$0: no iso9660 in this kernel and no fuseiso" >&2; exit 1; }
fi
unmount_slow() {
    if mountpoint -q "$cd_mnt"; then
        if [ -n "$kernel_iso" ]; then
            # The loop device goes with the mount (autoclear).
            umount "$cd_mnt" 2>/dev/null || umount -l "$cd_mnt"
        else
            fusermount -u "$cd_mnt" 2>/dev/null || umount -l "$cd_mnt"
        fi
    fi
    if [ -n "$iso_pid" ]; then
        kill "$iso_pid" 2>/dev/null || true
        wait "$iso_pid" 2>/dev/null || true
    fi
    iso_pid=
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
mkdir -p "$work/iso" "$work/plain"
if [ -n "${COLD_MEDIUM:-}" ]; then
    cp -a "$COLD_MEDIUM" "$work/real"
    LORVANE_BUILD="$build" "$top/scripts/make-medium.sh" --iso "$work/iso/medium.iso" --from "$work/real" >/dev/null 2>"$work/make-medium.log"
else
    LORVANE_BUILD="$build" "$top/scripts/make-medium.sh" --iso "$work/iso/medium.iso" "$work/real" >/dev/null 2>"$work/make-medium.log"
fi || { cat "$work/make-medium.log" >&2; echo "$0: the medium could not be made" >&2; exit 1; }
# The image as it was before it had an order: xorriso's own.
xorriso -as mkisofs -quiet -R -V LORVANE -o "$work/plain/medium.iso" "$work/real" 2>"$work/xorriso.log" ||
    { cat "$work/xorriso.log" >&2; exit 1; }
mkdir -p "$mnt" "$cd_mnt" "$work/home"
[ -z "${COLD_LOGS:-}" ] || mkdir -p "$COLD_LOGS"
title='Lorvane Datenbanksuche'

# mount_slow MEDIUM MB/S SEEK-MS [LOG]: a fresh mount of the medium; its
# root is then $root.
mount_slow() {
    local source=$work/real
    case $1 in iso | plain) source=$work/$1/medium.iso ;; esac
    "$build/bench/lv-bench-slowfs" "$source" "$mnt" "$2" "$3" "$work/stats" ${4:+"$4"} 2>"$work/slowfs.log" &
    fs_pid=$!
    root=$mnt
    wait_mounted "$mnt" "$work/slowfs.log"
    [ "$1" != dir ] || [ -z "$dir_ra_kb" ] || echo "$dir_ra_kb" >"/sys/class/bdi/$(mountpoint -d "$mnt")/read_ahead_kb"
    case $1 in
    iso | plain)
        root=$cd_mnt
        # fuseiso reads the image 2 KB at a time, so the image's own cache
        # must read ahead; by no more than a drive's buffer, so that it does
        # not double the ISO mount's readahead.
        echo "$image_ra_kb" >"/sys/class/bdi/$(mountpoint -d "$mnt")/read_ahead_kb"
        if [ -n "$kernel_iso" ]; then
            mount -t iso9660 -o loop,ro "$mnt/medium.iso" "$cd_mnt"
        else
            # Its cache kept across opens, as the kernel's iso9660 keeps it.
            fuseiso -n "$mnt/medium.iso" "$cd_mnt" -f -o kernel_cache >"$work/fuseiso.log" 2>&1 &
            iso_pid=$!
            wait_mounted "$cd_mnt" "$work/fuseiso.log"
        fi
        ;;
    esac
}

wait_mounted() {
    for _ in $(seq 1 200); do
        mountpoint -q "$1" && return 0
        sleep 0.01
    done
    echo "$0: $1 was not mounted" >&2
    cat "$2" >&2
    exit 1
}

# one MEDIUM KIND: "MS MB READS SEEKS RESIDENT-MB" of one start from a fresh
# mount.
one() {
    local ms _rest
    rm -f "$work/stats"
    # What the image's mount read before the start (its directory) does not count.
    kill -USR1 "$fs_pid"
    for _ in $(seq 1 100); do [ -s "$work/stats" ] && break; sleep 0.01; done
    read -r bytes0 reads0 seeks0 <"$work/stats"
    rm -f "$work/stats"
    case $2 in
    autorun) read -r ms _rest < <(cd "$root" && HOME="$work/home" exec timeout 120 "$build/bench/lv-bench-window" "$title" sh autorun) ;;
    preread)
        read -r ms _rest < <(cd "$root" && HOME="$work/home" exec timeout 120 "$build/bench/lv-bench-window" "$title" \
            sh -c 'perl "$1" "$2" "$3" && exec sh autorun' sh "$top/bench/cold-preread.pl" "$COLD_PREREAD" "${COLD_PREREAD_GAP:-49152}") ;;
    binary)
        read -r ms _rest < <(cd "$root" && HOME="$work/home" LORVANE_RUNTIME=host exec timeout 120 \
            "$build/bench/lv-bench-window" "$title" /lib64/ld-linux-x86-64.so.2 ./lorvane.bin) ;;
    esac
    [ -n "$ms" ] || { echo "$0: no window ($1, $2)" >&2; exit 1; }
    kill -USR1 "$fs_pid"
    for _ in $(seq 1 100); do [ -s "$work/stats" ] && break; sleep 0.01; done
    read -r bytes reads seeks <"$work/stats"
    resident=$(find "$root" -type f -print0 | xargs -0 fincore --bytes --noheadings --output RES | awk '{ s += $1 } END { print s + 0 }')
    echo "$ms $((bytes - bytes0)) $((reads - reads0)) $((seeks - seeks0)) $resident"
}

declare -A win read_mb reads_n seeks_n res_mb
turns=()
for m in "${media[@]}"; do
    for k in "${kinds[@]}"; do turns+=("$m $k"); done
done
for profile in dvd stick; do
    case $profile in dvd) rate=10 seek=5 ;; stick) rate=30 seek=0.5 ;; esac
    for i in $(seq 1 "$runs"); do
        for j in $(seq 0 $((${#turns[@]} - 1))); do
            read -r m k <<<"${turns[$(((i + j) % ${#turns[@]}))]}"
            log=
            [ -z "${COLD_LOGS:-}" ] || log=$COLD_LOGS/$profile-$m-$k-$i.reads
            mount_slow "$m" "$rate" "$seek" "$log"
            read -r ms bytes reads seeks resident < <(one "$m" "$k")
            unmount_slow
            key="$profile $m $k"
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
    for t in "${turns[@]}"; do
        key="$profile $t"
        awk -v name="$key" -v wmin="$(minimum "${win[$key]}")" -v wmed="$(median "${win[$key]}")" \
            -v rd="$(median "${read_mb[$key]}")" -v n="$(median "${reads_n[$key]}")" -v s="$(median "${seeks_n[$key]}")" \
            -v res="$(median "${res_mb[$key]}")" 'BEGIN {
            printf "cold %s: window min %.2f s, median %.2f s; read %.1f MB in %d reads, %d not sequential", \
                name, wmin, wmed, rd / 1e6, n, s
            if (res >= 0)
                printf "; resident at the window %.1f MB; read / resident %.2f", res / 1e6, (res > 0 ? rd / res : 0)
            printf "\n" }'
    done
    for m in "${media[@]}"; do
        [ -n "${win[$profile $m autorun]:-}" ] && [ -n "${win[$profile $m binary]:-}" ] || continue
        report "cold $profile $m autorun" s 1 "${win[$profile $m autorun]}" binary "${win[$profile $m binary]}"
    done
    for m in "${media[@]}"; do
        [ "$m" = plain ] && continue
        for k in "${kinds[@]}"; do
            [ -n "${win[$profile plain $k]:-}" ] && [ -n "${win[$profile $m $k]:-}" ] || continue
            report "cold $profile $k, $m" s 1 "${win[$profile $m $k]}" "plain" "${win[$profile plain $k]}"
        done
    done
done
if [ -n "${COLD_LOGS:-}" ]; then
    for m in "${media[@]}"; do
        case $m in
        iso | plain) xorriso -indev "$work/$m/medium.iso" -find / -type f -exec report_lba 2>/dev/null >"$COLD_LOGS/$m.lba" ;;
        esac
    done
fi
