#!/bin/bash
# Writes a new edition folder from the demo: edition.ini with every setting
# and what it does, the demo's application, its logo and an apache.conf to
# fill in. Then: edit, scripts/check-edition.sh DIR, scripts/make-medium.sh
# --edition DIR DEST.
#
# Usage: new-edition.sh DIR   (DIR must be new or empty)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
me=$(basename "$0")
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "Aufruf: $me ORDNER" >&2
    echo "  legt in ORDNER eine neue Ausgabe an, mit allen Einstellungen der Demo." >&2
    exit 2
fi
command -v python3 >/dev/null || { echo "$me: python3 fehlt (Debian-Paket python3)." >&2; exit 2; }
exec python3 "$top/scripts/lib/edition.py" new "$1"
