# The user's whole road on a medium in a test root, driven from beside it by
# run-in-root.sh: the window, start, the application's search page served
# with the medium's php.ini, a search, the close, and nothing of the run left.
#   LV_SEARCH  the search, relative to the start page (e.g. "?q=dpkg")
#   LV_WORD    a word the search's answer holds (e.g. "dpkg")
#   LV_READ    (optional) a text the window's screenshot must show, read
#              by OCR (tesseract, German)
#   LV_HOSTILE (optional) 1: the user's environment is prepare.sh's hostile
#              one: no page shows its text, and the browser gets it as it was
set -u
. "$LV_ROOTS_DIR/lib.sh" || exit 1
: "${LV_SEARCH:?}" "${LV_WORD:?}"
title='^Lorvane Datenbanksuche$'
work=$(mktemp -d)

# The window, from the medium's Qt.
have_window() { win=$(visible_window "$title"); [ -n "$win" ] || launcher_ended; }
wait_until 60 have_window
[ -n "$win" ] || { launcher_ended && fail "the launcher ended with status $(launcher_status) before a window"; }
[ -n "$win" ] || fail "no window within 60 s"
screenshot window.png
# Readable text: the window's own words, read back from its picture.
# A window just mapped may not have drawn yet on a busy machine: read again
# until it shows the text, for a bounded time.
if [ -n "${LV_READ:-}" ]; then
    wait_until 20 window_drawn "$win" || fail "the window was never drawn"
    read_until=$((SECONDS + 60))
    while :; do
        timeout 20 import -window "$win" -resize 300% "$work/window.png" 2>/dev/null || fail "no screenshot of the window"
        # One thread: on a busy machine its OpenMP threads spin waiting for
        # each other, and a read of a second takes a minute.
        read_text=$(OMP_THREAD_LIMIT=1 timeout 60 tesseract "$work/window.png" - -l deu 2>/dev/null | tr '\n' ' ')
        grep -qF -- "$LV_READ" <<<"$read_text" && break
        [ "$SECONDS" -lt "$read_until" ] || fail "the window does not show \"$LV_READ\" readably (OCR: $read_text)"
        sleep 1
    done
fi
pid=$(xdo getwindowpid "$win") || fail "the window names no process"
grep -qE " /.*$LV_MEDIUM/.*libQt6Core\.so\.6\$" "/proc/$pid/maps" \
    || fail "the launcher runs without the medium's Qt"

# Start: the browser the launcher starts is the suite's stand-in (the root
# has no browser), which notes the page it was given and stays open.
xdo windowfocus --sync "$win" key space || fail "xdotool could not press start"
browser_file=$LV_ROOT/run/lv-browser/started
wait_until 60 test -s "$browser_file" || fail "no browser started within 60 s"
read -r browser url < "$browser_file"
case $url in
    http://127.0.0.1:8081/*) ;;
    *) fail "the browser was given $url" ;;
esac
server=$(root_processes_with apache22/bin/httpd | head -n 1)
[ -n "$server" ] || fail "no server process"

get() {
    curl -sS --noproxy '*' --connect-timeout 2 --max-time 20 -b "$work/jar" -c "$work/jar" \
        -D "$work/$1.head" -o "$work/$1.body" "$2" 2>"$work/$1.err" \
        || fail "no answer from $2: $(cat "$work/$1.err")"
    grep -q '^HTTP/[0-9.]* 200' "$work/$1.head" || fail "$2 answered: $(head -n 1 "$work/$1.head")"
}

# The start page: the application's search form.
get start "$url"
grep -q '<title>Datenbanksuche</title>' "$work/start.body" || fail "the start page is not the application's"
grep -q 'name="q"' "$work/start.body" || fail "the start page has no search field"

# A search: the answer from the medium's database, and a session under the
# name only the medium's php.ini gives it (PHP's own is PHPSESSID), from a
# PHP that does not announce itself (expose_php = Off there).
get search "$url$LV_SEARCH"
grep -qE "href=\"paket\.php\?[^\"]*name=$LV_WORD[&\"]" "$work/search.body" || fail "the search found no $LV_WORD"
grep -qi '^Set-Cookie: LVSESSID=' "$work/search.head" || fail "no session of the medium's php.ini: $(cat "$work/search.head")"
grep -qi '^X-Powered-By:' "$work/search.head" && fail "PHP announces itself: not the medium's php.ini"
sid=$(sed -n 's/^[Ss]et-[Cc]ookie: LVSESSID=\([^;]*\).*/\1/p' "$work/search.head" | tail -n 1)

# Where PHP keeps its ini and the session: the launcher's scratch directory
# in the root's temporary directory, the user's.
get probe "${url}lv-probe.php"
ini=$(sed -n 's/^php_ini=//p' "$work/probe.body")
save=$(sed -n 's/^session_save_path=//p' "$work/probe.body")
[ "$(sed -n 's/^session_id=//p' "$work/probe.body")" = "$sid" ] || fail "the probe page had another session"
case $ini in
    /tmp/?*/php.ini) ;;
    *) fail "PHP read ${ini:-no php.ini}" ;;
esac
scratch=$LV_ROOT${ini%/php.ini}
session=$LV_ROOT$save/sess_$sid
[ -f "$LV_ROOT$ini" ] || fail "no $ini in the root"
[ "$(stat -c %u "$scratch")" = "$LV_UID" ] || fail "the scratch directory is not the user's"
[ -f "$session" ] || fail "no session file $save/sess_$sid"
[ "$save" = "${ini%/php.ini}/sessions" ] || fail "PHP keeps its sessions in $save, not in the run's own directory"

# The user's PHP settings reached no page, and the browser has the user's
# environment as it was.
if [ "${LV_HOSTILE:-}" = 1 ]; then
    grep -l HOSTILE "$work"/*.body "$work"/*.head && fail "the user's PHP settings reached a page"
    grep -q "^scanned=false" "$work/probe.body" || fail "PHP scanned ini files: $(grep '^scanned=' "$work/probe.body")"
    benv=$(tr '\0' '\n' < "/proc/$browser/environ") || fail "no environment of the browser"
    for want in PHP_INI_SCAN_DIR=/opt/hostile/php.d PHPRC=/opt/hostile/phprc LD_LIBRARY_PATH=/opt/hostile/lib \
        QT_PLUGIN_PATH=/opt/hostile/plugins QT_QPA_PLATFORM=wayland QT_STYLE_OVERRIDE=hostile; do
        grep -qxF -- "$want" <<<"$benv" || fail "the browser lacks the user's $want"
    done
    grep -qE '^(LORVANE_USER_|FONTCONFIG_FILE=|LORVANE_FONT_CACHE=)' <<<"$benv" && fail "the browser got the medium's own variables"
fi

# The close.
xdo windowfocus --sync "$win" key Escape || fail "xdotool could not close the window"
wait_until 30 launcher_ended || fail "the launcher did not end within 30 s of the close"
[ "$(launcher_status)" = 0 ] || fail "the launcher ended with status $(launcher_status)"

# Nothing left: the browser is the user's to close, and only the browser.
kill -0 "$browser" 2>/dev/null || fail "the close ended the browser"
kill -KILL "$browser"
wait_until 10 no_root_processes || fail "processes were left"
wait_until 5 port_free || fail "port 8081 is still taken"
[ ! -e "$scratch" ] || fail "the scratch directory ${scratch#"$LV_ROOT"} was left"
[ ! -e "$session" ] || fail "the session file was left"
left=$(tmp_leftovers)
[ -z "$left" ] || fail "left in /tmp: $left"
# The launcher's font caches stay in the run's own directory, which goes.
home=$(awk -F: -v u="$LV_USER" '$1 == u { print $6 }' "$LV_ROOT/etc/passwd")
left=$(find "$LV_ROOT/var/cache/fontconfig" "$LV_ROOT/usr/share/fonts" "$LV_ROOT$home/.cache" \
    "$LV_ROOT$home/.fontconfig" "$LV_ROOT/run/user/$LV_UID" -mindepth 1 -newer "$LV_STARTED" 2>/dev/null | head -n 5)
[ -z "$left" ] || fail "left by the run: $left"
rm -rf "$work"
echo "ok: window, start, search (session $sid, ${ini}), close, nothing left"
