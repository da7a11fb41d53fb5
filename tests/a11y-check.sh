#!/bin/bash
# The real launcher under Xvfb on the test medium, read through AT-SPI the
# way a screen reader reads it, on a session bus of its own.
#
# Usage: tests/a11y-check.sh BUILD_DIR
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${LV_A11Y_SESSION:-}" ]; then
    for tool in dbus-run-session Xvfb /usr/bin/python3; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    done
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null \
        || { echo "FAIL: python3-pyatspi is missing (scripts/setup.sh installs it)" >&2; exit 1; }
    export LV_A11Y_SESSION=1
    # Through a file, not a pipe: the services the bus started hold its
    # output, and a reader of a pipe would wait for the last of them to end.
    # The bus daemons complain that they may not raise their file limit.
    log=$(mktemp /tmp/lorvane-a11y-log.XXXXXX)
    trap 'rm -f "$log"' EXIT
    status=0
    dbus-run-session -- "$0" "$@" >"$log" 2>&1 || status=$?
    sed '/Failed to set fd limit/d' "$log"
    exit "$status"
fi

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
program="$(cd "$1" && pwd)/lorvane-console"
[ -x "$program" ] || { echo "FAIL: $program is missing" >&2; exit 1; }

. "$top/tests/medium/demo-env.sh"
work=$(mktemp -d /tmp/lorvane-a11y.XXXXXX)
xvfb_pid=
launcher=
cleanup() {
    set +e
    [ -n "$launcher" ] && kill -KILL "$launcher" 2>/dev/null && wait "$launcher" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
demo_medium "$work"
start_xvfb "$work"
# The accessibility bus and its registry start on demand, the first time
# on a machine slowly: up before the launcher, which then finds them
# running instead of racing their start.
timeout 90 /usr/bin/python3 "$top/tests/a11y-tree.py" --bus 60
# The bridge to the accessibility bus is on even without a desktop that
# asks for it.
(cd "$work/medium" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec "$program" 2>"$work/trace.log") &
launcher=$!
timeout 60 /usr/bin/python3 "$top/tests/a11y-tree.py" lorvane-console
