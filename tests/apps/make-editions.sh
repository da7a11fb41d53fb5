#!/bin/bash
# Builds the media of the real-applications suite once per test run, as an
# edition maker would, in OUT:
#   the edition folders dokuwiki/ and adminer/, made with new-edition.sh
#                                    from Debian's packages of the two
#                                    applications (tests/apps/debs.sh) in a
#                                    temporary directory outside the
#                                    project's tree, as an edition maker's are
#   OUT/*.check                      what check-edition.sh said
#   OUT/dokuwiki-medium, OUT/adminer-medium
#                                    make-medium.sh --edition's media
#   OUT/dokuwiki.iso                 the wiki's ISO image (its own volume name)
#   OUT/*.sums                       checksums of each medium as built
set -euo pipefail
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
pkgs=$("$top/tests/apps/debs.sh")
editions=$(mktemp -d "${TMPDIR:-/tmp}/lv-apps-editions.XXXXXX")
trap 'rm -rf "$editions"' EXIT

# Sets NAME = VALUE in an edition.ini, uncommenting it where new-edition.sh
# wrote it commented out, else below its section head.
set_ini() {
    local ini=$1 section=$2 name=$3 value=$4
    python3 - "$ini" "$section" "$name" "$value" <<'PY'
import re, sys
ini, section, name, value = sys.argv[1:]
text = open(ini, encoding="utf-8").read()
line = f"{name} = {value}"
pat = re.compile(rf"^#? ?{re.escape(name)} = .*$", re.M)
if pat.search(text):
    text = pat.sub(lambda m: line, text, count=1)
else:
    text = text.replace(f"[{section}]\n", f"[{section}]\n{line}\n", 1)
open(ini, "w", encoding="utf-8").write(text)
PY
}

# --- DokuWiki: a read-only handbook whose pages can be edited for one run ----
wiki=$editions/dokuwiki
"$top/scripts/new-edition.sh" "$wiki" >/dev/null
rm -rf "$wiki/htdocs" "$wiki/build-data.sh" "$wiki"/*.php "$wiki/german-descriptions.sh"
d=$pkgs/dokuwiki
# Debian spreads the application over /usr/share, /etc and /var/lib and
# links the parts; the medium holds them as one tree, without links.
cp -rL "$d/usr/share/dokuwiki" "$wiki/htdocs" 2>/dev/null || true
rm -rf "$wiki/htdocs/lib/tpl" "$wiki/htdocs/lib/plugins" "$wiki/htdocs/.htaccess"
cp -r "$d/var/lib/dokuwiki/lib/tpl" "$d/var/lib/dokuwiki/lib/plugins" "$wiki/htdocs/lib/"
mkdir "$wiki/htdocs/conf"
for f in "$d/etc/dokuwiki/"* "$d/etc/dokuwiki/.htaccess"; do
    [ -L "$f" ] || cp "$f" "$wiki/htdocs/conf/"
done
cp "$d/etc/dokuwiki/acl.auth.php.dist" "$wiki/htdocs/conf/acl.auth.php"
cp "$d/etc/dokuwiki/users.auth.php.dist" "$wiki/htdocs/conf/users.auth.php"
cp -r "$d/var/lib/dokuwiki/data" "$wiki/htdocs/data"
mkdir -p "$wiki/htdocs/debian"
cp -rL "$d/usr/share/php" "$d/usr/share/php-geshi" "$d/usr/share/javascript" "$wiki/htdocs/debian/"
# Its Debian paths, relative to the application instead.
rm "$wiki/htdocs/inc/preload.php"
grep -rlZ -e "/usr/share/" "$wiki/htdocs/inc" "$wiki/htdocs/lib/exe" "$wiki/htdocs/vendor/composer" \
    | xargs -0 sed -i -e "s#\$vendorDir \. '/usr/share/#DOKU_INC . 'debian/#g" \
                      -e "s#'/usr/share/\(php\|php-geshi\|javascript\)/#DOKU_INC . 'debian/\1/#g"
! grep -rq "'/usr/share/\|'/etc/dokuwiki\|'/var/lib/dokuwiki" "$wiki/htdocs/inc" "$wiki/htdocs/lib/exe" "$wiki/htdocs/vendor" \
    || { echo "$0: DokuWiki still names Debian's paths" >&2; exit 1; }
cat > "$wiki/htdocs/conf/local.php" <<'PHP'
<?php
// The medium is read-only: pages, caches and the index live in the run's
// writable place, a copy of data/ made at each start.
$conf['savedir'] = getenv('LORVANE_DATA') . '/data';
$conf['title'] = 'Handbuch';
$conf['lang'] = 'de';
$conf['useacl'] = 0;
$conf['updatecheck'] = 0;
$conf['userewrite'] = 0;
PHP
printf '<?php header("Location: doku.php");\n' > "$wiki/htdocs/index.php"
# The search index, as the maker ships it.
LORVANE_DATA=$wiki/htdocs php8.2 "$wiki/htdocs/bin/indexer.php" -q 2>/dev/null
[ -s "$wiki/htdocs/data/index/page.idx" ] || { echo "$0: DokuWiki's indexer made no index" >&2; exit 1; }
ini=$wiki/edition.ini
set_ini "$ini" edition window_title "Lorvane Handbuch"
set_ini "$ini" edition program_title "Handbuch"
set_ini "$ini" edition scratch_name "lv-apps-wiki"
set_ini "$ini" edition port 8091
set_ini "$ini" edition writable data
set_ini "$ini" edition volume_label HANDBUCH
set_ini "$ini" texts start_button "Handbuch &starten"
rm -f "$wiki/apache.conf"
# Its own window icon: 48 pixels square, one colour.
python3 - "$wiki/icon.png" <<'PY'
import struct, sys, zlib
w = h = 48
raw = b"".join(b"\0" + b"\x20\x60\xa0" * w for _ in range(h))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY

# --- Adminer over a shipped SQLite file ------------------------------------
adm=$editions/adminer
"$top/scripts/new-edition.sh" "$adm" >/dev/null
rm -rf "$adm/htdocs" "$adm/build-data.sh" "$adm"/*.php "$adm/german-descriptions.sh"
mkdir -p "$adm/htdocs/db"
cp "$pkgs/adminer/usr/share/adminer/adminer.php" "$adm/htdocs/adminer.php"
cat > "$adm/htdocs/index.php" <<'PHP'
<?php
// Adminer on the edition's own SQLite file, copied to the run's writable
// place at each start: no server and no password to ask for.
function adminer_object() {
    class LorvaneAdminer extends Adminer {
        function name() { return 'Lorvane Adminer'; }
        function credentials() { return array('', '', ''); }
        function login($login, $password) { return true; }
        function databases($flush = true) { return array(getenv('LORVANE_DATA') . '/db/lager.sqlite'); }
    }
    return new LorvaneAdminer;
}
include __DIR__ . '/adminer.php';
PHP
printf 'Require all denied\n' > "$adm/htdocs/db/.htaccess"
php8.2 -r '$db = new SQLite3($argv[1]);
$db->exec("CREATE TABLE artikel (id INTEGER PRIMARY KEY, name TEXT NOT NULL, bestand INTEGER)");
$db->exec("INSERT INTO artikel (name, bestand) VALUES (\"Schraube M4\", 120), (\"Mutter M4\", 80)");' \
    "$adm/htdocs/db/lager.sqlite"
ini=$adm/edition.ini
set_ini "$ini" edition window_title "Lorvane Adminer"
set_ini "$ini" edition program_title "Adminer"
set_ini "$ini" edition scratch_name "lv-apps-adminer"
set_ini "$ini" edition port 8092
set_ini "$ini" edition writable db
set_ini "$ini" texts start_button "Adminer &starten"
rm -f "$adm/apache.conf"

for name in dokuwiki adminer; do
    "$top/scripts/check-edition.sh" "$editions/$name" > "$out/$name.check" || { cat "$out/$name.check" >&2; exit 1; }
    iso=()
    [ "$name" != dokuwiki ] || iso=(--iso "$out/$name.iso")
    "$top/scripts/make-medium.sh" "${iso[@]}" --edition "$editions/$name" "$out/$name-medium" >/dev/null 2>"$out/$name.build" \
        || { cat "$out/$name.build" >&2; exit 1; }
    (cd "$out/$name-medium" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) > "$out/$name.sums"
done
label=$(xorriso -indev "$out/dokuwiki.iso" -pvd_info 2>/dev/null | sed -n "s/^Volume Id *: *//p")
[ "$label" = HANDBUCH ] || { echo "$0: the ISO image's volume name is \"$label\", not HANDBUCH" >&2; exit 1; }
