#!/bin/bash
# Debian's packages of the suite's two applications, fetched with apt-get
# download and unpacked with dpkg -x, each application with the packages it
# depends on for its own files (libraries and scripts, not PHP itself):
#   CACHE/dokuwiki/   dokuwiki and the PHP and JavaScript libraries it links
#   CACHE/adminer/    adminer
# Kept in /var/cache/lorvane/apps-<hash of this script> and unpacked again
# only when absent (built beside its place and moved in whole); prints the
# directory.
set -euo pipefail
self=$(readlink -f "$0")
cache_root=${LORVANE_CACHE:-/var/cache/lorvane}
cache=$cache_root/apps-$(sha256sum "$self" | cut -c1-12)
declare -A groups=(
    [dokuwiki]="dokuwiki libjs-jquery libjs-jquery-cookie libjs-jquery-ui libphp-simplepie php-geshi php-phpseclib php-random-compat"
    [adminer]="adminer"
)
if [ ! -d "$cache" ]; then
    mkdir -p "$cache_root"
    exec 9>"$cache_root/apps.lock"
    flock 9
    if [ ! -d "$cache" ]; then
        stage=$(mktemp -d "$cache_root/.apps.XXXXXX")
        trap 'rm -rf "$stage"' EXIT
        for group in "${!groups[@]}"; do
            mkdir -p "$stage/debs-$group" "$stage/$group"
            # shellcheck disable=SC2086
            (cd "$stage/debs-$group" && apt-get download ${groups[$group]} >/dev/null 2>&1) \
                || (apt-get update >/dev/null 2>&1 && cd "$stage/debs-$group" && apt-get download ${groups[$group]} >/dev/null) \
                || { echo "$0: apt-get download ${groups[$group]} failed" >&2; exit 1; }
            for deb in "$stage/debs-$group"/*.deb; do
                dpkg -x "$deb" "$stage/$group"
            done
            rm -rf "$stage/debs-$group"
        done
        chmod 0755 "$stage"
        mv "$stage" "$cache"
        trap - EXIT
    fi
fi
echo "$cache"
