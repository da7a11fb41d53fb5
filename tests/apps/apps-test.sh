#!/bin/bash
# One case of the real-applications suite, on the media tests/apps/
# make-editions.sh built in MEDIA; run in a network namespace of its own
# (tests/support/netns-run.sh): each run's port is the edition's own.
#
# Usage: apps-test.sh MEDIA CASE [UID]
#   dokuwiki UID  the wiki's page and search, an edit saved and shown on the
#                 next request, stored in LORVANE_DATA and gone after the
#                 close, the wiki's protected files answered 403
#   adminer UID   Adminer lists the shipped SQLite file's table and rows,
#                 the file itself answered 403
#   two-ports UID both editions at once, in one TEMP, closed in either
#                 order: each leaves nothing, and the other keeps serving
#                 and keeps its visitor's live session
#   killed        the wiki's launcher killed after an edit: its guard
#                 removes the place, the next start makes it afresh from
#                 the medium, and its close leaves nothing
# Every case: nothing left after the close, the medium as it was built.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 MEDIA CASE [UID]" >&2; exit 2; }
media=$1 case=$2 uid=${3:-0}
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the medium is mounted read-only as a desktop does, which needs root" >&2
    exit 77
fi
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lv-apps.XXXXXX")
chmod 0755 "$work"
# shellcheck source=tests/apps/lib.sh
. "$top/tests/apps/lib.sh"
cleanup() {
    for name in "${!apps_pid[@]}"; do
        kill -KILL "${apps_pid[$name]}" 2>/dev/null || true
    done
    [ -z "${apps_xvfb_pid:-}" ] || kill "$apps_xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${LV_APPS_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
apps_xvfb

wiki_port=8091 wiki_scratch=lv-apps-wiki
adminer_port=8092 adminer_scratch=lv-apps-adminer

# Each edition's cookies in a jar of their own ($jar): they share a host.
get() { curl -sS --noproxy '*' --max-time 20 -b "$jar" -c "$jar" "$@"; }
status() { curl -s --noproxy '*' --max-time 20 -o /dev/null -w '%{http_code}' "$1"; }
unchanged() {
    (cd "$media/$1-medium" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) \
        | cmp -s - "$media/$1.sums" || apps_fail "$1: the medium changed"
}

wiki_serves() {
    local base=http://127.0.0.1:$wiki_port jar=$work/wiki.jar
    get -o "$work/page" "$base/doku.php?id=wiki:dokuwiki"
    grep -q '<title>wiki:dokuwiki \[Handbuch\]' "$work/page" || apps_fail "wiki: no page: $(head -c 300 "$work/page")"
}

# Logs in afresh to the shipped SQLite file and lists its tables.
adminer_serves() {
    local base=http://127.0.0.1:$adminer_port db=$work/adminer/temp/$adminer_scratch/data/db/lager.sqlite jar=$work/adminer.jar
    rm -f "$jar"
    get -o /dev/null --data-urlencode "auth[driver]=sqlite" --data-urlencode "auth[server]=" \
        --data-urlencode "auth[username]=" --data-urlencode "auth[password]=" --data-urlencode "auth[db]=$db" \
        "$base/"
    adminer_lists
}

# Lists the tables in the session logged in: without it, Adminer asks for
# a login.
adminer_lists() {
    local base=http://127.0.0.1:$adminer_port db=$work/adminer/temp/$adminer_scratch/data/db/lager.sqlite jar=$work/adminer.jar
    get -o "$work/tables" -G --data-urlencode "sqlite=" --data-urlencode "username=" --data-urlencode "db=$db" "$base/"
    grep -q 'artikel' "$work/tables" || apps_fail "adminer: no table listed: $(head -c 400 "$work/tables")"
}

# The session file of edition NAME's visitor (cookie COOKIE in its jar),
# wherever PHP keeps it: the shared TEMP or the run's scratch directory.
session_file() {
    local name=$1 cookie=$2 id
    id=$(awk -v c="$cookie" '$6 == c { print $7 }' "$work/$name.jar" | tail -n 1)
    [ -n "$id" ] || apps_fail "$name: no session cookie $cookie"
    find "$work/$name/temp/" -name "sess_$id" -type f 2>/dev/null | head -n 1
}

# Saves TEXT as the page playground:lvtest.
wiki_edit() {
    local base=http://127.0.0.1:$wiki_port text=$1 check jar=$work/wiki.jar
    get -o "$work/edit" "$base/doku.php?id=playground:lvtest&do=edit"
    check=$(sed -n 's/.*name="changecheck" value="\([^"]*\)".*/\1/p' "$work/edit" | head -n 1)
    [ -n "$check" ] || apps_fail "wiki: no edit form: $(head -c 300 "$work/edit")"
    # Without users the form's security token is empty, as DokuWiki makes it.
    get -o /dev/null --data-urlencode "id=playground:lvtest" --data-urlencode "sectok=" \
        --data-urlencode "changecheck=$check" --data-urlencode "wikitext=$text" --data-urlencode "summary=Probe" \
        --data-urlencode "do[save]=1" "$base/doku.php"
}

wiki_case() {
    local base=http://127.0.0.1:$wiki_port data=$work/wiki/temp/$wiki_scratch/data text owner jar=$work/wiki.jar
    apps_start wiki "$media/dokuwiki-medium" "$uid" "Lorvane Handbuch" "$wiki_port"
    wiki_serves
    # The edition's own window icon (48 pixels square), not the built-in ones.
    local icon
    icon=$(DISPLAY=$apps_display xprop -id "${apps_window[wiki]}" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u | tr '\n' ' ')
    case $icon in
        "Icon (48 x 48) ") ;;
        *) apps_fail "wiki: the window's icon is not the edition's: $icon" ;;
    esac
    get -o "$work/search" "$base/doku.php?do=search&q=formatting"
    grep -q 'href="[^"]*id=wiki:syntax' "$work/search" || apps_fail "wiki: the search finds no page"
    for path in conf/users.auth.php conf/local.php data/pages/wiki/dokuwiki.txt inc/init.php bin/indexer.php; do
        [ "$(status "$base/$path")" = 403 ] || apps_fail "wiki: $path is served"
    done

    text="Neue Seite $RANDOM$RANDOM vom Medium"
    wiki_edit "$text"
    get -o "$work/saved" "$base/doku.php?id=playground:lvtest"
    grep -qF "$text" "$work/saved" || apps_fail "wiki: the saved edit is not shown"
    grep -qF "$text" "$data/data/pages/playground/lvtest.txt" || apps_fail "wiki: the edit is not in LORVANE_DATA"
    owner=$(stat -c %u "$data/data/pages/playground/lvtest.txt")
    [ "$owner" = "$([ "$uid" = 0 ] && echo 65534 || echo "$uid")" ] || apps_fail "wiki: the edit belongs to $owner"
    [ "$(stat -c %a "$data")" = 700 ] || apps_fail "wiki: LORVANE_DATA is open to others"

    apps_close wiki
    apps_left wiki "$wiki_port" "$wiki_scratch"
    unchanged dokuwiki
    ! grep -rqF "$text" "$media/dokuwiki-medium/htdocs" || apps_fail "wiki: the edit landed on the medium"
}

adminer_case() {
    local base=http://127.0.0.1:$adminer_port jar=$work/adminer.jar
    apps_start adminer "$media/adminer-medium" "$uid" "Lorvane Adminer" "$adminer_port"
    adminer_serves
    local db=$work/adminer/temp/$adminer_scratch/data/db/lager.sqlite
    get -o "$work/rows" -G --data-urlencode "sqlite=" --data-urlencode "username=" --data-urlencode "db=$db" \
        --data-urlencode "select=artikel" "$base/"
    grep -q 'Schraube M4' "$work/rows" || apps_fail "adminer: the table's rows are not shown"
    [ "$(status "$base/db/lager.sqlite")" = 403 ] || apps_fail "adminer: the database file is served"
    apps_close adminer
    apps_left adminer "$adminer_port" "$adminer_scratch"
    unchanged adminer
}

killed_case() {
    local data=$work/wiki/temp/$wiki_scratch/data pid group
    apps_temp=$work/temp
    apps_start wiki "$media/dokuwiki-medium" 0 "Lorvane Handbuch" "$wiki_port"
    wiki_serves
    wiki_edit "Vor dem Absturz"
    [ -f "$data/data/pages/playground/lvtest.txt" ] || apps_fail "wiki: the edit is not in LORVANE_DATA"
    pid=${apps_pid[wiki]}
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    # The guard ends the server and removes the run's files, the place too.
    for _ in $(seq 1 100); do
        ! curl -s -o /dev/null --noproxy '*' --max-time 1 "http://127.0.0.1:$wiki_port/" \
            && [ ! -e "$data" ] && break
        sleep 0.1
    done
    [ ! -e "$data" ] || apps_fail "wiki: the killed run's place is still there"
    apps_start wiki "$media/dokuwiki-medium" 0 "Lorvane Handbuch" "$wiki_port"
    wiki_serves
    [ ! -e "$data/data/pages/playground/lvtest.txt" ] || apps_fail "wiki: the new run kept the killed run's edit"
    [ -s "$data/data/pages/wiki/dokuwiki.txt" ] || apps_fail "wiki: the new run has no pages"
    apps_close wiki
    apps_left wiki "$wiki_port" "$wiki_scratch"
    unchanged dokuwiki
}

two_ports_case() {
    local first second data=$work/wiki/temp/$wiki_scratch/data/data session
    local -A cookie=([wiki]=DokuWiki [adminer]=adminer_sid)
    # One user's two editions, in one TEMP.
    apps_temp=$work/temp
    for order in "wiki adminer" "adminer wiki"; do
        rm -f "$work"/*.jar
        apps_start wiki "$media/dokuwiki-medium" "$uid" "Lorvane Handbuch" "$wiki_port"
        apps_start adminer "$media/adminer-medium" "$uid" "Lorvane Adminer" "$adminer_port"
        wiki_serves
        adminer_serves
        read -r first second <<<"$order"
        session=$(session_file "$second" "${cookie[$second]}")
        [ -n "$session" ] || apps_fail "$second: no session file of its visitor"
        apps_close "$first"
        apps_left "$first" "$(eval echo "\$${first}_port")" "$(eval echo "\$${first}_scratch")" shared
        # The other's run is whole: its place, its server, its visitor's
        # session (Adminer's login lives there).
        [ -d "$work/$second/temp/$(eval echo "\$${second}_scratch")/data" ] || apps_fail "$second: its LORVANE_DATA went with $first"
        [ "$second" != wiki ] || [ -s "$data/pages/wiki/dokuwiki.txt" ] || apps_fail "wiki: its pages went with $first"
        [ -f "$session" ] || apps_fail "$second: the session file ${session##*/} went with $first"
        if [ "$second" = adminer ]; then adminer_lists; else wiki_serves; fi
        apps_close "$second"
        apps_left "$second" "$(eval echo "\$${second}_port")" "$(eval echo "\$${second}_scratch")"
    done
    unchanged dokuwiki
    unchanged adminer
}

case $case in
    dokuwiki) wiki_case ;;
    adminer) adminer_case ;;
    two-ports) two_ports_case ;;
    killed) killed_case ;;
    *) echo "$0: unknown case $case" >&2; exit 2 ;;
esac
echo "1 passed, 0 failed"
