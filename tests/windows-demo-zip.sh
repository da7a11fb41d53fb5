#!/bin/bash
# The trial zip as a user has it: unpacked, the demo application started
# with lorvane.exe under Wine (a peer stands in for the portable browser),
# pressed Start on its window, searched, the session kept, the browser ended
# and started again, the window closed: no httpd.exe left, the scratch
# directory and the session files gone. Then once more, and the launcher
# killed hard: the job object takes the server and PHP with it.
# Runs inside scripts/test-windows.sh (its WINEPREFIX, display and network
# namespace). Usage: windows-demo-zip.sh BUILD_DIR SOURCE_DIR APACHE_DIR PHP_DIR
set -euo pipefail
[ -z "${LV_TRACE:-}" ] || set -x
build=$1
src=$2
apache=$3
php=$4
fail() {
  echo "FAIL: $*" >&2
  # What the screen showed then, to look at.
  timeout 10 import -window root "$build/windows-demo-zip.png" 2>/dev/null || true
  exit 1
}
[ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] || fail "run through scripts/test-windows.sh"

work=$(mktemp -d)
cookies=$work/cookies
launcher=
tag=$(basename "$work")
cleanup() {
  [ -z "$launcher" ] || kill -9 "$launcher" 2>/dev/null || true
  pkill -9 -f "$tag.*httpd.exe" 2>/dev/null || true
  # The browser peer ends when it sees this file.
  [ ! -d "${medium:-}/vizizod20" ] || { echo quit > "$medium/vizizod20/quit"; sleep 0.5; }
  rm -rf "$work"
}
trap cleanup EXIT

LV_WIN_BUILD=$build LV_APACHE_DIR=$apache LV_PHP_DIR=$php \
  "$src/scripts/make-windows-release.sh" --with-server "$work/trial.zip" >/dev/null 2>&1
medium="$work/Medien für Ärzte"
mkdir -p "$medium"
(cd "$medium" && unzip -q "$work/trial.zip")
cp "$build/tests/winpeers/lv-winpeer-browser.exe" "$medium/vizizod20/FirefoxPortable.exe"

# The wineprefix's TEMP (Wine sets it from its registry).
temp=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp | head -n1)
servers() { pgrep -f "$tag.*httpd.exe" | wc -l; }
browsers() { [ -f "$medium/vizizod20/started.txt" ] && wc -l < "$medium/vizizod20/started.txt" || echo 0; }
await() { # await SECONDS 'CONDITION': until the condition (evaluated anew each time) holds
  local n=$(( $1 * 10 ))
  while ! eval "$2"; do
    n=$((n - 1)); [ "$n" -gt 0 ] || return 1
    sleep 0.1
  done
}
# (xwininfo: xdotool's search can hang on Wine's windows as they come up)
# (the X tools each bounded: a test must not hang on a window in flux)
window() { timeout 5 xwininfo -root -tree 2>/dev/null | awk '/"Vorlenta Merkanto"/ { print $1; exit }'; }
get() { curl -s -m 10 -b "$cookies" -c "$cookies" "http://127.0.0.1:8081$1"; }
answers() { curl -s -m 2 -o /dev/null "http://127.0.0.1:8081/"; }
press() { timeout 5 xdotool windowactivate "$1" >/dev/null 2>&1 || true; sleep 0.3; timeout 5 xdotool key "$2"; }

start() {
  rm -f "$cookies" "$medium/vizizod20/started.txt" "$medium/vizizod20/quit"
  (cd "$medium" && exec wine lorvane.exe) >/dev/null 2>&1 &
  launcher=$!
  await 30 '[ -n "$(window)" ]' || fail "lorvane.exe shows no window"
  win=$(window)
  press "$win" Return
  # A key that reached Wine's window before it took input is lost: pressed
  # again only while no server has started, never into the running page.
  for _ in 1 2 3; do
    await 10 '[ "$(servers)" -gt 0 ]' && break
    press "$win" Return
  done
  await 60 answers || fail "the server does not answer after Start"
  await 10 '[ "$(browsers)" = 1 ]' || fail "no browser started"
  [ "$(servers)" = 2 ] || fail "not the server's parent and child: $(servers) httpd.exe"
}

start
scratch=$(ls -d "$temp"/zqt-* 2>/dev/null | head -n1)
[ -n "$scratch" ] && [ -f "$scratch/php.ini" ] || fail "no php.ini in a scratch directory below $temp"
page=$(get "/index.php?q=libc")
grep -q 'Treffer für „libc“' <<<"$page" || fail "the search gives no hits: ${page:0:400}"
page=$(get "/index.php?q=python")
grep -q 'Letzte Suchen' <<<"$page" && grep -q 'libc' <<<"$page" || fail "the session keeps no last searches"
id=$(awk '$6 == "LVSESSID" { print $7 }' "$cookies")
# In the run's own directory: one edition's close leaves another's alone.
[ -n "$id" ] && [ -f "$scratch/sessions/sess_$id" ] || fail "no session file sess_$id in $scratch/sessions"
[ ! -e "$temp/sess_$id" ] || fail "the session file sess_$id is in TEMP"

# The browser ends: the window offers a restart, which brings a new browser
# in front of the same server.
echo quit > "$medium/vizizod20/quit"
# The peer removes the file as it ends: later on a busy machine.
await 30 '[ ! -e "$medium/vizizod20/quit" ]' || fail "the browser does not end"
# Wine shows nothing of the page switch that follows: a key before it would
# press the running page's focused about button instead.
sleep 1
# Wine keeps a closed dialog's window, unmapped: only a viewable one counts.
about() {
  local id
  for id in $(timeout 5 xwininfo -root -tree 2>/dev/null | awk '/ber dieses Programm"/ { print $1 }'); do
    timeout 5 xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return; }
  done
}
# The window comes back with its restart button when it sees the browser
# gone, which takes a moment on a busy machine: pressed again until then.
for try in 1 2 3 4 5; do
  dialog=$(about)
  [ -z "$dialog" ] || press "$dialog" Escape
  press "$win" Return
  ! await 4 '[ "$(browsers)" = 2 ]' || break
done
[ "$(browsers)" = 2 ] || fail "no new browser after the restart"
[ "$(servers)" = 2 ] || fail "the restart touched the server"
grep -q 'Letzte Suchen' <<<"$(get "/index.php?q=perl")" || fail "the session is lost with the browser"

# Closed as a user closes it: nothing left.
echo quit > "$medium/vizizod20/quit"
press "$win" alt+F4
await 20 '[ "$(servers)" = 0 ]' || fail "httpd.exe left after the close"
await 20 '! kill -0 "$launcher" 2>/dev/null' || fail "lorvane.exe does not end on close"
launcher=
! answers || fail "the port still answers after the close"
[ ! -e "$scratch" ] || fail "the scratch directory $scratch is left"
[ ! -e "$temp/sess_$id" ] && [ ! -e "$scratch/sessions/sess_$id" ] || fail "the session file is left"

# Killed hard: the job object ends the server, PHP in its child with it.
start
get "/index.php?q=libc" | grep -q 'Treffer für' || fail "no search in the second run"
kill -9 "$launcher"
launcher=
await 15 '[ "$(servers)" = 0 ]' || fail "httpd.exe left after kill -9 of the launcher"
! answers || fail "the port still answers after the launcher's kill"
echo "PASS"
