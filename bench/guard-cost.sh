#!/bin/bash
# What the guard costs at the start: start to window shown (lv-bench-window)
# and the resident memory of launcher and guard once the window is up (RSS
# and PSS from smaps_rollup), for two builds side by side, in turns.
#   bench/guard-cost.sh BUILD_A BUILD_B [RUNS]   (default 20 runs each)
# Needs Xvfb and xdotool; runs on a test medium of its own in a private
# network namespace (as root) or as it is.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
runs=${3:-20}
work=$(mktemp -d)
xpid=
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
"$top/tests/medium/make-medium.sh" "$work/medium" >/dev/null
display=:$((200 + $$ % 300))
Xvfb "$display" -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
export XDG_RUNTIME_DIR=$work/xdg
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# "RSS PSS USS" in kB of a process: USS, the pages it alone maps, is what
# it adds (pages a forked guard still shares with the launcher cost nothing
# more; one that either of them wrote since is held twice).
mem_of() { awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Private_(Clean|Dirty):/ {u+=$2} END {print r, p, u}' "/proc/$1/smaps_rollup"; }

measure() {
    local build=$1 ms kb lp win guard
    read -r ms kb < <(cd "$work/medium" && exec "$a/bench/lv-bench-window" "Vorlenta Merkanto" "$build/lorvane")
    echo "start $ms"
    (cd "$work/medium" && exec "$build/lorvane") &
    lp=$!
    win=$(timeout 20 xdotool search --sync --onlyvisible --pid "$lp" --name "Vorlenta Merkanto" | head -n 1)
    sleep 0.3
    guard=$(pgrep -P "$lp" -x lorvane-guard | head -n 1)
    echo "launcher $(mem_of "$lp")"
    [ -n "$guard" ] && echo "guard $(mem_of "$guard")"
    kill "$lp"
    wait "$lp" 2>/dev/null || true
    : "$win"
}

median() { sort -n | awk '{v[NR]=$1} END {if (NR) print (NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
for i in $(seq "$runs"); do
    measure "$a" | sed 's/^/a /'
    measure "$b" | sed 's/^/b /'
done >"$work/figures"
for side in a b; do
    build=$a; [ "$side" = b ] && build=$b
    printf '%s: start to window %s ms; launcher RSS %s kB, PSS %s kB; guard RSS %s kB, PSS %s kB, USS %s kB (medians of %s)\n' "$build" \
        "$(awk -v s=$side '$1==s && $2=="start" {print $3}' "$work/figures" | median)" \
        "$(awk -v s=$side '$1==s && $2=="launcher" {print $3}' "$work/figures" | median)" \
        "$(awk -v s=$side '$1==s && $2=="launcher" {print $4}' "$work/figures" | median)" \
        "$(awk -v s=$side '$1==s && $2=="guard" {print $3}' "$work/figures" | median)" \
        "$(awk -v s=$side '$1==s && $2=="guard" {print $4}' "$work/figures" | median)" \
        "$(awk -v s=$side '$1==s && $2=="guard" {print $5}' "$work/figures" | median)" "$runs"
done
