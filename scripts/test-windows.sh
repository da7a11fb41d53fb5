#!/bin/bash
# Runs the Windows suites of build-windows/ under Wine, with a private
# WINEPREFIX inside the build directory and a private Xvfb display, all in a
# network namespace of its own (the run serves on 127.0.0.1:8081, as other
# suites on this machine do).
#   LV_WIN_BUILD   build directory (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${LV_WIN_BUILD:-build-windows}" && pwd)

if [ -z "${LV_IN_NETNS:-}" ]; then
  LV_IN_NETNS=1 exec tests/support/netns-run.sh "$0" "$@"
fi

export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export PATH=/usr/lib/wine:$PATH

# A display for the few steps that want one (Wine's own start-up).
display_fifo=$(mktemp -u "$build/xvfb-display.XXXXXX")
mkfifo "$display_fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_fifo" 2>/dev/null &
xvfb=$!
read -r -t 20 display < "$display_fifo" || true
rm -f "$display_fifo"
if [ -z "${display:-}" ]; then
  echo "test-windows: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null || true
  exit 1
fi
export DISPLAY=:$display

finish() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap finish EXIT

wineboot -i >/dev/null 2>&1
cd "$build"
ctest --output-on-failure -j "${LV_WIN_JOBS:-4}" "$@"
