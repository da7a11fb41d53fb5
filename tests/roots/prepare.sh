# Changes a test root for one run (run-in-root.sh --prepare), in the run's
# layer: LV_PREPARE names what.
#   hostile   a user's environment that would break the medium's programs
#             (roots-test.sh sets the variables): an ini directory and a
#             PHPRC whose files prepend text to every page, a library
#             directory with a false Qt, a plugin directory with a false
#             platform plugin
#   no-fonts  no fonts on the machine at all
#   no-font-cache  only what all three do: the machine without its font
#             cache, as many are
set -euo pipefail
: "${LV_ROOT:?}" "${LV_PREPARE:?}"
rm -rf "$LV_ROOT"/var/cache/fontconfig/*
case $LV_PREPARE in
    hostile)
        h=$LV_ROOT/opt/hostile
        mkdir -p "$h/php.d" "$h/phprc" "$h/lib" "$h/plugins/platforms"
        printf '<?php echo "HOSTILE-PREPEND"; ?>\n' > "$h/prepend.php"
        printf 'auto_prepend_file=/opt/hostile/prepend.php\n' > "$h/php.d/99-hostile.ini"
        printf 'auto_prepend_file=/opt/hostile/prepend.php\nsession.name=HOSTILE\nexpose_php=On\n' > "$h/phprc/php.ini"
        # A real library under Qt's name: the loader takes it, and nothing
        # of Qt is in it.
        z=$(find "$LV_ROOT/lib/x86_64-linux-gnu" "$LV_ROOT/usr/lib/x86_64-linux-gnu" -maxdepth 1 -name 'libz.so.1*' -type f | head -n 1)
        [ -n "$z" ] || { echo "prepare.sh: the root has no libz" >&2; exit 1; }
        cp "$z" "$h/lib/libQt6Core.so.6"
        cp "$z" "$h/plugins/platforms/libqxcb.so"
        chmod -R a+rX "$h"
        ;;
    no-fonts)
        rm -rf "$LV_ROOT"/usr/share/fonts/* "$LV_ROOT"/usr/local/share/fonts
        ;;
    no-font-cache) ;;
    *) echo "prepare.sh: unknown LV_PREPARE=$LV_PREPARE" >&2; exit 2 ;;
esac
