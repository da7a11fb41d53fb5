#!/bin/sh
# Builds the demo's read-only database DATADIR/packages.sqlite from the Debian
# packages installed on this machine. Runs on the build machine only; the
# medium gets the database, not this script.
#
# Usage: sh build-data.sh DATADIR
#   PHP  the PHP command line program (default: php; needs pdo_sqlite)
#   DEMO_GERMAN, DEMO_GERMAN_CACHE  where the German descriptions come from
#        (see german-descriptions.sh); none to be had: English only.
set -eu

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: sh $0 DATADIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
php=${PHP:-php}
mkdir -p "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

: >"$work/german"
[ ! -f "$here/german-descriptions.sh" ] || for f in $(sh "$here/german-descriptions.sh"); do
    /usr/lib/apt/apt-helper cat-file "$f" >>"$work/german" 2>/dev/null && echo >>"$work/german" || true
done

# One record per package: a first line of tab-separated fields that ends with
# the one-line summary, then the long description, every line of which starts
# with a space (that is how dpkg keeps it).
LC_ALL=C.UTF-8 dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Architecture}\t${Version}\t${Section}\t${Priority}\t${Installed-Size}\t${Maintainer}\t${Homepage}\t${Depends}\t${Description}\n' |
    "$php" -d error_reporting=-1 -d display_errors=stderr "$here/build-data.php" "$1/packages.sqlite" "$work/german"
