# Telling the user, for the medium's shell scripts (autorun and
# browser/start-browser.sh), which read this file first. POSIX sh.
#
#   lv_dialog TITLE TEXT   shows TEXT in a dialog of the desktop's tools,
#                          trying them in turn until one shows it; status 0
#                          when one did
#   lv_end_dialog          ends a dialog still open (for a signal trap)
#
# A line of TEXT that holds a command to copy ("... : sudo apt install PKG")
# keeps the command on a line of its own, whatever the wrapping.

# The text wrapped at 72 columns, a command never broken: short enough
# that no tool wraps it again.
lv_wrap() {
    printf '%s\n' "$1" | awk '
        function wrap(s,    n, i, w, line) {
            n = split(s, w, " ")
            line = ""
            for (i = 1; i <= n; i++) {
                if (line != "" && length(line) + 1 + length(w[i]) > 72) {
                    print line
                    line = w[i]
                } else {
                    line = line == "" ? w[i] : line " " w[i]
                }
            }
            print line
        }
        {
            at = index($0, "sudo ")
            if (at > 0) {
                if (at > 1)
                    wrap(substr($0, 1, at - 1))
                print substr($0, at)
            } else {
                wrap($0)
            }
        }'
}

# zenity reads Pango markup.
lv_markup() {
    printf '%s' "$1" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g'
}

# Runs a dialog in the background and waits, so that a signal to the script
# reaches its trap at once and lv_end_dialog can end the dialog. Bounded: a
# dialog nobody answers goes after ten minutes.
lv_dialog_pid=
lv_run_dialog() {
    if [ -x /usr/bin/timeout ]; then
        /usr/bin/timeout 600 "$@" </dev/null >/dev/null 2>&1 &
    else
        "$@" </dev/null >/dev/null 2>&1 &
    fi
    lv_dialog_pid=$!
    lv_dialog_status=0
    wait "$lv_dialog_pid" || lv_dialog_status=$?
    lv_dialog_pid=
    return "$lv_dialog_status"
}

lv_end_dialog() {
    [ -z "$lv_dialog_pid" ] || kill -TERM "$lv_dialog_pid" 2>/dev/null
    lv_dialog_pid=
}

lv_dialog() {
    [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || return 1
    lv_title=$1
    lv_text=$2
    lv_wrapped=$(lv_wrap "$lv_text") || lv_wrapped=$lv_text
    [ -n "$lv_wrapped" ] || lv_wrapped=$lv_text
    # The text is UTF-8: the X tools read it so only in a UTF-8 locale, and
    # xmessage draws other than ASCII only in its international mode.
    lv_utf8=${LC_ALL:-${LC_CTYPE:-${LANG:-}}}
    case $lv_utf8 in
    *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
    *) lv_utf8=C.UTF-8 ;;
    esac
    for lv_tool in zenity kdialog gxmessage xmessage notify-send; do
        command -v "$lv_tool" >/dev/null 2>&1 || continue
        lv_since=$(date +%s 2>/dev/null) || lv_since=0
        case $lv_tool in
        zenity) lv_run_dialog zenity --error --title="$lv_title" --width=600 --text="$(lv_markup "$lv_wrapped")" ;;
        kdialog) lv_run_dialog kdialog --title "$lv_title" --error "$lv_wrapped" ;;
        gxmessage)
            lv_run_dialog env LC_ALL="$lv_utf8" gxmessage -center -title "$lv_title" -buttons OK:0 -default OK \
                "$lv_wrapped" ;;
        xmessage)
            lv_run_dialog env LC_ALL="$lv_utf8" xmessage -xrm '*international: true' -center \
                -title "$lv_title" -buttons OK:0 -default OK "$lv_wrapped" ;;
        notify-send) lv_run_dialog notify-send -u critical "$lv_title" "$lv_text" ;;
        esac
        lv_status=$?
        [ "$lv_status" -eq 0 ] && return 0
        # Closed another way than by its button, after a person saw it: a
        # tool that cannot show anything fails at once.
        lv_now=$(date +%s 2>/dev/null) || lv_now=0
        [ "$lv_status" -lt 124 ] && [ "$lv_since" -gt 0 ] && [ $((lv_now - lv_since)) -ge 3 ] && return 0
    done
    return 1
}
