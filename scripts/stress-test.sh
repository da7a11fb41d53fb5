#!/bin/bash
# The Linux suite (ctest in build/) N times in a row with every core busy,
# then every case that failed even once: a suite that holds on an idle
# machine may not on a busy desktop or a 2-core CI machine.
#
# Usage: scripts/stress-test.sh [N]     (N runs, default 3)
#
# The load is one stress-ng CPU worker per core this script may use (nproc,
# so `taskset -c 0-3 scripts/stress-test.sh` keeps it to four cores). The
# suite runs as scripts/test.sh runs it, -j nproc, or CTEST_PARALLEL_LEVEL.
# Exits 0 only when every run was green; otherwise each run's output stays
# in the directory it names.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
case $runs in
    '' | *[!0-9]* | 0) echo "usage: $0 [N]   (N >= 1 runs)" >&2; exit 2 ;;
esac
command -v stress-ng >/dev/null || { echo "$0: stress-ng is missing (scripts/setup.sh installs it)" >&2; exit 1; }
[ -f build/CTestTestfile.cmake ] || { echo "$0: no build/ with tests (scripts/build.sh makes it)" >&2; exit 1; }
cores=$(nproc)
jobs=${CTEST_PARALLEL_LEVEL:-$cores}

work=$(mktemp -d /tmp/lorvane-stress.XXXXXX)
load=
stop_load() {
    if [ -n "$load" ]; then
        kill "$load" 2>/dev/null || true
        wait "$load" 2>/dev/null || true
        load=
    fi
}
keep=
trap 'stop_load; [ -n "$keep" ] || rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

stress-ng --cpu "$cores" --cpu-method all --quiet &
load=$!
# Under way before the first test starts: a worker per core reports itself.
for _ in $(seq 1 100); do
    [ "$(pgrep -c -P "$load" 2>/dev/null || true)" -ge "$cores" ] && break
    sleep 0.1
done

green=0
for run in $(seq 1 "$runs"); do
    log=$work/run-$run.log
    start=$SECONDS
    status=0
    (cd build && ctest --output-on-failure -j "$jobs") >"$log" 2>&1 || status=$?
    # "  18 - lifecycle_window (Failed)" in ctest's closing list; the Qt Test
    # cases within ("FAIL!  : TstLifecycle::serverOf...()") from their output.
    awk '/^The following tests FAILED:/ { list = 1; next }
         list && /^[[:space:]]*[0-9]+ - / { sub(/^[[:space:]]*[0-9]+ - /, ""); print; next }
         { list = 0 }' "$log" >"$work/suites-$run"
    perl -ne 'print "$1\n" if /^FAIL!  : ([\w:]+\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\))/' "$log" \
        | sort -u >"$work/cases-$run"
    failed=$(wc -l <"$work/suites-$run")
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "ctest ended with status $status")
    echo "run $run of $runs: $summary ($((SECONDS - start)) s)"
    if [ "$status" -eq 0 ] && [ "$failed" -eq 0 ]; then
        green=$((green + 1))
    fi
done
stop_load

echo "$green of $runs runs green under $cores busy cores"
cat "$work"/suites-* | sort | uniq -c | sort -rn >"$work/suites"
cat "$work"/cases-* | sort | uniq -c | sort -rn >"$work/cases"
if [ -s "$work/suites" ]; then
    echo "failed at least once (runs, suite):"
    sed 's/^/  /' "$work/suites"
    if [ -s "$work/cases" ]; then
        echo "their failing cases (runs, case):"
        sed 's/^/  /' "$work/cases"
    fi
fi
if [ "$green" -ne "$runs" ]; then
    # The whole output of each run stays for a look at the causes.
    keep=1
    echo "each run's ctest output: $work/run-N.log"
fi
[ "$green" -eq "$runs" ]
