#!/bin/bash
# Builds the medium of the suite's edition folder (tests/fixtures/edition)
# once per test run, in OUT:
#   OUT/edition     a copy of the folder, as an edition maker keeps it
#   OUT/check.out   what check-edition.sh said about it
#   OUT/build.err   what make-medium.sh said while building (as an
#                   ordinary user with Debian's PATH, when run as root)
#   OUT/medium      make-medium.sh --edition's medium, with the suite's
#                   stand-in browser in place of the real one
#   OUT/medium.iso  its image, written again by make-medium.sh --from
#   OUT/tree.before, OUT/tree.after  checksums of the project's own edition
#                   inputs around the build: an edition leaves them as they are
set -euo pipefail
[ $# -eq 1 ] && [ -n "$1" ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
cp -r "$top/tests/fixtures/edition" "$out/edition"
inputs=(medium/lorvane_de.ts text/lorvane_de.ts medium/php.nin medium/httpd.conf images/logo.png)
(cd "$top" && sha256sum "${inputs[@]}") > "$out/tree.before"

# An edition maker builds as an ordinary user, with Debian's PATH for one
# (no sbin): run as root, the suite builds so too.
as_maker=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$out"
    as_maker=(setpriv --reuid=65534 --regid=65534 --clear-groups --
              env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games HOME="$out"
              LORVANE_BUILD="${LORVANE_BUILD:-$top/build}")
fi
"${as_maker[@]}" "$top/scripts/check-edition.sh" "$out/edition" > "$out/check.out"
"${as_maker[@]}" "$top/scripts/make-medium.sh" --edition "$out/edition" "$out/medium" >/dev/null 2>"$out/build.err" \
    || { cat "$out/build.err" >&2; exit 1; }
"${as_maker[@]}" "$top/scripts/make-medium.sh" --iso "$out/medium.iso" --from "$out/medium" >/dev/null
(cd "$top" && sha256sum "${inputs[@]}") > "$out/tree.after"
cp "$top/tests/medium/stand-in-browser.sh" "$out/medium/browser/start-browser.sh"
chmod 0644 "$out/medium/browser/start-browser.sh"
