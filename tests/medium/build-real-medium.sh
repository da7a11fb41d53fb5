#!/bin/bash
# Builds the real medium the medium suites share, once per test run, in OUT:
#   OUT/medium      scripts/make-medium.sh's medium, with the suite's stand-in
#                   browser and a probe page that shows what PHP loaded
#   OUT/medium.iso  its ISO image
#   OUT/fat.img     a FAT image holding the medium (mkfs.vfat, mcopy)
#   OUT/fat-copy    the medium as read back from the FAT image: names as FAT
#                   keeps them, no links, no execute bits
#   OUT/start-browser.sh  the medium's real browser start script
#   OUT/search      the search the stand-in browser makes, relative to the
#                   start page
# The application is medium/demo-app when it is there, else a small stand-in.
set -euo pipefail
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
mkdir -p "$out/app"

if [ -d "$top/medium/demo-app/htdocs" ]; then
    cp -r "$top/medium/demo-app/." "$out/app/"
    echo "?q=dpkg" > "$out/search"
else
    cp -r "$top/tests/fixtures/medium/app/." "$out/app/"
    echo "index.php?q=dpkg" > "$out/search"
fi
cp "$top/tests/fixtures/medium/lv-probe.php" "$out/app/htdocs/lv-probe.php"

"$top/scripts/make-medium.sh" --iso "$out/medium.iso" "$out/medium" "$out/app" >/dev/null
cp "$out/medium/browser/start-browser.sh" "$out/start-browser.sh"
cp "$top/tests/medium/stand-in-browser.sh" "$out/medium/browser/start-browser.sh"
chmod 0644 "$out/medium/browser/start-browser.sh"

size=$(du -sm "$out/medium" | cut -f1)
truncate -s "$((size * 3 / 2 + 32))M" "$out/fat.img"
mkfs.vfat -n LORVANE "$out/fat.img" >/dev/null
mcopy -s -Q -i "$out/fat.img" "$out/medium"/* ::/
mkdir "$out/fat-copy"
mcopy -s -n -Q -i "$out/fat.img" '::/*' "$out/fat-copy/"
