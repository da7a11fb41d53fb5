#!/bin/bash
# Screenshots of the Windows launcher under Wine: the start page and the
# running page, taken from lorvane.exe under Xvfb and driven by the keyboard.
# The medium is laid out as the shipped catalogue wants it, with the test
# peers as its Apache and browser (no Apache or PHP for Windows here).
#
# Usage: tools/windows-screenshots.sh [OUTDIR]   (default build-windows/screenshots)
#   LV_WIN_BUILD  the Windows build directory (default build-windows)
#
# Port 8081 is served: the run takes a private network namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${LV_IN_NETNS:-}" ]; then
  LV_IN_NETNS=1 exec "$top/tests/support/netns-run.sh" "$0" "$@"
fi
build=$(cd "${LV_WIN_BUILD:-$top/build-windows}" && pwd)
out=${1:-$build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export PATH=/usr/lib/wine:$PATH
unset WINEQT_QPA_PLATFORM

work=$(mktemp -d)
fifo=$work/display
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r -t 20 display < "$fifo"
export DISPLAY=:$display
launcher=
finish() {
  if [ -n "$launcher" ]; then kill "$launcher" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
wineboot -i >/dev/null 2>&1

medium=$work/medium
mkdir -p "$medium/apache22/bin" "$medium/apache22/conf" "$medium/php5" "$medium/vizizod20"
cp "$build/tests/winpeers/lv-winpeer-server.exe" "$medium/apache22/bin/httpd.exe"
cp "$build/tests/winpeers/lv-winpeer-browser.exe" "$medium/vizizod20/FirefoxPortable.exe"
echo normal > "$medium/apache22/conf/httpd.conf"
printf 'extension_dir = "E:\\portable_apache\\php5\\ext"\r\n' > "$medium/php5/php.nin"

cd "$medium"
wine "$build/lorvane.exe" &
launcher=$!
win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vorlenta Merkanto$' | head -n 1)
sleep 2
import -window root "$out/windows-start-page.png"
# The start button has the focus: the space bar presses it.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" space
for _ in $(seq 1 100); do
  [ -f vizizod20/started.txt ] && break
  sleep 0.1
done
sleep 2
import -window root "$out/windows-running-page.png"
touch vizizod20/quit
echo "$out/windows-start-page.png"
echo "$out/windows-running-page.png"
