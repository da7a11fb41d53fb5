#!/bin/bash
# Checks an edition folder before a medium is built from it, and names every
# mistake with its file and line, in German (see medium/README.md).
#
# Usage: check-edition.sh DIR
#   Exit 0 when nothing is wrong; 1 when something is (one "FEHLER:" line
#   per mistake, "Hinweis:" for remarks); 2 on a usage error.
#
# Environment:
#   LORVANE_BUILD  build directory holding lv-logo-check (default: build/)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
me=$(basename "$0")
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "Aufruf: $me ORDNER" >&2
    echo "  prüft den Ordner einer Ausgabe (edition.ini, htdocs/, logo.png, apache.conf, ...)" >&2
    echo "  und nennt jeden Fehler mit Datei und Zeile." >&2
    exit 2
fi
if [ ! -d "$1" ]; then
    echo "$me: $1 ist kein Ordner." >&2
    exit 2
fi
command -v python3 >/dev/null || { echo "$me: python3 fehlt (Debian-Paket python3)." >&2; exit 2; }
exec python3 "$top/scripts/lib/edition.py" check "$1"
