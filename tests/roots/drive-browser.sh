# The road with the root's own browser (tests/roots/make-browser-root.sh),
# driven from beside it by run-in-root.sh: the window, start, the
# application's page in the browser, the browser closed, the launcher
# closed, and then the whole file system of the root compared with what it
# was: the run's layer over the root (run-in-root.sh mounts the root as the
# lower layer of an overlay) may hold nothing but what the session itself
# owns, and the root's /dev/shm nothing at all.
#   LV_LOWER    the root as it was (the overlay's lower layer)
#   LV_READONLY_HOME=1  the user's home read-only from the start on
set -u
. "$LV_ROOTS_DIR/lib.sh" || exit 1
: "${LV_LOWER:?}"
upper=${LV_ROOT%/*}/upper
[ -d "$upper" ] || fail "no overlay layer beside $LV_ROOT"
title='^Lorvane Datenbanksuche$'

have_window() { win=$(visible_window "$title"); [ -n "$win" ] || launcher_ended; }
wait_until 60 have_window
[ -n "$win" ] || { launcher_ended && fail "the launcher ended with status $(launcher_status) before a window"; }
[ -n "$win" ] || fail "no window within 60 s"

if [ "${LV_READONLY_HOME:-}" = 1 ]; then
    home=$(awk -F: -v u="$LV_USER" '$1 == u { print $6 }' "$LV_ROOT/etc/passwd")
    [ -n "$home" ] && chmod 0555 "$LV_ROOT$home" || fail "could not make the home read-only"
fi
xdo windowfocus --sync "$win" key space || fail "xdotool could not press start"
browser_runs() { [ -n "$(root_processes_with lorvane-browser.)" ]; }
wait_until 60 browser_runs || fail "no browser with a profile of the run within 60 s"
# The application's page (its title) in a window of the browser's.
page_window() {
    page=$(xdo search --onlyvisible --name '^Datenbanksuche' | head -n 1)
    [ -n "$page" ]
}
wait_until 90 page_window || { screenshot no-page.png; fail "the browser showed no page of the application"; }
screenshot page.png

# The browser closed as a user closes it, then the launcher.
xdo windowfocus --sync "$page" key ctrl+w || fail "xdotool could not close the browser's window"
browser_gone() { ! browser_runs; }
wait_until 30 browser_gone || fail "the browser was still running 30 s after its window closed"
xdo windowfocus --sync "$win" key Escape || fail "xdotool could not close the window"
wait_until 30 launcher_ended || fail "the launcher did not end within 30 s of the close"
[ "$(launcher_status)" = 0 ] || fail "the launcher ended with status $(launcher_status)"
wait_until 15 no_root_processes || fail "processes were left"

# What the session itself owns: the runtime directory, the X server's
# sockets, lock and (it runs as root) Mesa's shader cache, the medium's
# mount point and the suite's own folder.
session_owned() {
    case $1 in
    run | run/user | "run/user/$LV_UID" | run/lv-browser | run/lv-browser/* | media | media/lvuser | \
        media/lvuser/LORVANE | tmp/.X11-unix | tmp/.X11-unix/* | tmp/.X*-lock | \
        root/.cache/mesa_shader_cache | root/.cache/mesa_shader_cache/*) return 0 ;;
    esac
    return 1
}
# Left by the launcher's own fonts, not by the browser: each path pattern
# stands for a fault the launcher is to lose. Drop a line when it no longer
# matches anything.
left=
while IFS= read -r entry; do
    path=${entry#* }
    kind=${entry%% *}
    # A folder of the root's that only changed (a file made in it and gone
    # again) is no leftover; a new one is.
    [ "$kind" = d ] && [ -d "$LV_LOWER/$path" ] && continue
    session_owned "$path" && continue
    # A parent of a leftover counts with the leftover.
    [ "$kind" = d ] && [ -n "$(find "$upper/$path" -mindepth 1 -maxdepth 1 2>/dev/null | head -n 1)" ] && continue
    # A character device 0:0 is a file of the root that the run removed.
    [ "$kind" = c ] && entry="removed $path"
    left="$left
$entry"
done < <(cd "$upper" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort)
shm=$(find "$LV_ROOT/dev/shm" -mindepth 1 -printf '%P ' 2>/dev/null)
[ -z "$shm" ] || left="$left
/dev/shm: $shm"
[ -z "$left" ] || fail "the run changed the root:$left"
echo "ok: window, start, the page in the browser, its close, the close, nothing of the run left"
