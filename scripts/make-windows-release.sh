#!/bin/bash
# Packs the Windows edition's launcher into a zip laid out as the shipped
# catalogue expects the medium: the programs at the root, beside the places
# of the portable Apache + PHP and the browser, which are not included.
# With --with-server, a trial edition that runs as it is but for the
# browser: the Apache httpd 2.4 for Windows of scripts/build-apache-windows.sh
# in apache22\, the PHP for Windows of scripts/build-php-windows.sh in php5\
# (the module, php.exe beside it, the Windows php.ini template) and the demo
# application with its data in apache22\htdocs and apache22\data.
#   make-windows-release.sh [--edition DIR] [--with-server] [ZIP]
#     ZIP      default build-windows/lorvane-windows.zip
#     --edition DIR  an edition folder: its windows/ part (folders and
#              LIESMICH.txt) goes into the zip over the defaults; with
#              --with-server also its application (htdocs/, build-data.sh)
#              and its PHP settings, checked as for the Linux medium
#   LV_APACHE_DIR   with --with-server: a server built already
#   LV_PHP_DIR      with --with-server: a PHP built already (for that server)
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

  php=${LV_PHP_DIR:-$(LV_APACHE_DIR=$server scripts/build-php-windows.sh)}
  mkdir -p "$root/php5/licenses"
  cp "$php/php5apache2_2.dll" "$php/php8ts.dll" "$php/php.exe" "$root/php5/"
  x86_64-w64-mingw32-strip "$root"/php5/*.dll "$root/php5/php.exe"
  if [ -n "$edition" ]; then
    # Checked as for Linux, then rendered from the Windows template.
    LV_PHP_WINDOWS_MODULES=$php/MODULES python3 scripts/lib/edition.py windows "$edition" "$stage/edition" >&2 \
      || { echo "make-windows-release: die Ausgabe $edition hat Fehler (siehe oben)" >&2; exit 1; }
    cp "$stage/edition/php.nin" "$root/php5/php.nin"
  else
    cp medium/windows/php.nin "$root/php5/php.nin"
  fi
  cp "$php/EXTENSIONS" "$root/php5/EXTENSIONS.txt"
  cp "$php"/licenses/* "$root/php5/licenses/"
  sed -i 's/\r*$/\r/' "$root/php5/php.nin" "$root/php5/EXTENSIONS.txt" "$root"/php5/licenses/*

  # The application (the edition's or the demo); its data is built here,
  # as for the Linux medium.
  app=medium/demo-app
  [ -z "$edition" ] || [ ! -d "$edition/htdocs" ] || app=$edition
  cp -rL "$app/htdocs/." "$root/apache22/htdocs/"
  mkdir -p "$root/apache22/data"
  [ ! -f "$app/build-data.sh" ] || sh "$app/build-data.sh" "$root/apache22/data" >&2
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
  sed -i 's/Apache (nicht enthalten)$/Apache 2.4 (enthalten)/; s/PHP-Modul (nicht enthalten)$/PHP 8.2 (enthalten)/' \
    "$root/LIESMICH.txt"
  version=$(sed -n 's/^apache2 //p' "$server/SOURCES")
  php_version=$(sed -n 's/^php8.2 //p' "$php/SOURCES")
  cat >> "$root/LIESMICH.txt" <<TXT

Testausgabe mit Webserver
-------------------------

Diese Ausgabe enthält in apache22\ einen Apache httpd 2.4 für Windows
(64 Bit), gebaut aus den Quellen von Debian ($version) mit MinGW-w64,
mit seiner Konfiguration apache22\conf\httpd.conf und den Lizenzen in
apache22\licenses\, und in php5\ PHP 8.2 für Windows (thread-sicher),
ebenso gebaut aus den Quellen von Debian ($php_version):

  php5\php5apache2_2.dll   das Apache-Modul (meldet sich als php5_module)
  php5\php8ts.dll          PHP selbst, mit allen Erweiterungen
  php5\php.exe             PHP auf der Kommandozeile, für eigene Skripte
  php5\php.nin             die Vorlage für php.ini
  php5\EXTENSIONS.txt      welche Erweiterungen es gibt und welche nicht
  php5\licenses\           die Lizenzen

Dazu die Demo-Anwendung in apache22\htdocs\ mit ihren Daten in
apache22\data\. Alles ist unter Wine erprobt, nicht unter einem echten
Windows. Nicht enthalten ist der Browser.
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
