#!/bin/bash
# The Windows programs as built: lorvane.exe without a console, the console
# variant with one, both with the program icon and needing no DLL beyond
# those of Windows itself (no libgcc_s, libstdc++, libwinpthread or Qt DLL
# beside them), and the release zip with the programs at its root; with
# the Windows server and PHP given, the trial zip that carries them and the
# demo application too.
# Usage: check-windows-programs.sh BUILD_DIR SOURCE_DIR [APACHE_DIR PHP_DIR]
set -euo pipefail
build=$1
src=$2
apache=${3:-}
php=${4:-}
objdump=x86_64-w64-mingw32-objdump
fail() { echo "FAIL: $*" >&2; exit 1; }

subsystem() { "$objdump" -p "$1" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*//p'; }
[ "$(subsystem "$build/lorvane.exe")" = "(Windows GUI)" ] || fail "lorvane.exe is no GUI program"
[ "$(subsystem "$build/lorvane-console.exe")" = "(Windows CUI)" ] || fail "lorvane-console.exe is no console program"

for exe in lorvane.exe lorvane-console.exe; do
  dlls=$("$objdump" -p "$build/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  for dll in $dlls; do
    case "$dll" in
      libgcc*|libstdc*|libwinpthread*|qt6*) fail "$exe needs $dll beside it" ;;
    esac
  done
  # The icon: the group icon that Explorer shows for the file.
  # (read whole first: grep -q would leave windres writing into a closed pipe)
  resources=$(x86_64-w64-mingw32-windres -i "$build/$exe" -O rc 2>/dev/null)
  grep -q '"IDI_ICON1" 14' <<<"$resources" || fail "$exe has no program icon"
  # ... with an image for each size Explorer draws.
  res=$(mktemp --suffix=.res)
  x86_64-w64-mingw32-windres -i "$build/$exe" -O res -o "$res"
  sizes=$(python3 - "$res" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, sizes = 0, []
def name(at):
    if data[at:at + 2] == b'\xff\xff':
        return struct.unpack_from('<H', data, at + 2)[0], at + 4
    end = at
    while data[end:end + 2] != b'\0\0':
        end += 2
    return data[at:end].decode('utf-16-le'), end + 2
while pos + 8 <= len(data):
    size, header = struct.unpack_from('<II', data, pos)
    kind, _ = name(pos + 8)
    body = data[pos + header:pos + header + size]
    if kind == 14:
        count = struct.unpack_from('<H', body, 4)[0]
        for i in range(count):
            width = body[6 + 14 * i] or 256
            sizes.append(width)
    pos += (header + size + 3) & ~3
print(' '.join(str(s) for s in sorted(sizes)))
PY
)
  rm -f "$res"
  [ "$sizes" = "16 24 32 48 256" ] || fail "$exe's icon has the sizes '$sizes', not 16 24 32 48 256"
done

zip=$(mktemp -u --suffix=.zip)
unpacked=$(mktemp -d)
trap 'rm -rf "$zip" "$unpacked"' EXIT
LV_WIN_BUILD=$build "$src/scripts/make-windows-release.sh" "$zip" >/dev/null
listing=$(unzip -Z1 "$zip")
for entry in lorvane.exe lorvane-console.exe LIESMICH.txt apache22/bin/ apache22/conf/ php5/ vizizod20/; do
  grep -qx "$entry" <<<"$listing" || fail "release zip lacks $entry"
done
grep -q '^apache22/bin/.' <<<"$listing" && fail "the plain release zip carries a server"
# An edition's Windows part: its folders and LIESMICH.txt over the defaults.
LV_WIN_BUILD=$build "$src/scripts/make-windows-release.sh" --edition "$src/tests/fixtures/edition" "$zip" >/dev/null
listing=$(unzip -Z1 "$zip")
for entry in lorvane.exe LIESMICH.txt apache22/htdocs/index.php php5/ vizizod20/; do
  grep -qx "$entry" <<<"$listing" || fail "edition release zip lacks $entry"
done
readme=$(unzip -p "$zip" LIESMICH.txt)
[ "${readme%%$'\r'*}" = "Sternkarte für Windows" ] || fail "edition release zip has the default LIESMICH.txt"
[ "$(grep -c $'\r$' <<<"$readme")" = "$(wc -l <<<"$readme")" ] || fail "LIESMICH.txt lacks Windows line ends"

if [ -n "$apache" ] && [ -n "$php" ]; then
  rm -f "$zip"
  LV_WIN_BUILD=$build LV_APACHE_DIR=$apache LV_PHP_DIR=$php \
    "$src/scripts/make-windows-release.sh" --with-server "$zip" >/dev/null
  unzip -q "$zip" -d "$unpacked"
  for f in lorvane.exe apache22/bin/httpd.exe apache22/bin/libhttpd.dll apache22/modules/mod_dir.so \
           apache22/conf/httpd.conf apache22/conf/mime.types apache22/licenses/apache2-LICENSE.txt \
           php5/php5apache2_2.dll php5/php8ts.dll php5/php.exe php5/php.nin php5/EXTENSIONS.txt \
           php5/licenses/php-LICENSE.txt apache22/htdocs/index.php apache22/data/packages.sqlite; do
    [ -f "$unpacked/$f" ] || fail "trial zip lacks $f"
  done
  grep -q 'Apache 2.4 (enthalten)' "$unpacked/LIESMICH.txt" || fail "LIESMICH.txt does not say the server is included"
  grep -q 'PHP 8.2 (enthalten)' "$unpacked/LIESMICH.txt" || fail "LIESMICH.txt does not say PHP is included"
  # The Windows template: Windows path lists, no extension lines (all built in).
  grep -q '^include_path = ".;E:\\portable_apache\\php5\\include"' "$unpacked/php5/php.nin" \
    || fail "php5/php.nin is not the Windows template"
  ! grep -q '^extension *=' "$unpacked/php5/php.nin" || fail "php5/php.nin loads extensions the build has built in"
  # The module answers to the name the catalogue loads.
  exports=$("$objdump" -p "$unpacked/php5/php5apache2_2.dll")
  grep -qE '^[[:space:]]*\[ *[0-9]+\] php5_module$' <<<"$exports" || fail "php5apache2_2.dll exports no php5_module"
  # An edition's Windows medium: its application and data, its PHP settings
  # in the Windows template; an extension PHP for Windows lacks is refused.
  edition=$(mktemp -d)
  cp -r "$src/tests/fixtures/edition/." "$edition/"
  rm -f "$zip"
  if LV_WIN_BUILD=$build LV_APACHE_DIR=$apache LV_PHP_DIR=$php \
       "$src/scripts/make-windows-release.sh" --with-server --edition "$edition" "$zip" >"$edition.log" 2>&1; then
    fail "an edition that adds intl made a Windows zip"
  fi
  grep -q 'Die PHP-Erweiterung intl gibt es in PHP für Windows nicht' "$edition.log" \
    || fail "the refusal of intl does not say why: $(tail -n 3 "$edition.log")"
  [ ! -e "$zip" ] || fail "a refused edition left a zip"
  sed -i -e '/^extensions = intl$/d' -e '/^intl\./d' "$edition/edition.ini"
  LV_WIN_BUILD=$build LV_APACHE_DIR=$apache LV_PHP_DIR=$php \
    "$src/scripts/make-windows-release.sh" --with-server --edition "$edition" "$zip" >"$edition.log" 2>&1 \
    || fail "the edition's Windows zip: $(tail -n 3 "$edition.log")"
  ed_unpacked=$(mktemp -d)
  unzip -q "$zip" -d "$ed_unpacked"
  cmp -s "$ed_unpacked/apache22/htdocs/index.php" "$src/tests/fixtures/edition/htdocs/index.php" \
    || fail "the edition's zip lacks its own application"
  grep -q '^Sterne aus build-data.sh' "$ed_unpacked/apache22/data/sterne.txt" || fail "the edition's data is not built"
  grep -q '^memory_limit = 77M' "$ed_unpacked/php5/php.nin" || fail "the edition's PHP setting is not in php5/php.nin"
  grep -q '^include_path = ".;' "$ed_unpacked/php5/php.nin" || fail "the edition's php5/php.nin is not the Windows template"
  rm -rf "$edition" "$edition.log" "$ed_unpacked"

  # The server and PHP need no DLL beyond Windows' own, those beside
  # httpd.exe and (for PHP's files) those beside the module.
  own=$(cd "$unpacked/apache22/bin" && ls | tr 'A-Z' 'a-z'; cd "$unpacked/php5" && ls | tr 'A-Z' 'a-z')
  for f in "$unpacked"/apache22/bin/* "$unpacked"/apache22/modules/* "$unpacked"/php5/*.dll "$unpacked"/php5/*.exe; do
    for dll in $("$objdump" -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
      grep -qx "$dll" <<<"$own" && continue
      case "$dll" in
        lib*|qt6*|php*) fail "$(basename "$f") needs $dll, which is not beside httpd.exe" ;;
      esac
    done
  done
fi
echo "PASS"
