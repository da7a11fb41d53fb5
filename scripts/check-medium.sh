#!/bin/bash
# Checks a lorvane medium the way the launcher will use it, and says what is
# wrong in the words of someone who makes an edition, not of the program.
#
# Usage: check-medium.sh DIR
#   Exit 0 only when nothing is wrong; 1 when something is (one line per
#   problem on stdout); 2 on a usage error.
#
# Environment:
#   LORVANE_BUILD  build directory holding lv-logo-check (default: build/ of
#                  this checkout); without it the logo is not checked
#   LCONVERT       Qt's lconvert (default: /usr/lib/qt6/bin/lconvert)
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
me=$(basename "$0")
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $me DIR" >&2
    exit 2
fi
if [ ! -d "$1" ]; then
    echo "$me: $1 is no directory" >&2
    exit 2
fi
medium=$(cd "$1" && pwd)
build=${LORVANE_BUILD:-"$top/build"}
lconvert=${LCONVERT:-/usr/lib/qt6/bin/lconvert}
placeholder='E:\portable_apache\'

problems=0
problem() {
    problems=$((problems + 1))
    printf 'PROBLEM: %s\n' "$*"
}
note() { printf 'Note: %s\n' "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lv-check-medium.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# --- the layout the start page checks ---------------------------------------
for d in apache22 php5; do
    [ -d "$medium/$d" ] || problem "The folder \"$d\" is missing: the launcher will say \"Es fehlen wichtige Dateien.\""
done

links=$(cd "$medium" && find . -type l -printf '%P\n' | head -n 3)
[ -z "$links" ] || problem "The medium holds symbolic links, which a FAT stick cannot carry: ${links//$'\n'/, }"

# --- the catalogue ---------------------------------------------------------
# entry CONTEXT KEY: the translation the launcher will use (the key itself
# when the catalogue has none).
declare -A entries=()
catalogue_ok=
if [ ! -f "$medium/lorvane_de.qm" ]; then
    problem "There is no catalogue lorvane_de.qm: the launcher would use its built-in (Windows) settings, which cannot start anything here."
elif [ ! -x "$lconvert" ]; then
    problem "Cannot read the catalogue without Qt's lconvert ($lconvert; Debian package qt6-l10n-tools)."
elif ! "$lconvert" -i "$medium/lorvane_de.qm" -of ts -o "$work/catalogue.ts" 2>"$work/lconvert.err" \
        || ! grep -q '<context>' "$work/catalogue.ts"; then
    problem "The catalogue lorvane_de.qm cannot be read (is it a file made by lrelease?): $(head -n 1 "$work/lconvert.err")"
else
    catalogue_ok=1
    # One line per entry: context, key and translation, separated by a 0x1f
    # byte, line feeds inside as \n.
    while IFS=$'\x1f' read -r ctx key value; do
        entries["$ctx"$'\x1f'"$key"]=$value
    done < <(perl -0777 -ne '
        sub un { my $s = shift; $s =~ s/&lt;/</g; $s =~ s/&gt;/>/g; $s =~ s/&quot;/"/g; $s =~ s/&apos;/\x27/g;
                 $s =~ s/&#x([0-9a-fA-F]+);/chr(hex $1)/ge; $s =~ s/&amp;/&/g; $s =~ s/\n/\\n/g; $s }
        while (m{<context>\s*<name>(.*?)</name>(.*?)</context>}gs) {
            my ($ctx, $body) = ($1, $2);
            while ($body =~ m{<message[^>]*>\s*<source>(.*?)</source>.*?<translation[^>]*>(.*?)</translation>}gs) {
                next if $2 eq "";
                print un($ctx), "\x1f", un($1), "\x1f", un($2), "\n";
            }
        }' "$work/catalogue.ts")
fi

entry() {
    local k="$1"$'\x1f'"$2"
    if [ -n "${entries[$k]+set}" ]; then printf '%s' "${entries[$k]}"; else printf '%s' "$2"; fi
}

if [ -n "$catalogue_ok" ]; then
    for k in "LvWindow/Window Title" "LvWindow/Programm Title" "AboutProgramm/Programm Title" \
             "LvWindow/startapache" "LvWindow/startfirefox" "LvWindow/php5-ini-template"; do
        ctx=${k%%/*} key=${k#*/}
        [ -n "${entries[$ctx$'\x1f'$key]+set}" ] \
            || problem "The catalogue has no \"$key\" for $ctx: the launcher would use the word \"$key\" itself."
    done
fi

# words LINE: the words a command line gives the started program, one a line
# (white space outside double quotes splits, """ is one literal quote).
words() {
    perl -e '
        my $s = shift; my @w; my $cur = ""; my $have = 0; my $q = 0;
        for (my $i = 0; $i < length $s; $i++) {
            my $c = substr($s, $i, 1);
            if ($c eq "\"") {
                if (substr($s, $i, 3) eq "\"\"\"") { $cur .= "\""; $have = 1; $i += 2; next }
                $q = !$q; $have = 1; next;
            }
            if (!$q && $c =~ /\s/) { push @w, $cur if $have; $cur = ""; $have = 0; next }
            $cur .= $c; $have = 1;
        }
        push @w, $cur if $have;
        print "$_\n" for @w;' -- "$1"
}

# --- the server ------------------------------------------------------------
scratch="$work/zqt-hrn-apache-vx0001"
mkdir -p "$scratch"
server_line=$(entry LvWindow startapache)
server_line=${server_line//"$placeholder"/"$medium/"}
server_line=${server_line//%TEMP%/"$scratch"}
mapfile -t server < <(words "$server_line")
server_ok=
if [ -n "$catalogue_ok" ] && [ -n "${entries[LvWindow$'\x1f'startapache]+set}" ]; then
    program=${server[0]:-}
    serverbin=$program
    case $program in
        */ld-linux*|*/ld-*.so*) serverbin=${server[1]:-} ;;
    esac
    if [ -z "$serverbin" ]; then
        problem "The server command line (startapache) names no program."
    elif [ ! -f "$serverbin" ]; then
        problem "The server program is missing: $serverbin (from the catalogue's startapache)."
    elif [ "$program" != "$serverbin" ] && [ ! -e "$program" ]; then
        problem "The server is started through $program, which this machine does not have."
    else
        server_ok=1
    fi
    case " ${server[*]} " in
        *" -D FOREGROUND "*) ;;
        *) problem "The server command line lacks -D FOREGROUND: Apache would leave the launcher, which then takes it for dead." ;;
    esac
    grep -q 'error\.log' <<<"$server_line" \
        || problem "The server command line does not put error.log into %TEMP%: the launcher cannot find the server's child process at the end."
fi

# --- libraries ---------------------------------------------------------------
host_patterns=()
if [ -f "$top/medium/host-libs.txt" ]; then
    while IFS= read -r line; do
        line=${line%%#*}
        line=${line//[[:space:]]/}
        [ -n "$line" ] && host_patterns+=("$line")
    done < "$top/medium/host-libs.txt"
fi
from_host() {
    local p
    for p in "${host_patterns[@]}"; do
        # shellcheck disable=SC2053
        [[ $1 == $p ]] && return 0
    done
    return 1
}
declare -A reported=()
ldconfig -p > "$work/ldconfig" 2>/dev/null
while IFS= read -r -d '' f; do
    head -c 4 "$f" 2>/dev/null | grep -q $'^\x7fELF' || continue
    rel=${f#"$medium/"}
    dir=$(dirname "$f")
    runpath=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' | head -n 1)
    runpath=${runpath//'$ORIGIN'/$dir}
    runpath=${runpath//'${ORIGIN}'/$dir}
    while read -r need; do
        [ -n "$need" ] || continue
        found=
        IFS=: read -ra dirs <<<"$runpath"
        for d in "${dirs[@]}"; do
            [ -n "$d" ] && [ -f "$d/$need" ] && { found=1; break; }
        done
        [ -n "$found" ] && continue
        if from_host "$need"; then
            grep -q "^[[:space:]]*$need " "$work/ldconfig" \
                || problem "$rel needs $need, which this machine should provide but does not."
            continue
        fi
        if [ -z "${reported[$need]+set}" ]; then
            reported[$need]=1
            problem "$rel needs the library $need, which is not on the medium (expected beside it, in ${runpath:-no search path: the program has no RUNPATH})."
        fi
    done < <(readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(find "$medium" -type f \( -name '*.so' -o -name '*.so.*' -o -path '*/bin/*' -o -name 'lorvane' -o -name 'lorvane-console' \) -print0)

# --- httpd -t on the configuration -------------------------------------------
if [ -n "$server_ok" ]; then
    if ! (cd "$medium" && "${server[@]}" -t) >"$work/httpd-t.out" 2>&1; then
        problem "The server rejects its configuration (httpd -t): $(grep -v '^\s*$' "$work/httpd-t.out" | grep -v 'Syntax OK' | tail -n 3 | tr '\n' ' ')"
    fi
fi

# --- the PHP template ------------------------------------------------------
template=$(entry LvWindow php5-ini-template)
if [ -n "$catalogue_ok" ]; then
    if [ ! -f "$medium/$template" ]; then
        problem "The PHP template $template (php5-ini-template) is missing: the launcher will say \"Es fehlt die Vorlagedatei php.nin.\""
    elif [ ! -s "$medium/$template" ]; then
        problem "The PHP template $template is empty: the launcher will say \"Die Vorlagedatei php.nin ist leer.\""
    else
        ini_value() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*\"\\{0,1\\}\\([^\"]*\\)\"\\{0,1\\}.*/\\1/p" "$medium/$template" | tail -n 1; }
        extdir=$(ini_value extension_dir)
        mapfile -t exts < <(sed -n 's/^[[:space:]]*extension[[:space:]]*=[[:space:]]*"\{0,1\}\([^";[:space:]]\+\).*/\1/p' "$medium/$template")
        if [ ${#exts[@]} -gt 0 ]; then
            if [ -z "$extdir" ]; then
                problem "The PHP template loads extensions but sets no extension_dir: PHP would look for them in this machine's PHP."
            elif [[ $extdir != *"$placeholder"* ]]; then
                problem "The PHP template's extension_dir ($extdir) does not start with the medium placeholder $placeholder: PHP would not find the medium's extensions."
            else
                extdir=${extdir//"$placeholder"/"$medium/"}
                for e in "${exts[@]}"; do
                    e=${e%.so}
                    [ -f "$extdir/$e.so" ] || problem "The PHP template loads the extension $e, but $extdir/$e.so is missing."
                done
            fi
        fi
        inc=$(ini_value include_path)
        if [ -n "$inc" ] && [[ $inc == *php5* ]] && [[ $inc != *"$placeholder"* ]]; then
            problem "The PHP template's include_path ($inc) names medium folders without the placeholder $placeholder."
        fi
        for k in session.save_path upload_tmp_dir sys_temp_dir; do
            v=$(ini_value "$k")
            [[ $v == *"$placeholder"* ]] && problem "The PHP template puts $k on the medium ($v): PHP would try to write to it."
        done
    fi
fi

# --- the browser -------------------------------------------------------------
if [ -n "$catalogue_ok" ] && [ -n "${entries[LvWindow$'\x1f'startfirefox]+set}" ]; then
    mapfile -t browser < <(words "$(entry LvWindow startfirefox)")
    b=${browser[0]:-}
    case $b in
        /bin/sh|/bin/bash|/usr/bin/sh|/usr/bin/bash) b=${browser[1]:-} ;;
    esac
    if [ -z "$b" ]; then
        problem "The browser command line (startfirefox) names no program."
    elif [[ $b != /* ]] && [ ! -f "$medium/$b" ]; then
        problem "The browser start script $b (startfirefox) is missing on the medium."
    fi
fi

# --- the cache list ----------------------------------------------------------
if [ -n "$catalogue_ok" ]; then
    list=$(entry FillCache 'quendal\slurp.cfg')
    if [ ! -f "$medium/$list" ]; then
        note "There is no cache list ($list): nothing is read ahead at start."
    else
        missing=0
        first=()
        while IFS= read -r line || [ -n "$line" ]; do
            line=${line%$'\r'}
            [ -n "$line" ] || continue
            case $line in /*) p=$line ;; *) p=$medium/$line ;; esac
            if [ ! -e "$p" ]; then
                missing=$((missing + 1))
                [ ${#first[@]} -lt 3 ] && first+=("$line")
            fi
        done < "$medium/$list"
        if [ $missing -gt 0 ]; then
            problem "The cache list $list names $missing file(s) that do not exist, e.g.: $(IFS=,; echo "${first[*]}")"
        fi
    fi
fi

# --- the logo --------------------------------------------------------------
if [ -e "$medium/logos/startlogo.png" ]; then
    if [ -x "$build/lv-logo-check" ]; then
        QT_QPA_PLATFORM=offscreen "$build/lv-logo-check" "$medium/logos/startlogo.png" >/dev/null 2>&1 \
            || problem "The logo logos/startlogo.png is no image Qt can load: the launcher would show an empty space where the logo belongs."
    else
        note "The logo was not checked ($build/lv-logo-check is not built)."
    fi
fi

if [ $problems -eq 0 ]; then
    echo "The medium in $medium is sound."
    exit 0
fi
echo "$problems problem(s) found in $medium."
exit 1
