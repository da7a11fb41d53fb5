#!/bin/bash
# Makes, or finds in this machine's cache, a minimal Debian root file system
# to run a medium on another system than the one it was built on:
# mmdebstrap --variant=minbase, an X server and dialog tool (packages.txt),
# the libraries medium/host-libs.txt expects of a desktop (host-packages.txt)
# and an ordinary user, lvuser (uid 1000).
#
# Usage: make-root.sh SUITE VARIANT...      prints each root's directory
#   SUITE    bullseye | bookworm | trixie
#   VARIANT  desktop  as above
#            no-egl   the same without libEGL (package libegl1 removed)
#            no-xcb   the same without libxcb (libxcb1 removed, and the X
#                     server and X utilities that cannot run without it)
#
# Roots are kept in /var/cache/lorvane/roots-HASH/SUITE-VARIANT (the parent
# from LORVANE_ROOTS_CACHE), HASH over this script and the package lists, so
# any change to them makes new roots. A root is built beside its place and
# moved there when complete; the variants are copies of the desktop root with
# packages removed. The Debian mirror is the one apt on this machine uses.
# Needs root (mmdebstrap's root mode, chroot; exit status 77 without);
# mmdebstrap comes from scripts/setup.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
me=$(basename "$0")
die() { echo "$me: $*" >&2; exit 1; }

[ $# -ge 2 ] || { echo "usage: $me SUITE desktop|no-egl|no-xcb..." >&2; exit 2; }
suite=$1
shift
case $suite in
    bullseye) column=2 ;;
    bookworm) column=3 ;;
    trixie) column=4 ;;
    *) die "unknown suite $suite (bullseye, bookworm, trixie)" ;;
esac
for variant in "$@"; do
    case $variant in
        desktop|no-egl|no-xcb) ;;
        *) die "unknown variant $variant (desktop, no-egl, no-xcb)" ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "$me: needs root (mmdebstrap --mode=root, chroot)" >&2; exit 77; }
command -v mmdebstrap >/dev/null || die "mmdebstrap is missing (scripts/setup.sh installs it)"

host_libs=$top/medium/host-libs.txt
lists=("$here/make-root.sh" "$here/packages.txt" "$here/host-packages.txt" "$host_libs")
hash=$(cat "${lists[@]}" | sha256sum | cut -c1-12)
cache=${LORVANE_ROOTS_CACHE:-/var/cache/lorvane}/roots-$hash
mkdir -p "$cache"
# Roots of other versions of these lists that nothing used for a week go.
touch "$cache/.used"
for old in "${cache%/*}"/roots-*/; do
    old=${old%/}
    [ "$old" = "$cache" ] && continue
    [ -n "$(find "$old/.used" -maxdepth 0 -mtime +7 2>/dev/null)" ] && rm -rf --one-file-system "$old"
done

# The lines of a list without comments and blanks.
entries() { sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$1"; }

# The package of a host-libs entry on this suite; empty when it needs none.
package_of() {
    local pkg
    pkg=$(entries "$here/host-packages.txt" | awk -v p="$1" -v c="$column" '$1 == p { print $c; exit }')
    [ -n "$pkg" ] || die "medium/host-libs.txt names $1, but tests/roots/host-packages.txt gives no package for it on $suite"
    [ "$pkg" = - ] || echo "$pkg"
}

# apt's own source of this machine's release: "URI KEYRING" of the first
# entry that serves the release the machine runs (deb822 files, then
# sources.list); the other releases are taken from the same archive.
apt_mirror() {
    local codename f
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v want="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && uri != "" && (want == "" || (" " suites " ") ~ (" " want " "))) {
                    print uri, (key == "" ? "-" : key); found = 1; exit
                }
                types = ""; uri = ""; suites = ""; key = ""
            }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            { line = $0; sub(/^[^:]*:[[:space:]]*/, "", line) }
            tolower($1) == "types:" { types = line }
            tolower($1) == "uris:" { split(line, u, " "); uri = u[1] }
            tolower($1) == "suites:" { suites = line }
            tolower($1) == "signed-by:" { key = line }
            END { if (!found) flush() }
        ' "$f" | head -n 1 | grep . && return 0
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v want="$codename" '
            $1 != "deb" { next }
            {
                key = "-"; i = 2
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
                        if ($i ~ /\]$/) { i++; break }
                    }
                }
                if (want == "" || $(i + 1) == want) { print $i, key; exit }
            }
        ' "$f" | head -n 1 | grep . && return 0
    done
    return 1
}

# Every file of the root's library directories that matches a pattern.
lib_files() {
    local root=$1 pattern=$2 d
    for d in lib lib64 usr/lib usr/lib64; do
        [ -d "$root/$d" ] && find -H "$root/$d" -maxdepth 2 -name "$pattern" \( -type f -o -type l \) 2>/dev/null
    done
    return 0
}

# Runs a command in the root with /dev and /proc, in a mount namespace of its
# own: nothing stays mounted, however the command ends.
in_root() {
    local root=$1
    shift
    unshare --mount --propagation private -- /bin/sh -ec '
        root=$1; shift
        mount --rbind /dev "$root/dev"
        mount -t proc proc "$root/proc"
        exec chroot "$root" "$@"
    ' in-root "$root" "$@"
}

build=
cleanup() {
    [ -n "$build" ] && [ -d "$build" ] && rm -rf --one-file-system "$build"
    return 0
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# One builder per suite at a time; a root another one just made is taken.
exec 9>"$cache/.lock-$suite"
flock -w 3600 9 || die "another make-root.sh held $cache/.lock-$suite for an hour"

make_desktop() {
    local target=$cache/$suite-desktop mirror keyring pkgs entry pkg start
    [ -d "$target" ] && return 0
    start=$(date +%s)
    read -r mirror keyring < <(apt_mirror) \
        || die "apt's configuration (/etc/apt/sources.list.d, sources.list) names no Debian archive"
    pkgs=()
    while IFS= read -r entry; do
        pkg=$(package_of "$entry")
        [ -n "$pkg" ] && pkgs+=("$pkg")
    done < <(entries "$host_libs" | tr -d '[:blank:]')
    while IFS= read -r pkg; do
        pkgs+=("$pkg")
    done < <(entries "$here/packages.txt" | tr -d '[:blank:]')
    local include
    include=$(printf '%s\n' "${pkgs[@]}" | sort -u | paste -sd, -)
    local args=(--mode=root --variant=minbase --components=main --include="$include"
                --customize-hook='chroot "$1" useradd --create-home --uid 1000 --user-group --shell /bin/sh lvuser'
                --customize-hook='rm -rf "$1"/usr/share/doc/* "$1"/usr/share/man/* "$1"/usr/share/info/*')
    [ "$keyring" != - ] && args+=(--keyring="$keyring")
    build=$(mktemp -d "$cache/.build-$suite-desktop.XXXXXX")
    echo "$me: building $suite-desktop from $mirror" >&2
    # Its own mount namespace: mmdebstrap's mounts in the root end with it.
    unshare --mount --propagation private -- \
        mmdebstrap --quiet "${args[@]}" "$suite" "$build" "$mirror" >&2 \
        || die "mmdebstrap could not make $suite-desktop"

    # What host-libs.txt promises must be there.
    while IFS= read -r entry; do
        pkg=$(package_of "$entry")
        [ -n "$pkg" ] || continue
        [ -n "$(lib_files "$build" "$entry")" ] \
            || die "$suite: package $pkg gives no $entry (tests/roots/host-packages.txt)"
    done < <(entries "$host_libs" | tr -d '[:blank:]')
    printf 'suite=%s\nvariant=desktop\n' "$suite" > "$build/etc/lorvane-root"
    mv -T "$build" "$target"
    build=
    echo "$me: $suite-desktop made in $(( $(date +%s) - start )) s" >&2
}

make_variant() {
    local target=$cache/$suite-$variant base=$cache/$suite-desktop lib start left
    local remove=()
    [ -d "$target" ] && return 0
    start=$(date +%s)
    case $variant in
        no-egl) lib=libEGL.so.1; remove=(libegl1) ;;
        no-xcb) lib=libxcb.so.1; remove=(libxcb1 xvfb x11-utils) ;;
    esac
    build=$(mktemp -d "$cache/.build-$suite-$variant.XXXXXX")
    cp -a --reflink=auto "$base/." "$build/"
    in_root "$build" dpkg --purge --force-depends "${remove[@]}" >/dev/null 2>&1 \
        || die "$suite-$variant: dpkg could not remove ${remove[*]}"
    left=$(lib_files "$build" "$lib*")
    [ -z "$left" ] || die "$suite-$variant still holds $left"
    printf 'suite=%s\nvariant=%s\n' "$suite" "$variant" > "$build/etc/lorvane-root"
    mv -T "$build" "$target"
    build=
    echo "$me: $suite-$variant made in $(( $(date +%s) - start )) s" >&2
}

make_desktop
for variant in "$@"; do
    [ "$variant" = desktop ] || make_variant
    echo "$cache/$suite-$variant"
done
