#!/bin/sh
# Prints the paths of apt's Translation-de files (Debian's German package
# descriptions, in any compression apt reads) for the demo's build, blank
# separated; prints nothing when none can be had. Runs on the build machine.
#
#   DEMO_GERMAN        the files to take (blank-separated paths), or "none"
#   DEMO_GERMAN_CACHE  where fetched ones are kept (default
#                      /var/cache/lorvane/translation-de, else one below
#                      ~/.cache); fetched again after a week
#
# Default: the system's own where its apt keeps German descriptions, else
# those fetched into the cache.
set -u

# apt's German descriptions, fetched with the system's sources into a list
# directory of our own: nothing of the system's apt set-up changes, and
# apt checks what it fetches against the signed release files.
fetch_german() {
    lists=$1/lists
    mkdir -p "$lists/partial" "$1/cache" 2>/dev/null || return 1
    timeout 120 apt-get -qq -o Dir::State::Lists="$lists" -o Dir::Cache="$1/cache" \
        -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o Acquire::Languages=de \
        -o Acquire::IndexTargets::deb::Packages::DefaultEnabled=false update >/dev/null 2>&1 || return 1
    # apt-get update also ends well when it could fetch nothing.
    set -- "$lists"/*_i18n_Translation-de*
    [ -e "$1" ] || return 1
    touch "${lists%/lists}/fetched"
}
german_files() {
    if [ -n "${DEMO_GERMAN:-}" ]; then
        [ "$DEMO_GERMAN" = none ] || echo "$DEMO_GERMAN"
        return 0
    fi
    set -- /var/lib/apt/lists/*_i18n_Translation-de*
    if [ -e "$1" ]; then
        echo "$@"
        return 0
    fi
    [ -x /usr/lib/apt/apt-helper ] && command -v apt-get >/dev/null || return 0
    cache=${DEMO_GERMAN_CACHE:-/var/cache/lorvane/translation-de}
    if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
        cache=${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/lorvane/translation-de
    fi
    if [ -z "$(find "$cache" -maxdepth 1 -name fetched -mtime -7 2>/dev/null)" ]; then
        fetch_german "$cache" || true
    fi
    set -- "$cache"/lists/*_i18n_Translation-de*
    [ ! -e "$1" ] || echo "$@"
}
german_files
