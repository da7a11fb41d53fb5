#!/bin/bash
# Set-up, build, then one run of the launcher on a demo medium with the real
# Apache httpd and PHP. With a display the window is yours to use; without one
# the run happens under Xvfb and is driven by the keyboard: start, the browser
# stand-in fetches the PHP page, the window is closed, and the machine is
# checked to be as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
scripts/setup.sh
scripts/build.sh >/dev/null

. tests/medium/demo-env.sh
work=$(mktemp -d /tmp/lorvane-demo.XXXXXX)
xvfb_pid=""
launcher=""
medium="$work/medium"
# The launcher leaves the browser running, as it should; the stand-in ends here.
end_browser() {
  for p in $(pgrep -x sleep); do
    [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$medium" ] && kill "$p" 2>/dev/null || true
  done
}
cleanup() {
  [ -n "$launcher" ] && kill_launcher "$launcher"
  end_browser
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
demo_medium "$work"
export LORVANE_BROWSER_OUT="$work/page.html"

if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  echo "Medium: $medium"
  cd "$medium"
  status=0
  "$top/build/lorvane" || status=$?
  if [ -s "$LORVANE_BROWSER_OUT" ]; then
    echo "--- the browser stand-in got this page from PHP:"
    cat "$LORVANE_BROWSER_OUT"
  fi
  exit "$status"
fi

# No display: a virtual one, driven by the keyboard.
start_xvfb "$work"

cd "$medium"
"$top/build/lorvane-console" 2>"$work/trace.log" &
launcher=$!
win=$(timeout 30 xdotool search --sync --name "Vorlenta Merkanto" | head -n 1) || true
[ -n "$win" ] || { echo "the launcher's window did not appear" >&2; exit 1; }
echo "window up; pressing the start button"
xdotool windowfocus --sync "$win" key space
for _ in $(seq 1 100); do
  [ -s "$LORVANE_BROWSER_OUT" ] && break
  sleep 0.1
done
echo "--- the browser got this page from PHP:"
cat "$LORVANE_BROWSER_OUT"
echo "---"
import -window "$win" "$top/build/demo-running.png" 2>/dev/null || true
scratch=$(sed -n 's/^ini-file: \(.*\)\/php.ini$/\1/p' "$work/trace.log")
echo "scratch directory while running: $scratch"
xdotool windowfocus --sync "$win" key Escape
status=0
wait "$launcher" || status=$?
launcher=""
echo "launcher exited with status $status"
end_browser
[ "$status" -eq 0 ] || exit "$status"
if [ -e "$scratch" ]; then echo "scratch directory left behind" >&2; exit 1; fi
if curl -s -o /dev/null --max-time 2 http://127.0.0.1:8081/; then echo "server still answers" >&2; exit 1; fi
if ls "$TEMP"/sess_* >/dev/null 2>&1; then echo "session files left behind" >&2; exit 1; fi
echo "server stopped, scratch directory removed, session files deleted"
echo "screenshot of the running page: build/demo-running.png"
