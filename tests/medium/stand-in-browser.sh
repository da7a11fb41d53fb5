#!/bin/sh
# Stands in for the browser in the suite's medium roads: fetches the start
# page given as $1 and then each path of LORVANE_BROWSER_FETCH (blank
# separated, e.g. "index.php?q=dpkg info.php") with one session cookie,
# writes each answer to LORVANE_BROWSER_OUT/N.html (N from 1) and the last
# one's number to LORVANE_BROWSER_OUT/done, then stays open like a browser
# window until it is ended.
set -u
base=${1:-http://127.0.0.1:8081/}
out=${LORVANE_BROWSER_OUT:?}
echo $$ > "$out/pid"
work=$(mktemp -d "${TMPDIR:-/tmp}/lv-stand-in.XXXXXX") || exit 1
trap 'rm -rf "$work"; exit 143' TERM
trap 'rm -rf "$work"; exit 129' HUP

fetch() {
    curl -sS -f --noproxy '*' --connect-timeout 1 --max-time 10 \
        -b "$work/jar" -c "$work/jar" -o "$2" "$1" 2>>"$work/err"
}

# The server may still be starting.
i=0
until fetch "$base" "$work/page"; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || break
    sleep 0.1
done
n=1
cp "$work/page" "$out/$n.html.part" 2>/dev/null || : > "$out/$n.html.part"
mv -f "$out/$n.html.part" "$out/$n.html"
for path in ${LORVANE_BROWSER_FETCH:-}; do
    n=$((n + 1))
    fetch "$base$path" "$out/$n.html.part" || { cat "$work/err" >> "$out/$n.html.part"; }
    mv -f "$out/$n.html.part" "$out/$n.html"
done
cp "$work/err" "$out/errors" 2>/dev/null
echo "$n" > "$out/done.part" && mv -f "$out/done.part" "$out/done"
rm -rf "$work"
trap - TERM HUP
exec sleep 3600
