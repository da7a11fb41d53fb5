#!/bin/sh
# Writes text/gpl: the GPL v2 text with CR LF line ends, as the about
# dialog shows it verbatim on every platform.
set -eu

src=${1:-/usr/share/common-licenses/GPL-2}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/text/gpl"

# The dialog reads the file as plain ASCII; refuse anything else.
if LC_ALL=C grep -q '[^ -~	]' "$src"; then
    echo "make-gpl: $src contains bytes outside printable ASCII" >&2
    exit 1
fi

mkdir -p "$top/text"
# Strip any CR first so a source that already has CR LF is not doubled;
# awk also terminates a last line that lacks a newline.
tr -d '\r' < "$src" | LC_ALL=C awk '{ printf "%s\r\n", $0 }' > "$out.tmp"
mv "$out.tmp" "$out"
