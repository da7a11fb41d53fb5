#!/bin/sh
# Opens the medium's start page in a browser of this machine and stays until
# that browser's last window has closed, so the launcher sees the real end.
#
#   /bin/sh browser/start-browser.sh URL      (from the medium's root)
#
# Run through /bin/sh: a FAT stick has no execute bits. POSIX sh only.
#
# - Debian's chromium, else firefox-esr (else firefox), found on PATH.
# - A throw-away profile of its own: never the user's running browser, which
#   would take the page and let this script end at once.
# - Waits (bounded) until the server answers, so the first page is the
#   application and not the browser's connection error.
# - Nothing stays on the medium: the script runs from a copy in memory and
#   from the root directory, so the medium can be unmounted after the launcher.
# - The profile goes when the browser ends, however it ends; a small reaper
#   removes it (and ends the browser) when this script itself is killed.

# Run from memory: sh keeps the file it reads open, and that would keep the
# medium busy for as long as the browser is open.
# The medium's way of telling the user (tell.sh) comes first in the copy.
if [ "${LV_BROWSER_FROM_MEMORY:-}" != 1 ]; then
    case $0 in */*) lv_dir=${0%/*} ;; *) lv_dir=. ;; esac
    lv_body=$(cat -- "$lv_dir/../tell.sh" 2>/dev/null; cat -- "$0") || exit 126
    cd / || exit 126
    LV_BROWSER_FROM_MEMORY=1 exec /bin/sh -c "$lv_body" "$0" "$@"
fi
unset LV_BROWSER_FROM_MEMORY lv_body lv_dir
cd / || exit 126
# Started by a launcher whose window shows our reason when we fail: no dialog
# of our own on top of it (which would also hold the launcher's page back
# until it is closed). Not passed on to the browser.
shows_reason=${LORVANE_SHOWS_REASON:-}
unset LORVANE_SHOWS_REASON

url=${1:-http://127.0.0.1:8081/}
tmp=${TMPDIR:-/tmp}

# Profiles of runs that were killed all at once (script, reaper and browser
# together) are ours to remove: our own, at least a minute old, and no
# running browser names them.
for old in "$tmp"/lorvane-browser.*; do
    if [ ! -d "$old" ] || [ ! -O "$old" ] || [ -L "$old" ]; then
        continue
    fi
    [ -n "$(find "$old" -maxdepth 0 -mmin +1 2>/dev/null)" ] || continue
    if ! grep -qsF -- "$old/" /proc/[0-9]*/cmdline 2>/dev/null; then
        rm -rf -- "$old"
    fi
done

say() {
    printf '%s\n' "start-browser: $*" >&2
}

# A missing browser is the user's business. The launcher's window shows what
# we say on standard error where it sets LORVANE_SHOWS_REASON; otherwise
# (its output sent to the null device, or started by hand) the message also
# goes where the launcher's own messages go, and into a dialog of the
# desktop's tools (tell.sh).
tell_user() {
    say "$1"
    [ "$shows_reason" != 1 ] || return 0
    if [ "$(readlink "/proc/$$/fd/2" 2>/dev/null)" = /dev/null ] && [ -w "/proc/$PPID/fd/2" ]; then
        printf '%s\n' "start-browser: $1" >"/proc/$PPID/fd/2" 2>/dev/null || :
    fi
    command -v lv_dialog >/dev/null 2>&1 && lv_dialog "Browser" "$1"
    return 0
}

browser=
for candidate in chromium firefox-esr firefox; do
    if command -v "$candidate" >/dev/null 2>&1; then
        browser=$candidate
        break
    fi
done
if [ -z "$browser" ]; then
    tell_user "Es ist kein Browser installiert. Bitte installieren Sie Chromium (Paket chromium) oder Firefox ESR (Paket firefox-esr) und starten Sie den Browser dann erneut."
    exit 127
fi

# Host and port of the start page (http://HOST:PORT/...), for the wait.
hostport=${url#*://}
hostport=${hostport%%/*}
host=${hostport%:*}
port=${hostport##*:}
[ "$port" != "$hostport" ] || port=80
case $port in '' | *[!0-9]*) port=80 ;; esac
[ -n "$host" ] || host=127.0.0.1

# Does anything accept a connection there? perl-base is part of every Debian
# system; curl and wget are tried where it is missing.
answers() {
    if command -v perl >/dev/null 2>&1; then
        perl -MIO::Socket::INET -e 'exit(IO::Socket::INET->new(PeerAddr => $ARGV[0], PeerPort => $ARGV[1], Proto => "tcp", Timeout => 1) ? 0 : 1)' "$host" "$port" 2>/dev/null
    elif command -v curl >/dev/null 2>&1; then
        curl -s -o /dev/null --noproxy '*' --connect-timeout 1 --max-time 2 "http://$host:$port/" 2>/dev/null
        # Any HTTP answer will do; only "no connection" (7) or a timeout (28) is none.
        case $? in 7 | 28) return 1 ;; esac
        return 0
    elif command -v wget >/dev/null 2>&1; then
        wget -q -O /dev/null --no-proxy -T 1 -t 1 "http://$host:$port/" 2>/dev/null
        case $? in 4) return 1 ;; esac
        return 0
    else
        return 0
    fi
}

# The launcher starts us right after the server's process: give the server
# about 15 s to listen. A server still silent then gets the browser anyway;
# a reload shows the page once it answers.
tries=0
until answers; do
    # A launcher closed meanwhile has stopped its server: no page to show.
    if [ -d /proc/self ] && [ ! -d "/proc/$PPID" ]; then
        say "Das Startprogramm ist beendet; der Browser wird nicht mehr gestartet."
        exit 0
    fi
    tries=$((tries + 1))
    if [ "$tries" -ge 30 ]; then
        say "Der Webserver antwortet nicht auf $host:$port; der Browser startet trotzdem."
        break
    fi
    sleep 0.5 2>/dev/null || sleep 1
done

# TMPDIR may name a directory that is gone or not ours to write: /tmp then.
work=$(mktemp -d "$tmp/lorvane-browser.XXXXXXXX" 2>/dev/null) ||
    work=$(mktemp -d /tmp/lorvane-browser.XXXXXXXX) || {
    say "Kein temporäres Verzeichnis für das Browserprofil."
    exit 1
}
profile=$work/profile
mkdir "$profile" || {
    rm -rf "$work"
    exit 1
}

# The reaper waits on a pipe that only this script holds open for writing:
# when the script ends, in any way, even by SIGKILL, the reaper reads its
# end, ends what is left of the browser and removes the profile.
alive=$work/alive
mkfifo "$alive" || {
    rm -rf "$work"
    exit 1
}
exec 9<>"$alive"
(
    trap '' INT TERM HUP
    exec 8<"$alive" 9>&-
    read -r _ <&8
    exec 8<&-
    # Whatever runs with this profile is our browser: its command line names it.
    stop_browser() {
        found=
        for d in /proc/[0-9]*; do
            [ "${d#/proc/}" = "$$" ] && continue
            if grep -qsF -- "$profile" "$d/cmdline" 2>/dev/null; then
                kill "-$1" "${d#/proc/}" 2>/dev/null && found=1
            fi
        done
        [ -n "$found" ]
    }
    if stop_browser TERM; then
        n=0
        while stop_browser 0 && [ "$n" -lt 50 ]; do
            sleep 0.1 2>/dev/null || sleep 1
            n=$((n + 1))
        done
        stop_browser KILL
    fi
    rm -rf "$work"
) </dev/null >/dev/null 2>&1 &

# The browser's own configuration, caches and data (crash reports, the
# desktop's settings cache, the graphics driver's shader cache) go with the
# profile, so nothing of the run stays in the user's home. What the browser
# only reads of the user's (download folder, look, fonts, input method) is
# linked in.
user_config=${XDG_CONFIG_HOME:-${HOME:-/nonexistent}/.config}
user_data=${XDG_DATA_HOME:-${HOME:-/nonexistent}/.local/share}
for d in config cache data state; do
    mkdir "$work/$d" || {
        rm -rf "$work"
        exit 1
    }
done
for f in user-dirs.dirs user-dirs.locale gtk-3.0 gtk-4.0 fontconfig ibus; do
    [ ! -e "$user_config/$f" ] || ln -s "$user_config/$f" "$work/config/$f" 2>/dev/null || :
done
[ ! -e "$user_data/fonts" ] || ln -s "$user_data/fonts" "$work/data/fonts" 2>/dev/null || :
XDG_CONFIG_HOME=$work/config
XDG_CACHE_HOME=$work/cache
XDG_DATA_HOME=$work/data
XDG_STATE_HOME=$work/state
# Chromium keeps its crash reports below this one, whatever the profile.
CHROME_CONFIG_HOME=$work/config
MESA_SHADER_CACHE_DIR=$work/cache/mesa
MESA_GLSL_CACHE_DIR=$work/cache/mesa
export XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME CHROME_CONFIG_HOME \
    MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR

case $browser in
chromium)
    set -- --user-data-dir="$profile" \
        --no-first-run --no-default-browser-check --disable-default-apps \
        --disable-background-networking --disable-component-update --disable-sync \
        --disable-breakpad --disable-background-mode --disable-session-crashed-bubble \
        --disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions \
        --password-store=basic --noerrdialogs --disk-cache-size=33554432 \
        --lang=de --accept-lang=de-DE,de \
        --app="$url"
    # Chromium refuses to run as root inside its sandbox; without the test
    # mode it then puts an English warning bar over every page.
    [ "$(id -u)" -ne 0 ] || set -- --no-sandbox --test-type "$@"
    ;;
*)
    # A fresh profile would greet the user first; this one goes straight
    # to the page.
    cat >"$profile/user.js" <<'PREFS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.enabled", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("intl.accept_languages", "de-DE, de");
user_pref("browser.translations.enable", false);
user_pref("browser.translations.automaticallyPopup", false);
PREFS
    set -- --new-instance --no-remote --profile "$profile" "$url"
    ;;
esac

# A signal to us ends the browser and takes the profile with it.
bpid=
finish() {
    [ -z "$bpid" ] || kill -TERM "$bpid" 2>/dev/null
    [ -z "$bpid" ] || wait "$bpid" 2>/dev/null
    rm -rf "$work"
    exit "$1"
}
trap 'finish 129' HUP
trap 'finish 130' INT
trap 'finish 143' TERM

# The browser's chatter goes nowhere; our error stream carries only this
# script's own lines, which the launcher shows when no browser came.
"$browser" "$@" 9>&- </dev/null >/dev/null 2>&1 &
bpid=$!
status=0
wait "$bpid" || status=$?
bpid=
rm -rf "$work"
if [ "$status" -gt 128 ]; then
    say "Der Browser $browser wurde durch das Signal $((status - 128)) beendet."
elif [ "$status" -ne 0 ]; then
    say "Der Browser $browser hat sich mit dem Fehlerstatus $status beendet."
fi
exit "$status"
