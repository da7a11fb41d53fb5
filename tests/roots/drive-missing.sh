# A medium in a test root that lacks a library the host must give, driven
# from beside it by run-in-root.sh: the start says so in German, on standard
# error and, where the root has a dialog tool, on the display; it names the
# library, ends with a status other than 0 and starts nothing.
#   LV_LIB     the missing library (e.g. libEGL.so.1)
#   LV_DIALOG  1 where the root has a dialog tool that can show it
set -u
. "$LV_ROOTS_DIR/lib.sh" || exit 1
: "${LV_LIB:?}" "${LV_DIALOG:?}"
name='Lorvane Datenbanksuche'
title="^$name\$"

# Until the launcher ends and, where a dialog is due, one has been seen (it
# may keep the launcher waiting for the user, or stay after it): never the
# window, never a server. A dialog is looked at, then closed as a user would.
dialog= started= after=0
for _ in $(seq 1 300); do
    if launcher_ended; then
        [ -n "$dialog" ] || [ "$LV_DIALOG" != 1 ] && break
        # A dialog that stays after the start has ended comes at once.
        after=$((after + 1))
        [ "$after" -le 20 ] || break
    fi
    [ -n "$(visible_window "$title")" ] && fail "the launcher's window appeared"
    [ -n "$(root_processes_with apache22/bin/httpd)" ] && started=1
    if [ -z "$dialog" ]; then
        dialog=$(visible_window .)
        if [ -n "$dialog" ]; then
            [ "$(xdo getwindowname "$dialog")" = "$name" ] && fail "the launcher's window appeared"
            sleep 0.5
            screenshot dialog.png
            xdo windowkill "$dialog"
        fi
    fi
    sleep 0.1
done
launcher_ended || fail "the start did not end within 30 s"
[ -z "$started" ] || fail "a server was started"
[ "$(launcher_status)" != 0 ] || fail "the start ended with status 0"

err=$LV_OUT/stderr
grep -qF -- "$LV_LIB" "$err" || fail "standard error does not name $LV_LIB"
grep -qiE 'fehlt|nicht (gefunden|vorhanden|installiert)|installieren|Bibliothek' "$err" \
    || fail "standard error says nothing in German"
grep -qE 'error while loading shared libraries|cannot open shared object file|version .GLIBC' "$err" \
    && fail "standard error holds the loader's own English lines"
if [ "$LV_DIALOG" = 1 ]; then
    [ -n "$dialog" ] || fail "no dialog on the display"
fi

wait_until 10 no_root_processes || fail "processes were left"
port_free || fail "port 8081 is taken"
left=$(tmp_leftovers)
[ -z "$left" ] || fail "left in /tmp: $left"
echo "ok: German message naming $LV_LIB${dialog:+, shown on the display}, status $(launcher_status), nothing started"
