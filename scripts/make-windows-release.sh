#!/bin/bash
# Packs the Windows edition's launcher into a zip laid out as the shipped
# catalogue expects the medium: the programs at the root, beside the places
# of the portable Apache + PHP and the browser, which are not included.
#   make-windows-release.sh [--edition DIR] [ZIP]
#     ZIP      default build-windows/lorvane-windows.zip
#     --edition DIR  an edition folder: its windows/ part (folders and
#              LIESMICH.txt) goes into the zip over the defaults
set -euo pipefail
edition=
if [ "${1:-}" = --edition ]; then
  [ -n "${2:-}" ] || { echo "make-windows-release: --edition braucht einen Ordner" >&2; exit 2; }
  edition=$(realpath "$2")
  shift 2
fi
cd "$(dirname "$0")/.."
build=${LV_WIN_BUILD:-build-windows}
zip_file=$(realpath -m "${1:-$build/lorvane-windows.zip}")
for exe in lorvane.exe lorvane-console.exe; do
  [ -f "$build/$exe" ] || { echo "make-windows-release: $build/$exe missing: run scripts/build-windows.sh" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/lorvane
mkdir -p "$root/apache22/bin" "$root/apache22/conf" "$root/php5" "$root/vizizod20"
cp "$build/lorvane.exe" "$build/lorvane-console.exe" "$root/"
x86_64-w64-mingw32-strip "$root/lorvane.exe" "$root/lorvane-console.exe"
cat > "$root/LIESMICH.txt" <<'TXT'
lorvane für Windows
===================

Entpacken Sie dieses Archiv in das Wurzelverzeichnis des Mediums und legen
Sie daneben ein portables Apache 2.2 mit PHP 5 und den portablen Browser ab,
so wie der eingebaute Katalog sie erwartet:

  lorvane.exe                         das Startprogramm
  lorvane-console.exe                 dasselbe mit Diagnosezeilen auf stderr
  apache22\bin\httpd.exe              Apache (nicht enthalten)
  apache22\conf\httpd.conf            Apache-Konfiguration, Listen 127.0.0.1:8081
  apache22\htdocs\                    die Webanwendung
  php5\php5apache2_2.dll              PHP-Modul (nicht enthalten)
  php5\php.nin                        Vorlage für php.ini; E:\portable_apache\
                                      wird durch das Medienverzeichnis ersetzt
  vizizod20\FirefoxPortable.exe       der Browser (nicht enthalten)
  logos\startlogo.png                 (freiwillig) eigenes Logo
  lorvane_de.qm                       (freiwillig) eigener Katalog

lorvane.exe wird mit dem Wurzelverzeichnis des Mediums als
Arbeitsverzeichnis gestartet (z. B. über autorun.inf).
TXT
# The edition's own files and LIESMICH.txt, over the defaults.
if [ -n "$edition" ] && [ -d "$edition/windows" ]; then
  cp -r "$edition/windows/." "$root/"
fi
# Windows line ends for Notepad (a file that has them already keeps them).
sed -i 's/\r*$/\r/' "$root/LIESMICH.txt"
rm -f "$zip_file"
(cd "$root" && zip -q -r -X "$zip_file" .)
echo "$zip_file"
