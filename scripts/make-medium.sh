#!/bin/bash
# Builds a complete Linux medium for lorvane from this machine's Debian
# packages: the launcher with its Qt runtime, Apache httpd with mod_php and
# the PHP extensions, every shared library they need beyond what the host
# provides (medium/host-libs.txt), the edition catalogue, and the web
# application of APPDIR, or everything of an edition folder.
#
# Usage: make-medium.sh [--iso FILE] [--edition DIR] DEST
#        make-medium.sh [--iso FILE] DEST [APPDIR]
#        make-medium.sh --iso FILE --from DEST
#   DEST    directory to fill; must not exist yet or be empty
#   APPDIR  the web application: APPDIR/htdocs becomes the document root,
#           APPDIR/build-data.sh (optional) is run as
#           "sh APPDIR/build-data.sh DEST/data" to write its read-only data
#           (default: medium/demo-app)
#   --edition DIR  an edition folder (application, edition.ini, logo, PHP and
#           Apache additions; see medium/README.md), checked by
#           check-edition.sh first: nothing is built from a folder with faults
#   --iso FILE  also write an ISO 9660 image (Rock Ridge) of the medium
#   --from DEST  write only the image of the existing medium DEST (checked
#           by check-medium.sh first), named as DEST/volume-label says
#
# Environment:
#   LORVANE_BUILD  build directory holding lorvane and lorvane-console
#                  (default: build/ of this checkout; built when missing)
#
# Nothing on the medium is a link and no program needs its execute bit:
# a FAT stick has neither. Programs are started through a dynamic loader,
# the host's or the medium's own (runtime/, with the C and C++ runtime of
# this machine), and each finds its libraries through a RUNPATH relative to
# itself. DEST is built beside itself and moved into place at the end: a
# failed or interrupted run leaves no DEST behind.
set -euo pipefail

# bash can lose a Ctrl+C that comes while it waits for a command
# substitution, and then builds on to the end. So the build runs in a
# child and this shell only waits, which always answers a signal. The child
# takes Ctrl+C itself as well (env gives back the default that a background
# job lacks); where it missed one, the TERM from here ends it.
if [ -z "${LV_MAKE_MEDIUM_BODY:-}" ]; then
    LV_MAKE_MEDIUM_BODY=1 env --default-signal=INT "$BASH" "$0" "$@" &
    body=$!
    stop_body() {
        kill -TERM "$body" 2>/dev/null || true
        wait "$body" || true
        exit "$1"
    }
    trap 'stop_body 129' HUP
    trap 'stop_body 130' INT
    trap 'stop_body 143' TERM
    status=0
    wait "$body" || status=$?
    exit "$status"
fi
unset LV_MAKE_MEDIUM_BODY

top=$(cd "$(dirname "$0")/.." && pwd)
me=$(basename "$0")

die() { echo "$me: $*" >&2; exit 1; }
usage() {
    cat >&2 <<TXT
Aufruf: $me [--iso DATEI] [--edition AUSGABE] ZIEL
       $me [--iso DATEI] ZIEL [ANWENDUNG]
       $me --iso DATEI --from MEDIUM
  ZIEL             neues oder leeres Verzeichnis, das zum Medium wird
  ANWENDUNG        Ordner der Web-Anwendung mit htdocs/ (Vorgabe: medium/demo-app)
  --edition AUSGABE  Ordner einer Ausgabe (siehe scripts/new-edition.sh)
  --iso DATEI      schreibt zusätzlich ein ISO-Abbild des Mediums
  --from MEDIUM    schreibt nur das ISO-Abbild eines fertigen Mediums, mit dem
                   Namen des Datenträgers aus MEDIUM/volume-label
TXT
    exit 2
}

iso=
edition=
from=
while [ $# -gt 0 ]; do
    case $1 in
        --iso) [ $# -ge 2 ] && [ -n "$2" ] || usage; iso=$2; shift 2 ;;
        --iso=*) iso=${1#--iso=}; [ -n "$iso" ] || usage; shift ;;
        --edition) [ $# -ge 2 ] && [ -n "$2" ] || usage; edition=$2; shift 2 ;;
        --edition=*) edition=${1#--edition=}; [ -n "$edition" ] || usage; shift ;;
        --from) [ $# -ge 2 ] && [ -n "$2" ] || usage; from=$2; shift 2 ;;
        --from=*) from=${1#--from=}; [ -n "$from" ] || usage; shift ;;
        -h|--help) usage ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
build=${LORVANE_BUILD:-"$top/build"}
if [ -n "$from" ]; then
    [ $# -eq 0 ] && [ -n "$iso" ] && [ -z "$edition" ] || usage
    # shellcheck source=scripts/lib/iso.sh
    . "$top/scripts/lib/iso.sh"
    medium_iso "$from" "$iso"
    exit
fi
[ $# -ge 1 ] && [ $# -le 2 ] && [ -n "$1" ] || usage
[ -z "$edition" ] || [ $# -eq 1 ] || die "Entweder --edition oder ein Anwendungsordner, nicht beides."
dest=$1
appdir=${2:-"$top/medium/demo-app"}
# The edition's inputs; without an edition folder, the demo's own files.
catalogue_ts=$top/medium/lorvane_de.ts
php_nin=$top/medium/php.nin
httpd_conf=$top/medium/httpd.conf
httpd_extra=
logo=$top/images/logo.png
cache_list=quendal/slurp.cfg
cache_parts=(apache22 php5 htdocs data lib plugins)

[ -d "$appdir/htdocs" ] || die "Im Anwendungsordner $appdir fehlt der Ordner htdocs/."
if [ -e "$dest" ] && [ -n "$(ls -A "$dest" 2>/dev/null)" ]; then
    die "$dest ist nicht leer. Bitte ein neues oder leeres Verzeichnis angeben."
fi

# --- what the build needs from this machine ---------------------------------
packages=(apache2-bin libapache2-mod-php8.2 php8.2-cli php8.2-sqlite3 php8.2-mbstring
          media-types patchelf binutils gcc qt6-l10n-tools qt6-translations-l10n libqt6gui6
          qt6-wayland fonts-dejavu-core)
[ -n "$iso" ] && packages+=(xorriso)
. "$top/scripts/lib/packages.sh"
lv_need_packages "${packages[@]}"

data_built=
if [ -n "$edition" ]; then
    [ -d "$edition" ] || die "Der Ausgabe-Ordner $edition fehlt."
    command -v python3 >/dev/null || die "python3 fehlt (Debian-Paket python3); es liest den Ausgabe-Ordner."
    # The check loads the logo with Qt: without its tool a broken logo would
    # reach the medium unnoticed.
    if [ -f "$edition/logo.png" ] && [ ! -x "$build/lv-logo-check" ]; then
        echo "$me: baue lv-logo-check in $build für die Prüfung des Logos" >&2
        { [ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja >/dev/null; } \
            && cmake --build "$build" --target lv-logo-check >/dev/null \
            || echo "$me: WARNUNG: lv-logo-check lässt sich nicht bauen; das Logo wird NICHT mit Qt geprüft." >&2
    fi
    edition_work=$(mktemp -d "${TMPDIR:-/tmp}/lv-edition.XXXXXX")
    trap 'rm -rf "$edition_work"' EXIT
    python3 "$top/scripts/lib/edition.py" prepare "$edition" "$edition_work" >&2 \
        || die "Die Ausgabe in $edition hat Fehler (siehe oben); es wurde nichts gebaut."
    # shellcheck source=/dev/null
    . "$edition_work/settings.sh"
fi

if [ ! -f "$build/lorvane" ] || [ ! -f "$build/lorvane-console" ]; then
    echo "$me: baue das Startprogramm in $build" >&2
    cmake -S "$top" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" --target lorvane lorvane-console >/dev/null
fi

apache_bin=/usr/sbin/apache2
apache_mods=/usr/lib/apache2/modules
php_mod=$apache_mods/libphp8.2.so
php_ext=$(php8.2 -n -r 'echo PHP_EXTENSION_DIR;')
qt_plugins=/usr/lib/x86_64-linux-gnu/qt6/plugins
dejavu=/usr/share/fonts/truetype/dejavu
lrelease=/usr/lib/qt6/bin/lrelease

# The loader named in the catalogue's command lines and in autorun must be
# the one the programs were linked for.
interp() { readelf -l "$1" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p'; }
loader=$(interp "$build/lorvane")
[ -n "$loader" ] || die "Der Programmlader (program interpreter) von $build/lorvane lässt sich nicht lesen."
# It becomes the medium's loader, and autorun starts the launcher with
# --argv0, an option of glibc 2.33 and newer.
loader_release=$("$loader" --version 2>/dev/null | sed -n '1s/.*release version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
read -r loader_major loader_minor <<<"${loader_release:-0 0}"
[ "$loader_major" -gt 2 ] || { [ "$loader_major" -eq 2 ] && [ "$loader_minor" -ge 33 ]; } \
    || die "Der Programmlader $loader ist zu alt (glibc ${loader_release:-unbekannt}): ein Medium braucht glibc 2.33 oder neuer auf dem Rechner, der es baut."
[ "$(interp "$apache_bin")" = "$loader" ] || die "Server und Startprogramm brauchen verschiedene Programmlader; sie müssen für denselben gebaut sein."
grep -qF "&quot;$loader&quot; &quot;E:\\portable_apache\\runtime/lvrun&quot;" "$catalogue_ts" \
    || die "Die Befehlszeile des Servers (startapache) muss ihn über $loader und runtime/lvrun starten, wie in medium/lorvane_de.ts."

# --- shared libraries ------------------------------------------------------
. "$top/scripts/lib/host-libs.sh"
lv_read_host_libs "$top/medium/host-libs.txt"

# --- building beside DEST --------------------------------------------------
# Everything goes into a directory next to DEST, which becomes DEST only when
# the medium is complete and checked; on any failure or signal it goes.
final=$(realpath -m -- "$dest")
mkdir -p "$(dirname "$final")"
stage=$(mktemp -d "$(dirname "$final")/.$(basename "$final").part.XXXXXX") \
    || die "Neben $final lässt sich kein Arbeitsverzeichnis anlegen."
leftovers=("$stage")
[ -z "${edition_work:-}" ] || leftovers+=("$edition_work")
remove_leftovers() {
    # A second signal (the TERM that follows a Ctrl+C) must not cut it short.
    trap '' HUP INT TERM
    local f
    for f in "${leftovers[@]}"; do
        [ -n "$f" ] && rm -rf -- "$f"
    done
}
# Each signal removes them itself: one that comes before the removal has
# begun runs it whole in its own trap, the outer one never resumes.
on_signal() {
    remove_leftovers
    exit "$1"
}
trap remove_leftovers EXIT
trap 'on_signal 129' HUP
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
dest=$stage
mkdir -p "$dest/lib"

# --- the C and C++ runtime --------------------------------------------------
# The loader and every library of the C library's package go to runtime/,
# the C++ runtime to runtime/cxx: the start takes them on a host whose own
# are older (autorun, runtime/lvrun). They stay out of lib/, which the
# programs search also when they run on the host's runtime.
runtime_libs=()
while IFS= read -r f; do
    runtime_libs+=("$f")
done < <(dpkg -L libc6 | grep -E '^/(usr/)?lib/x86_64-linux-gnu/[^/]+\.so(\.[0-9]+)*$' | sort -u)
cxx_libs=(/usr/lib/x86_64-linux-gnu/libstdc++.so.6 /lib/x86_64-linux-gnu/libgcc_s.so.1)

in_runtime() {
    local f
    for f in "${runtime_libs[@]}" "${cxx_libs[@]}"; do
        [ "$1" = "$(basename "$f")" ] && return 0
    done
    return 1
}

put_runtime() {
    local f
    mkdir -p "$dest/runtime/cxx"
    for f in "${runtime_libs[@]}"; do
        [ -e "$dest/runtime/$(basename "$f")" ] && continue
        cp -L --preserve=timestamps "$f" "$dest/runtime/$(basename "$f")"
    done
    [ -f "$dest/runtime/$(basename "$loader")" ] || die "Der Programmlader $loader gehört nicht zum Paket libc6."
    for f in "${cxx_libs[@]}"; do
        cp -L --preserve=timestamps "$f" "$dest/runtime/cxx/$(basename "$f")"
    done
    # Debian's are stripped already; the loader must keep what it has.
    chmod 0644 "$dest/runtime/"*.so* "$dest/runtime/cxx/"*
    chmod 0755 "$dest/runtime/$(basename "$loader")"
}

# The start program: no library at all, so it runs on any host. At the root
# it runs autorun (a double click on lorvane); runtime/lvrun starts the
# server through the launcher's runtime.
put_start_program() {
    gcc -Os -fPIE -pie -nostdlib -ffreestanding -fno-builtin -fno-stack-protector \
        -fno-stack-clash-protection -fno-asynchronous-unwind-tables -Wall -Wextra -Werror \
        -Wl,--dynamic-linker="$loader" -Wl,-z,noexecstack -Wl,--build-id=none \
        -o "$dest/runtime/lvrun" "$top/medium/runtime/lvrun.c" \
        || die "Das Startprogramm (medium/runtime/lvrun.c) lässt sich nicht übersetzen."
    strip "$dest/runtime/lvrun"
    chmod 0755 "$dest/runtime/lvrun"
    cp "$dest/runtime/lvrun" "$dest/lorvane"
    cp "$dest/runtime/lvrun" "$dest/lorvane-console"
}

# Symbols and debugging sections: nothing a medium's user needs.
strip_elf() {
    strip --strip-unneeded "$1" 2>/dev/null || die "strip kann $1 nicht verkleinern."
}

# put SRC DESTFILE RUNPATH: a real copy (never a link) with its search path
# made relative to where it lies on the medium, and the libraries it needs.
put() {
    local src=$1 target=$2 runpath=$3
    mkdir -p "$(dirname "$target")"
    cp -L --preserve=timestamps "$src" "$target"
    chmod 0755 "$target"
    strip_elf "$target"
    patchelf --set-rpath "$runpath" "$target"
    needs "$src"
}

# The whole tree of libraries SRC loads, as the loader resolves it here.
needs() {
    local name arrow path rest
    while read -r name arrow path rest; do
        case $name in
            */*) continue ;;                      # the loader itself
        esac
        lv_from_host "$name" && continue
        in_runtime "$name" && continue
        if [ "$arrow" != "=>" ] || [ "$path" = "not" ] || [ ! -f "$path" ]; then
            die "$1 braucht $name, das auf diesem Rechner fehlt."
        fi
        if [ ! -e "$dest/lib/$name" ]; then
            cp -L --preserve=timestamps "$path" "$dest/lib/$name"
            chmod 0644 "$dest/lib/$name"
            strip_elf "$dest/lib/$name"
            patchelf --set-rpath '$ORIGIN' "$dest/lib/$name"
        fi
    done < <(ldd "$1")
}

# --- the launcher and its Qt runtime -----------------------------------------
# The programs at the root (lorvane, lorvane-console) are the start
# program; the launcher itself is only ever started through a loader.
put_runtime
put_start_program
put "$build/lorvane" "$dest/lorvane.bin" '$ORIGIN/lib'
put "$build/lorvane-console" "$dest/lorvane-console.bin" '$ORIGIN/lib'
chmod 0644 "$dest/lorvane.bin" "$dest/lorvane-console.bin"
put "$qt_plugins/platforms/libqxcb.so" "$dest/plugins/platforms/libqxcb.so" '$ORIGIN/../../lib'
# Without a display the launcher still says so plainly, through offscreen.
put "$qt_plugins/platforms/libqoffscreen.so" "$dest/plugins/platforms/libqoffscreen.so" '$ORIGIN/../../lib'
# Wayland: the platform plugin, the shell every compositor speaks, the
# window frame for compositors that draw none and the buffers of the
# graphics drivers.
put "$qt_plugins/platforms/libqwayland-generic.so" "$dest/plugins/platforms/libqwayland-generic.so" '$ORIGIN/../../lib'
put "$qt_plugins/wayland-shell-integration/libxdg-shell.so" \
    "$dest/plugins/wayland-shell-integration/libxdg-shell.so" '$ORIGIN/../../lib'
put "$qt_plugins/wayland-decoration-client/libbradient.so" \
    "$dest/plugins/wayland-decoration-client/libbradient.so" '$ORIGIN/../../lib'
put "$qt_plugins/wayland-graphics-integration-client/libqt-plugin-wayland-egl.so" \
    "$dest/plugins/wayland-graphics-integration-client/libqt-plugin-wayland-egl.so" '$ORIGIN/../../lib'
chmod 0644 "$dest/plugins/"*/*.so
# A font that covers German, for a machine with none (autorun adds it to
# the launcher's font configuration), with its licence.
mkdir -p "$dest/fonts"
for f in DejaVuSans.ttf DejaVuSans-Bold.ttf; do
    cp "$dejavu/$f" "$dest/fonts/$f"
done
cp /usr/share/doc/fonts-dejavu-core/copyright "$dest/fonts/LICENSE-DejaVu.txt"
chmod 0644 "$dest/fonts/"*
# Qt's own German texts, matching the medium's Qt.
mkdir -p "$dest/translations"
cp /usr/share/qt6/translations/qtbase_de.qm "$dest/translations/qtbase_de.qm"
# Read by Qt when the launcher is started as a program of its own; started
# through the loader it finds the plugins beside itself all the same.
printf '[Paths]\nPrefix = .\nPlugins = plugins\n' > "$dest/qt.conf"

# --- the web server --------------------------------------------------------
put "$apache_bin" "$dest/apache22/bin/httpd" '$ORIGIN/../../lib'
mkdir -p "$dest/apache22/conf" "$dest/apache22/modules"
cp "$httpd_conf" "$dest/apache22/conf/httpd.conf"
[ -z "$httpd_extra" ] || cp "$httpd_extra" "$dest/apache22/conf/edition.conf"
cp /etc/mime.types "$dest/apache22/conf/mime.types"
# Exactly the modules the configuration loads.
while read -r _ file; do
    case $file in
        apache22/modules/*)
            put "$apache_mods/${file#apache22/modules/}" "$dest/$file" '$ORIGIN/../../lib'
            chmod 0644 "$dest/$file" ;;
    esac
done < <(sed -n 's/^[[:space:]]*LoadModule[[:space:]]\+\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\).*/\1 \2/p' \
             "$httpd_conf")

# --- PHP -------------------------------------------------------------------
put "$php_mod" "$dest/php5/libphp8.2.so" '$ORIGIN/../lib'
chmod 0644 "$dest/php5/libphp8.2.so"
# Debian's PHP scans /etc/php/8.2/apache2/conf.d for more ini files, where
# a machine with PHP keeps its own extensions: the launcher starts the server
# with an empty PHP_INI_SCAN_DIR, which turns the scan off.
cp "$php_nin" "$dest/php5/php.nin"
mkdir -p "$dest/php5/include" "$dest/php5/ext"
# Exactly the extensions the template loads (pdo before the drivers).
for ext in $(sed -n 's/^[[:space:]]*extension[[:space:]]*=[[:space:]]*\([A-Za-z0-9_]\+\).*/\1/p' "$php_nin"); do
    [ -f "$php_ext/$ext.so" ] || die "Die PHP-Erweiterung $ext ist nicht installiert (Paket php8.2-$ext?)."
    put "$php_ext/$ext.so" "$dest/php5/ext/$ext.so" '$ORIGIN/../../lib'
    chmod 0644 "$dest/php5/ext/$ext.so"
done

# --- the application -------------------------------------------------------
cp -rL "$appdir/htdocs" "$dest/htdocs"
mkdir -p "$dest/data"
if [ -n "$data_built" ]; then
    # The check has run build-data.sh already, and found it sound.
    cp -r "$data_built/." "$dest/data/"
elif [ -f "$appdir/build-data.sh" ]; then
    sh "$appdir/build-data.sh" "$dest/data"
fi

# --- edition files ---------------------------------------------------------
"$lrelease" -silent "$catalogue_ts" -qm "$dest/lorvane_de.qm"
[ -s "$dest/lorvane_de.qm" ] || die "lrelease hat keinen Katalog geschrieben."

mkdir -p "$dest/logos"
cp "$logo" "$dest/logos/startlogo.png"
# The image's volume name, also for an image written later with --from.
printf '%s\n' "${volume_label:-LORVANE}" > "$dest/volume-label"
# The edition's about picture, credits and window icon, where it has them.
[ -z "${about_logo:-}" ] || cp "$about_logo" "$dest/logos/about-logo.png"
[ -z "${credits:-}" ] || cp "$credits" "$dest/logos/credits.html"
[ -z "${icon:-}" ] || cp "$icon" "$dest/logos/icon.png"

mkdir -p "$dest/browser"
[ -f "$top/medium/browser/start-browser.sh" ] || die "medium/browser/start-browser.sh fehlt."
cp "$top/medium/browser/start-browser.sh" "$dest/browser/start-browser.sh"

# The freedesktop autorun convention: the desktop offers to run "autorun" at
# the medium's root. It works from a FAT stick too (no execute bits there):
# sh runs it, and it starts the launcher through a loader, with the root as
# working directory, which is where it looks for everything.
cp "$top/medium/autorun" "$dest/autorun"
chmod 0755 "$dest/autorun"
# How autorun and the browser's start script tell the user.
cp "$top/medium/tell.sh" "$dest/tell.sh"

# --- the cache list --------------------------------------------------------
# Read once at start so that the system has the medium's files in its cache
# before the server needs them: the server and PHP first, then the
# application, then the rest.
mkdir -p "$(dirname "$dest/$cache_list")"
(
    cd "$dest"
    for part in "${cache_parts[@]}"; do
        [ ! -e "$part" ] || find "$part" -type f | LC_ALL=C sort
    done
) > "$dest/$cache_list.part"
mv "$dest/$cache_list.part" "$dest/$cache_list"

# --- the medium must hold no links and be readable by everyone -----------------
links=$(find "$dest" -type l | head -n 5)
[ -z "$links" ] || die "Das Medium enthält Links, die ein FAT-Stick nicht speichern kann: $links"
chmod -R a+rX,go-w "$dest"

# The same look at it that an edition maker's check takes.
log=$(mktemp)
leftovers+=("$log")
LORVANE_BUILD=$build "$top/scripts/check-medium.sh" "$dest" >"$log" 2>&1 \
    || { cat "$log" >&2; die "Das Medium für $final ist nicht in Ordnung (siehe oben); es wird nicht angelegt."; }

if [ -n "$iso" ]; then
    iso_part="$iso.part"
    leftovers+=("$iso_part")
    rm -f "$iso_part"
    # shellcheck source=scripts/lib/iso.sh
    . "$top/scripts/lib/iso.sh"
    medium_xorriso "$dest" "$iso_part" "${volume_label:-LORVANE}" "$cache_list" 2>"$log" \
        || { cat "$log" >&2; die "xorriso konnte $iso nicht schreiben."; }
fi

# --- into place --------------------------------------------------------------
# A rename: DEST appears complete or not at all (an empty DEST is replaced).
place_medium() {
    chmod 0755 "$stage"
    if [ -d "$final" ]; then
        rmdir -- "$final" 2>/dev/null || die "$final ist nicht mehr leer; das Medium bleibt ungenutzt."
    fi
    mv -T -- "$stage" "$final" || die "Das Medium lässt sich nicht nach $final verschieben."
    leftovers[0]=
    if [ -n "$iso" ]; then
        mv -f -- "$iso_part" "$iso" || die "Das Abbild lässt sich nicht nach $iso verschieben."
    fi
}
place_medium

size_kb=$(du -sk "$final" | cut -f1)
files=$(find "$final" -type f | wc -l)
printf '%s: Medium fertig in %s%s: %s MB in %d Dateien\n' "$me" "$final" "${iso:+, Abbild $iso}" \
    "$(awk -v k="$size_kb" 'BEGIN { printf "%.1f", k / 1024 }')" "$files"
