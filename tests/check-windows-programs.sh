#!/bin/bash
# The Windows programs as built: lorvane.exe without a console, the console
# variant with one, both with the program icon and needing no DLL beyond
# those of Windows itself (no libgcc_s, libstdc++, libwinpthread or Qt DLL
# beside them), and the release zip with the programs at its root.
# Usage: check-windows-programs.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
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
trap 'rm -f "$zip"' EXIT
LV_WIN_BUILD=$build "$src/scripts/make-windows-release.sh" "$zip" >/dev/null
listing=$(unzip -Z1 "$zip")
for entry in lorvane.exe lorvane-console.exe LIESMICH.txt apache22/bin/ apache22/conf/ php5/ vizizod20/; do
  grep -qx "$entry" <<<"$listing" || fail "release zip lacks $entry"
done
# An edition's Windows part: its folders and LIESMICH.txt over the defaults.
LV_WIN_BUILD=$build "$src/scripts/make-windows-release.sh" --edition "$src/tests/fixtures/edition" "$zip" >/dev/null
listing=$(unzip -Z1 "$zip")
for entry in lorvane.exe LIESMICH.txt apache22/htdocs/index.php php5/ vizizod20/; do
  grep -qx "$entry" <<<"$listing" || fail "edition release zip lacks $entry"
done
readme=$(unzip -p "$zip" LIESMICH.txt)
[ "${readme%%$'\r'*}" = "Sternkarte für Windows" ] || fail "edition release zip has the default LIESMICH.txt"
[ "$(grep -c $'\r$' <<<"$readme")" = "$(wc -l <<<"$readme")" ] || fail "LIESMICH.txt lacks Windows line ends"
echo "PASS"
