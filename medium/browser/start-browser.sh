#!/bin/sh
# Opens the medium's start page in a browser of this machine and stays until
# that browser's last window has closed, so the launcher sees the real end.
#
#   /bin/sh browser/start-browser.sh URL      (from the medium's root)
#
# Run through /bin/sh: a FAT stick has no execute bits. POSIX sh only.
#
# - The user's default browser where it is one we know, else chromium,
#   Chrome, Brave, Edge, firefox-esr or firefox: native, snap or flatpak.
# - A throw-away profile of its own, where the browser's sandbox can reach
#   it: never the user's running browser, which would take the page and let
#   this script end at once.
# - Waits (bounded) until the server answers, so the first page is the
#   application and not the browser's connection error.
# - Nothing stays on the medium: the script runs from a copy in memory and
#   from the root directory, so the medium can be unmounted after the launcher.
# - The profile goes when the browser ends, however it ends, with what the
#   run made beside it; a small reaper does that (and ends the browser) when
#   this script itself is killed.
# - A browser that fails: its first error lines on our error stream.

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
sweep_profiles() {
    for old in "$1"/lorvane-browser.*; do
        if [ ! -d "$old" ] || [ ! -O "$old" ] || [ -L "$old" ]; then
            continue
        fi
        [ -n "$(find "$old" -maxdepth 0 -mmin +1 2>/dev/null)" ] || continue
        if ! grep -qsF -- "$old/" /proc/[0-9]*/cmdline 2>/dev/null; then
            rm -rf -- "$old"
        fi
    done
}
sweep_profiles "$tmp"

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

home=${HOME:-/nonexistent}
runtime=${XDG_RUNTIME_DIR:-}
nl='
'

# The browser: the user's default where it is one we know, else the first
# of the list. Each is a native package, or a snap (its command in a
# .../snap/bin directory, or a distribution's stub that hands over to one),
# or a flatpak. Sets browser (its name for messages), kind (native, snap,
# flatpak), family (chromium, firefox), cmd (the command or the flatpak's
# id) and place (the sandbox's own folder in the home).
browser='' kind='' family='' cmd='' place='' rundir=''

family_of() {
    case $1 in
    *firefox* | *mozilla*) echo firefox ;;
    *) echo chromium ;;
    esac
}

use_snap() {
    kind=snap cmd=$1 family=$2
    name=${1##*/}
    browser="$name (Snap)"
    place=$home/snap/$name
    [ -z "$runtime" ] || rundir=$runtime/snap.$name
}

# A snap's command as the snap package installs it: in /snap/bin or in a
# directory of that name on PATH.
find_snap() {
    lv_ifs=$IFS
    IFS=:
    for d in $PATH /snap/bin; do
        case $d in */snap/bin) ;; *) continue ;; esac
        if [ -x "$d/$1" ]; then
            IFS=$lv_ifs
            use_snap "$d/$1" "$2"
            return 0
        fi
    done
    IFS=$lv_ifs
    return 1
}

find_native() {
    p=$(command -v "$1" 2>/dev/null) || return 1
    case $p in /*) ;; *) return 1 ;; esac
    case $p in
    */snap/bin/*)
        use_snap "$p" "$2"
        return 0
        ;;
    esac
    real=$(readlink -f "$p" 2>/dev/null) || real=$p
    case $real in
    */bin/snap)
        use_snap "$p" "$2"
        return 0
        ;;
    esac
    # Some distributions keep a small script under the old name that runs
    # the snap (or only says how to install it).
    if [ "$(head -c 2 "$real" 2>/dev/null)" = '#!' ]; then
        target=$(head -c 8192 "$real" 2>/dev/null | grep -o '/snap/bin/[A-Za-z0-9._-]*' | head -n 1)
        if [ -n "$target" ]; then
            [ -x "$target" ] || return 1
            use_snap "$target" "$2"
            return 0
        fi
    fi
    kind=native cmd=$p family=$2 browser=$1
}

find_flatpak() {
    command -v flatpak >/dev/null 2>&1 || return 1
    bounded 10 flatpak info "$1" >/dev/null 2>&1 || return 1
    kind=flatpak cmd=$1 family=$(family_of "$1") browser="$1 (Flatpak)"
    place=$home/.var/app/$1
    [ -z "$runtime" ] || rundir=$runtime/app/$1
}

# A command that may hang (a desktop's helper) gets a bound in time.
bounded() {
    lv_limit=$1
    shift
    if command -v timeout >/dev/null 2>&1; then
        timeout -k 2 "$lv_limit" "$@"
    else
        "$@"
    fi
}

find_by_desktop_id() {
    id=${1%.desktop}
    case $id in
    chromium | chromium-browser) find_native chromium "$2" || find_native chromium-browser "$2" ;;
    google-chrome) find_native google-chrome-stable "$2" || find_native google-chrome "$2" ;;
    brave-browser) find_native brave-browser "$2" ;;
    microsoft-edge) find_native microsoft-edge-stable "$2" || find_native microsoft-edge "$2" ;;
    firefox-esr | firefox) find_native "$id" "$2" ;;
    chromium_chromium | firefox_firefox | brave_brave) find_snap "${id%%_*}" "$2" ;;
    org.chromium.Chromium | com.google.Chrome | com.brave.Browser | com.microsoft.Edge | org.mozilla.firefox)
        find_flatpak "$id"
        ;;
    *) return 1 ;;
    esac
}

if command -v xdg-settings >/dev/null 2>&1; then
    default=$(bounded 5 xdg-settings get default-web-browser 2>/dev/null | head -n 1)
    [ -z "$default" ] || find_by_desktop_id "$default" "$(family_of "$default")" || :
fi
if [ -z "$kind" ]; then
    for candidate in chromium chromium-browser google-chrome-stable google-chrome brave-browser \
        microsoft-edge-stable microsoft-edge firefox-esr firefox; do
        find_native "$candidate" "$(family_of "$candidate")" && break
    done
fi
if [ -z "$kind" ]; then
    for candidate in chromium firefox brave; do
        find_snap "$candidate" "$(family_of "$candidate")" && break
    done
fi
if [ -z "$kind" ]; then
    for candidate in org.chromium.Chromium com.google.Chrome com.brave.Browser com.microsoft.Edge \
        org.mozilla.firefox; do
        find_flatpak "$candidate" && break
    done
fi
if [ -z "$kind" ]; then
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

# What the browser may leave in the home or the runtime directory although
# its profile is elsewhere, deepest first: "tree" goes whole, "empty" only
# when nothing is in it. Only what was not there before this run is
# touched.
user_config=${XDG_CONFIG_HOME:-$home/.config}
user_data=${XDG_DATA_HOME:-$home/.local/share}
downloads=$home/Downloads
if [ -r "$user_config/user-dirs.dirs" ]; then
    d=$(sed -n 's/^XDG_DOWNLOAD_DIR="\(.*\)"$/\1/p' "$user_config/user-dirs.dirs" | head -n 1)
    # shellcheck disable=SC2016 # the file's own words
    case $d in
    '$HOME/'?*) downloads=$home/${d#\$HOME/} ;;
    /?*) downloads=$d ;;
    esac
fi
guarded="tree $home/.mozilla/firefox/Crash Reports
tree $home/.mozilla/firefox/Pending Pings
empty $home/.mozilla/extensions
empty $home/.mozilla/firefox
empty $home/.mozilla
empty $downloads"
[ -z "$runtime" ] || guarded="$guarded
tree $runtime/dconf/user
empty $runtime/dconf"
absent=
while IFS= read -r g; do
    [ -e "${g#* }" ] || [ -L "${g#* }" ] || absent="$absent$g$nl"
done <<EOF
$guarded
EOF

# Chromium's shared memory files: one it had no time to remove stays in
# /dev/shm. Those that are new, ours and in no process's use go after the
# run.
shm_files() {
    for f in /dev/shm/.org.chromium.* /dev/shm/.com.google.Chrome.* /dev/shm/.com.brave.* \
        /dev/shm/.com.microsoft.Edge.*; do
        [ -f "$f" ] && [ -O "$f" ] && printf '%s\n' "$f"
    done | LC_ALL=C sort
}
shm_before=
[ "$family" != chromium ] || shm_before=$(shm_files)
forget_shm() {
    [ "$family" = chromium ] || return 0
    shm_files | while IFS= read -r f; do
        case "$nl$shm_before$nl" in *"$nl$f$nl"*) continue ;; esac
        grep -qsF -- "$f" /proc/[0-9]*/maps 2>/dev/null && continue
        [ -z "$(find /proc/[0-9]*/fd -lname "$f" 2>/dev/null | head -n 1)" ] || continue
        rm -f -- "$f"
    done
}

# Fontconfig (of Debian 11) marks each font folder it makes a cache for
# with a .uuid file where it may write there: as root, in the system's.
uuid_dirs="/usr/share/fonts /usr/local/share/fonts /usr/lib/firefox-esr/fonts /usr/lib/firefox/fonts"
uuids() {
    for d in $uuid_dirs; do
        [ ! -d "$d" ] || find "$d" -name .uuid -type f 2>/dev/null
    done | LC_ALL=C sort
}
uuid_before=
[ "$(id -u)" -ne 0 ] || uuid_before=$(uuids)
forget_uuids() {
    [ "$(id -u)" -eq 0 ] || return 0
    uuids | while IFS= read -r f; do
        case "$nl$uuid_before$nl" in *"$nl$f$nl"*) continue ;; esac
        rm -f -- "$f"
    done
}

# Whether another run of this sandboxed browser is under way (the user's
# own): then what appears in its folder may be that one's.
sandbox_busy() {
    case $kind in
    snap) grep -qsF -- "/snap.${cmd##*/}." /proc/[0-9]*/cgroup 2>/dev/null ;;
    flatpak) grep -qsx -- "name=$cmd" /proc/[0-9]*/root/.flatpak-info 2>/dev/null ;;
    *) return 1 ;;
    esac
}

# Every path below a folder, but for the profiles of runs (this one's too)
# and names that would break the lines.
listing() {
    find "$1" \( -name "*$nl*" -o -name 'lorvane-browser.*' \) -prune -o -print 2>/dev/null | LC_ALL=C sort
}

# The profile lies where the browser can reach it: a sandbox has a /tmp of
# its own and may write only its folder of the home.
places=
for d in "$place" "$rundir"; do
    [ -n "$d" ] || continue
    if [ -e "$d" ]; then
        places="$places${places:+$nl}old $d"
    else
        # The topmost folder this run makes goes whole.
        top=$d
        while [ ! -e "${top%/*}" ] && [ "${top%/*}" != "$home" ] && [ "${top%/*}" != "$runtime" ] &&
            [ -n "${top%/*}" ]; do
            top=${top%/*}
        done
        places="$places${places:+$nl}new $top"
    fi
done
busy_before=
[ "$kind" = native ] || ! sandbox_busy || busy_before=1
case $kind in
native) base=$tmp ;;
snap) base=$place/common ;;
flatpak) base=$place ;;
esac
if [ "$kind" != native ]; then
    { [ -d "$home" ] && mkdir -p "$base" 2>/dev/null; } || {
        say "Der Browser $browser läuft abgeschirmt und darf nur in $place schreiben; dort kann kein Browserprofil angelegt werden. Ist Ihr persönlicher Ordner schreibgeschützt?"
        exit 1
    }
    sweep_profiles "$base"
fi

# TMPDIR may name a directory that is gone or not ours to write: /tmp then.
work=$(mktemp -d "$base/lorvane-browser.XXXXXXXX" 2>/dev/null) || {
    [ "$kind" = native ] && work=$(mktemp -d /tmp/lorvane-browser.XXXXXXXX)
} || {
    say "Kein temporäres Verzeichnis für das Browserprofil."
    exit 1
}
profile=$work/profile
mkdir "$profile" || {
    rm -rf "$work"
    exit 1
}
while IFS=' ' read -r state d; do
    [ "$state" != old ] || listing "$d" >"$work/before.$(printf '%s' "$d" | cksum | cut -d ' ' -f 1)"
done <<EOF
$places
EOF

# After the run: the profile, what the browser made of the guarded paths,
# and what it made in its sandbox's folders. Done once, by whoever comes
# first: the script, or the reaper when the script was killed.
clean_up() {
    [ -d "$work" ] || return 0
    forget_shm
    forget_uuids
    while IFS=' ' read -r mode g; do
        [ -n "$g" ] || continue
        if [ "$mode" = tree ]; then
            rm -rf -- "$g" 2>/dev/null
        else
            rmdir -- "$g" 2>/dev/null
        fi
    done <<EOF
$absent
EOF
    if [ -z "$busy_before" ] && ! sandbox_busy; then
        while IFS=' ' read -r state d; do
            [ -n "$d" ] || continue
            if [ "$state" = new ]; then
                rm -rf -- "$d" 2>/dev/null
                continue
            fi
            listing "$d" >"$work/after"
            LC_ALL=C comm -13 "$work/before.$(printf '%s' "$d" | cksum | cut -d ' ' -f 1)" "$work/after" |
                while IFS= read -r p; do
                    case $p in "$d"/*) rm -rf -- "$p" 2>/dev/null ;; esac
                done
        done <<EOF
$places
EOF
    fi
    rm -rf -- "$work"
}

# Whatever runs with this profile is our browser: its command line names it.
# One grep over all command lines: a grep for each process made a round take
# seconds on a busy machine with a thousand processes.
stop_browser() {
    found=
    for d in $(grep -lsF -- "$profile" /proc/[0-9]*/cmdline 2>/dev/null); do
        sp=${d#/proc/}
        sp=${sp%/cmdline}
        [ "$sp" = "$$" ] && continue
        kill "-$1" "$sp" 2>/dev/null && found=1
    done
    [ -n "$found" ]
}

# The browser's helpers outlive it by a moment; they may still write.
wait_for_helpers() {
    n=0
    while stop_browser 0 && [ "$n" -lt 50 ]; do
        sleep 0.1 2>/dev/null || sleep 1
        n=$((n + 1))
    done
}

# The reaper waits on a pipe that only this script holds open for writing:
# when the script ends, in any way, even by SIGKILL, the reaper reads its
# end, ends what is left of the browser and cleans up.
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
    if stop_browser TERM; then
        wait_for_helpers
        stop_browser KILL
        wait_for_helpers
    fi
    clean_up
) </dev/null >/dev/null 2>&1 &

# The browser's own configuration, caches and data (crash reports, the
# desktop's settings cache, the graphics driver's shader cache) go with the
# profile, so nothing of the run stays. (Not TMPDIR: chromium's socket
# there must keep a short path.) What the browser only reads of the user's (download folder, look,
# fonts, input method) is linked in.
for d in config cache data state; do
    mkdir "$work/$d" || {
        clean_up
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
# Fontconfig writes its caches to the first folder of its list that it may
# write, as root the system's: ours comes first, the machine's list after.
if [ "$kind" = native ] && [ "$(id -u)" -eq 0 ]; then
    fonts_conf=${FONTCONFIG_FILE:-/etc/fonts/fonts.conf}
    case $fonts_conf in /*) ;; *) fonts_conf=/etc/fonts/$fonts_conf ;; esac
    printf '%s\n' '<?xml version="1.0"?>' '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">' \
        '<fontconfig>' "  <cachedir>$work/cache/fontconfig</cachedir>" \
        "  <include ignore_missing=\"yes\">$fonts_conf</include>" '</fontconfig>' \
        >"$work/config/fonts.conf" && FONTCONFIG_FILE=$work/config/fonts.conf && export FONTCONFIG_FILE
fi
# Firefox writes crash data beside its profiles in the home, not in ours.
MOZ_CRASHREPORTER_DISABLE=1
export XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME CHROME_CONFIG_HOME \
    MESA_SHADER_CACHE_DIR MESA_GLSL_CACHE_DIR MOZ_CRASHREPORTER_DISABLE

case $family in
chromium)
    set -- --user-data-dir="$profile" \
        --no-first-run --no-default-browser-check --disable-default-apps \
        --disable-background-networking --disable-component-update --disable-sync \
        --disable-breakpad --disable-background-mode --disable-session-crashed-bubble \
        --disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication,CertificateTransparencyComponentUpdater,InterestFeedContentSuggestions \
        --password-store=basic --noerrdialogs --disk-cache-size=33554432 \
        --lang=de --accept-lang=de-DE,de \
        --app="$url"
    # Offers to translate the German page where the browser's own language
    # is another one; chromium's flag does not reach every build of it.
    mkdir -p "$profile/Default" &&
        printf '%s\n' '{"translate":{"enabled":false},"translate_blocked_languages":["de"],"intl":{"accept_languages":"de-DE,de"}}' \
            >"$profile/Default/Preferences"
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
    # Firefox cannot start without its folder in the home, and with a
    # read-only home says only "Profile Missing": it gets a home of its own
    # for this run then.
    mozilla=$home/.mozilla/firefox
    while [ ! -e "$mozilla" ] && [ "${mozilla%/*}" != "$mozilla" ]; do
        mozilla=${mozilla%/*}
    done
    if [ "$kind" = native ] && { [ ! -d "$mozilla" ] || [ ! -w "$mozilla" ]; }; then
        say "Im persönlichen Ordner $home darf Firefox nicht schreiben; es bekommt für diesen Lauf einen eigenen, der mit dem Profil gelöscht wird."
        [ -n "${XAUTHORITY:-}" ] || [ ! -r "$home/.Xauthority" ] || XAUTHORITY=$home/.Xauthority
        [ -z "${XAUTHORITY:-}" ] || export XAUTHORITY
        mkdir "$work/home" && HOME=$work/home && export HOME
    fi
    ;;
esac
# A sandbox has a /tmp of its own: TMPDIR would name a folder it cannot see.
if [ "$kind" != native ]; then
    TMPDIR=/tmp
    export TMPDIR
fi
case $kind in
flatpak)
    # A flatpak sets its own XDG folders; ours lie in its folder.
    set -- run --env=XDG_CONFIG_HOME="$XDG_CONFIG_HOME" --env=XDG_CACHE_HOME="$XDG_CACHE_HOME" \
        --env=XDG_DATA_HOME="$XDG_DATA_HOME" --env=XDG_STATE_HOME="$XDG_STATE_HOME" "$cmd" "$@"
    run=flatpak
    ;;
*) run=$cmd ;;
esac

# A signal to us ends the browser and takes the profile with it.
bpid=
finish() {
    [ -z "$bpid" ] || kill -TERM "$bpid" 2>/dev/null
    [ -z "$bpid" ] || wait "$bpid" 2>/dev/null
    stop_browser TERM && wait_for_helpers
    clean_up
    exit "$1"
}
trap 'finish 129' HUP
trap 'finish 130' INT
trap 'finish 143' TERM

# The browser's chatter goes nowhere but its first lines, kept for the
# message when it fails; our error stream carries this script's own lines,
# which the launcher shows when no browser came.
errors=$work/errors
mkfifo "$errors.pipe" || {
    clean_up
    exit 1
}
sed -n '1,40p' <"$errors.pipe" >"$errors" 2>/dev/null 9>&- &
rpid=$!
"$run" "$@" 9>&- </dev/null >/dev/null 2>"$errors.pipe" &
bpid=$!
status=0
wait "$bpid" || status=$?
bpid=
wait_for_helpers
n=0
while kill -0 "$rpid" 2>/dev/null && [ "$n" -lt 20 ]; do
    sleep 0.1 2>/dev/null || sleep 1
    n=$((n + 1))
done
# Its own words, without the noise of a desktop it does not find (the
# session bus, the settings store) and chromium's log prefix: first the
# lines that say what went wrong, else its first lines.
said=
if [ "$status" -ne 0 ] && [ "$status" -le 128 ] && [ -s "$errors" ]; then
    plain=$(grep -v -i -e 'd-\{0,1\}bus' -e 'the bus' -e dconf -e a11y -e fontconfig -e warning -e ':info:' \
        -e ':verbose' -e '^[[:space:]]*$' "$errors" |
        sed -e 's/^\[[0-9:\/.]*:[A-Z_]*:[^]]*\] *//' -e 's/^\[[^]]*\] *//' | cut -c 1-200)
    said=$(printf '%s\n' "$plain" | grep -i -E 'error|fatal|cannot|can.t|failed|unable|missing|denied|not found|no such' | head -n 3)
    [ -n "$said" ] || said=$(printf '%s\n' "$plain" | head -n 3)
fi
kill "$rpid" 2>/dev/null
clean_up
if [ "$status" -gt 128 ]; then
    say "Der Browser $browser wurde durch das Signal $((status - 128)) beendet."
elif [ "$status" -ne 0 ]; then
    say "Der Browser $browser hat sich mit dem Fehlerstatus $status beendet."
    if [ -n "$said" ]; then
        say "Er meldete:"
        printf '%s\n' "$said" | while IFS= read -r line; do say "$line"; done
    fi
fi
exit "$status"
