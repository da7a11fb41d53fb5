#!/bin/bash
# The Windows programs as built: lorvane.exe without a console, the console
# variant with one, both with the program icon and needing no DLL beyond
# those of Windows itself (no libgcc_s, libstdc++, libwinpthread or Qt DLL
# beside them), and the release zip with the programs at its root; with
# the Windows server given, the trial zip that carries it too.
# Usage: check-windows-programs.sh BUILD_DIR SOURCE_DIR [APACHE_DIR]
set -euo pipefail
build=$1
src=$2
apache=${3:-}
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
  x86_64-w64-mingw32-windres -i "$build/$exe" -O rc 2>/dev/null | grep -q '"IDI_ICON1" 14' \
    || fail "$exe has no program icon"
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

if [ -n "$apache" ]; then
  rm -f "$zip"
  LV_WIN_BUILD=$build LV_APACHE_DIR=$apache "$src/scripts/make-windows-release.sh" --with-server "$zip" >/dev/null
  unzip -q "$zip" -d "$unpacked"
  for f in lorvane.exe apache22/bin/httpd.exe apache22/bin/libhttpd.dll apache22/modules/mod_dir.so \
           apache22/conf/httpd.conf apache22/conf/mime.types apache22/licenses/apache2-LICENSE.txt; do
    [ -f "$unpacked/$f" ] || fail "trial zip lacks $f"
  done
  [ ! -e "$unpacked/php5/php5apache2_2.dll" ] || fail "trial zip carries a PHP module"
  grep -q 'Apache 2.4 (enthalten)' "$unpacked/LIESMICH.txt" || fail "LIESMICH.txt does not say the server is included"
  # The server needs no DLL beyond Windows' own and those beside httpd.exe.
  own=$(cd "$unpacked/apache22/bin" && ls | tr 'A-Z' 'a-z')
  for f in "$unpacked"/apache22/bin/* "$unpacked"/apache22/modules/*; do
    for dll in $("$objdump" -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
      grep -qx "$dll" <<<"$own" && continue
      case "$dll" in
        lib*|qt6*|php*) fail "$(basename "$f") needs $dll, which is not beside httpd.exe" ;;
      esac
    done
  done
fi
echo "PASS"
