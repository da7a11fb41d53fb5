#!/bin/sh
# Runs a Windows test program under Wine ($1 is wine) with its output going
# through a file. Helpers Wine starts on the way (a headless conhost for a
# console program) inherit the test's output and outlive it; on a pipe they
# would keep ctest waiting for an end that comes only with the time limit.
wine=$1
shift
out=$(mktemp) || exit 1
"$wine" "$@" >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit "$rc"
