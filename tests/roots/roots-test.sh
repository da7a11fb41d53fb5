#!/bin/bash
# One case of the suite on other systems, for ctest:
#   roots-test.sh road SUITE USER REAL       the whole road as USER (root, lvuser)
#   roots-test.sh missing SUITE VARIANT LIB REAL   a root lacking LIB
#   roots-test.sh hostile SUITE USER REAL    the road with a user's environment
#                                            that would break the medium
#   roots-test.sh no-fonts SUITE USER REAL   the road on a machine without fonts:
#                                            the window's text is readable
#   roots-test.sh browser SUITE BROWSER USER REAL [readonly-home]
#                                            the road with the root's own
#                                            BROWSER, and nothing left
# REAL is the medium suites' directory (tests/medium/build-real-medium.sh):
# REAL/medium is the medium scripts/make-medium.sh built from this checkout.
# Exit status 77: the case cannot run here (not root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "needs root: namespaces, mounts, chroot"; exit 77; }
kind=${1:?} suite=${2:?}
# LV_ROOTS_KEEP=DIR keeps the launcher's output and the pictures there.
if [ -n "${LV_ROOTS_KEEP:-}" ]; then
    out=$LV_ROOTS_KEEP
    mkdir -p "$out"
else
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi
case $kind in
    road)
        user=${3:?} real=${4:?}
        root=$("$here/make-root.sh" "$suite" desktop)
        LV_SEARCH=$(cat "$real/search") LV_WORD=dpkg LV_PREPARE=no-font-cache \
        "$here/run-in-root.sh" --user "$user" --out "$out" --browser "$here/stand-in-browser.sh" \
            --prepare "$here/prepare.sh" --driver "$here/drive-road.sh" --timeout 240 "$root" "$real/medium"
        ;;
    missing)
        variant=${3:?} lib=${4:?} real=${5:?}
        root=$("$here/make-root.sh" "$suite" "$variant")
        # A root without the X libraries has no X server of its own.
        display=root dialog=0
        [ -x "$root/usr/bin/Xvfb" ] || display=host
        [ -x "$root/usr/bin/xmessage" ] && dialog=1
        LV_LIB=$lib LV_DIALOG=$dialog \
        "$here/run-in-root.sh" --user lvuser --out "$out" --display "$display" \
            --driver "$here/drive-missing.sh" --timeout 120 "$root" "$real/medium"
        ;;
    hostile | no-fonts)
        user=${3:?} real=${4:?}
        root=$("$here/make-root.sh" "$suite" desktop)
        extra=()
        if [ "$kind" = hostile ]; then
            for e in PHP_INI_SCAN_DIR=/opt/hostile/php.d PHPRC=/opt/hostile/phprc LD_LIBRARY_PATH=/opt/hostile/lib \
                LD_PRELOAD=/opt/hostile/lib/libQt6Core.so.6 QT_PLUGIN_PATH=/opt/hostile/plugins \
                QT_QPA_PLATFORM=wayland QT_STYLE_OVERRIDE=hostile; do
                extra+=(--env "$e")
            done
        fi
        LV_SEARCH=$(cat "$real/search") LV_WORD=dpkg LV_PREPARE=$kind \
        LV_HOSTILE=$([ "$kind" = hostile ] && echo 1 || echo 0) \
        LV_READ=$([ "$kind" = no-fonts ] && echo "Datenbanksuche starten" || :) \
        "$here/run-in-root.sh" --user "$user" --out "$out" --browser "$here/stand-in-browser.sh" \
            --prepare "$here/prepare.sh" "${extra[@]}" \
            --driver "$here/drive-road.sh" --timeout 240 "$root" "$real/medium"
        ;;
    browser)
        browser=${3:?} user=${4:?} real=${5:?}
        readonly_home=0
        [ "${6:-}" = readonly-home ] && readonly_home=1
        root=$("$here/make-browser-root.sh" "$suite" "$browser")
        LV_LOWER=$root LV_READONLY_HOME=$readonly_home \
        "$here/run-in-root.sh" --user "$user" --out "$out" --browser "$real/start-browser.sh" \
            --driver "$here/drive-browser.sh" --timeout 240 "$root" "$real/medium"
        ;;
    *) echo "usage: $0 road SUITE USER REAL | missing SUITE VARIANT LIB REAL | hostile|no-fonts SUITE USER REAL | browser SUITE BROWSER USER REAL" >&2; exit 2 ;;
esac
