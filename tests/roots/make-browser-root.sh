#!/bin/bash
# Makes, or finds in this machine's cache, a test root with a real browser:
# the desktop root of make-root.sh with Debian's package of that browser
# installed (without its recommendations, as a small desktop has it, but
# for chromium's sandbox helper, which it needs in a chroot) and the
# system's font cache removed, as on a machine where nobody ran fc-cache.
#
# Usage: make-browser-root.sh SUITE BROWSER     prints the root's directory
#   SUITE    bullseye | bookworm | trixie
#   BROWSER  chromium | firefox-esr
#
# Kept beside the desktop root it was made from, as SUITE-BROWSER-HASH (HASH
# over this script), so it goes when that root goes. Built beside its place
# and moved there when complete. Needs root (exit status 77 without).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
me=$(basename "$0")
die() { echo "$me: $*" >&2; exit 1; }

[ $# -eq 2 ] || { echo "usage: $me SUITE chromium|firefox-esr" >&2; exit 2; }
suite=$1 browser=$2
case $browser in
    chromium | firefox-esr) ;;
    *) die "unknown browser $browser (chromium, firefox-esr)" ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "$me: needs root (chroot, apt-get)" >&2; exit 77; }

base=$("$here/make-root.sh" "$suite" desktop)
hash=$(sha256sum < "$here/make-browser-root.sh" | cut -c1-8)
target=${base%-desktop}-$browser-$hash
cache=${base%/*}

build=
cleanup() {
    [ -n "$build" ] && [ -d "$build" ] && rm -rf --one-file-system "$build"
    return 0
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

exec 9>"$cache/.lock-$suite-$browser"
flock -w 3600 9 || die "another $me held $cache/.lock-$suite-$browser for an hour"
if [ ! -d "$target" ]; then
    start=$(date +%s)
    build=$(mktemp -d "$cache/.build-$suite-$browser.XXXXXX")
    cp -a --reflink=auto "$base/." "$build/"
    pkgs=$browser
    [ "$browser" != chromium ] || pkgs="chromium chromium-sandbox"
    unshare --mount --propagation private -- /bin/sh -ec '
        root=$1 browser=$2
        mount --rbind /dev "$root/dev"
        mount -t proc proc "$root/proc"
        chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
            /bin/sh -ec "apt-get -qq update
                apt-get -qq -o Dpkg::Use-Pty=0 install --no-install-recommends -y $browser >/dev/null
                apt-get -qq clean
                rm -rf /var/lib/apt/lists/* /var/cache/fontconfig/*"
    ' in-root "$build" "$pkgs" >&2 || die "$suite: apt-get could not install $browser"
    [ -x "$build/usr/bin/$browser" ] || die "$suite: no /usr/bin/$browser after the install"
    for old in "$cache/$suite-$browser"-*; do
        [ -d "$old" ] && rm -rf --one-file-system "$old"
    done
    mv -T "$build" "$target"
    build=
    echo "$me: $suite-$browser made in $(( $(date +%s) - start )) s" >&2
fi
echo "$target"
