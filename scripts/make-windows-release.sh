#!/bin/bash
# Packs the Windows edition's launcher into a zip laid out as the shipped
# catalogue expects the medium: the programs at the root, beside the places
# of the portable Apache + PHP and the browser, which are not included.
# With --with-server, a trial edition: the Apache httpd 2.4 for Windows of
# scripts/build-apache-windows.sh goes into apache22\ (PHP and the browser
# still come from the edition).
#   make-windows-release.sh [--edition DIR] [--with-server] [ZIP]
#     ZIP      default build-windows/lorvane-windows.zip
#     --edition DIR  an edition folder: its windows/ part (folders and
#              LIESMICH.txt) goes into the zip over the defaults
#   LV_APACHE_DIR   with --with-server: a server built already
set -euo pipefail
usage() { echo "usage: make-windows-release.sh [--edition DIR] [--with-server] [ZIP]" >&2; exit 2; }
edition=
with_server=0
while [ $# -gt 0 ]; do
  case $1 in
    --edition)
      [ -n "${2:-}" ] || { echo "make-windows-release: --edition braucht einen Ordner" >&2; exit 2; }
      edition=$(realpath "$2")
      shift 2 ;;
    --with-server) with_server=1; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || usage
zip_arg=${1:-}
[ -z "$zip_arg" ] || zip_arg=$(realpath -m "$zip_arg")
cd "$(dirname "$0")/.."
build=${LV_WIN_BUILD:-build-windows}
zip_file=${zip_arg:-$(realpath -m "$build/lorvane-windows.zip")}
for exe in lorvane.exe lorvane-console.exe; do
  [ -f "$build/$exe" ] || { echo "make-windows-release: $build/$exe missing: run scripts/build-windows.sh" >&2; exit 1; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/lorvane
mkdir -p "$root/apache22/bin" "$root/apache22/conf" "$root/php5" "$root/vizizod20"
cp "$build/lorvane.exe" "$build/lorvane-console.exe" "$root/"
x86_64-w64-mingw32-strip "$root/lorvane.exe" "$root/lorvane-console.exe"
if [ "$with_server" = 1 ]; then
  # Built once per machine; LV_APACHE_DIR names one built already.
  server=${LV_APACHE_DIR:-$(scripts/build-apache-windows.sh)}
  mkdir -p "$root/apache22/modules" "$root/apache22/htdocs" "$root/apache22/licenses"
  cp "$server"/bin/*.exe "$server"/bin/*.dll "$root/apache22/bin/"
  cp "$server"/modules/*.so "$root/apache22/modules/"
  x86_64-w64-mingw32-strip "$root"/apache22/bin/* "$root"/apache22/modules/*
  cp medium/windows/httpd.conf "$root/apache22/conf/httpd.conf"
  cp "$server/conf/mime.types" "$root/apache22/conf/mime.types"
  cp "$server"/licenses/* "$root/apache22/licenses/"
  sed -i 's/$/\r/' "$root/apache22/conf/httpd.conf" "$root"/apache22/licenses/*
fi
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
if [ "$with_server" = 1 ]; then
  sed -i 's/Apache (nicht enthalten)$/Apache 2.4 (enthalten)/' "$root/LIESMICH.txt"
  version=$(sed -n 's/^apache2 //p' "$server/SOURCES")
  cat >> "$root/LIESMICH.txt" <<TXT

Testausgabe mit Webserver
-------------------------

Diese Ausgabe enthält in apache22\ einen Apache httpd 2.4 für Windows
(64 Bit), gebaut aus den Quellen von Debian ($version) mit MinGW-w64,
mit seiner Konfiguration apache22\conf\httpd.conf und den Lizenzen in
apache22\licenses\. Er ist unter Wine erprobt, nicht unter einem echten
Windows. Nicht enthalten sind PHP (php5\php5apache2_2.dll, das Apache-
Modul von PHP für Windows, das sich als php5_module meldet, und
php5\php.nin) und der Browser; ohne das PHP-Modul startet der Webserver
nicht.
TXT
fi
# The edition's own files and LIESMICH.txt, over the defaults.
if [ -n "$edition" ] && [ -d "$edition/windows" ]; then
  cp -r "$edition/windows/." "$root/"
fi
# Windows line ends for Notepad (a file that has them already keeps them).
sed -i 's/\r*$/\r/' "$root/LIESMICH.txt"
rm -f "$zip_file"
(cd "$root" && zip -q -r -X "$zip_file" .)
echo "$zip_file"
