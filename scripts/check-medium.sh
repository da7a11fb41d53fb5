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
    echo "Aufruf: $me VERZEICHNIS" >&2
    echo "  prüft das Medium in VERZEICHNIS so, wie das Startprogramm es benutzt," >&2
    echo "  und nennt alles, was daran nicht stimmt." >&2
    exit 2
fi
if [ ! -d "$1" ]; then
    echo "$me: $1 ist kein Verzeichnis." >&2
    exit 2
fi
medium=$(cd "$1" && pwd)
build=${LORVANE_BUILD:-"$top/build"}
lconvert=${LCONVERT:-/usr/lib/qt6/bin/lconvert}
placeholder='E:\portable_apache\'

problems=0
problem() {
    problems=$((problems + 1))
    printf 'FEHLER: %s\n' "$*"
}
note() { printf 'Hinweis: %s\n' "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lv-check-medium.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# --- the layout the start page checks ---------------------------------------
for d in apache22 php5; do
    [ -d "$medium/$d" ] || problem "Der Ordner \"$d\" fehlt: das Startprogramm meldet dann \"Es fehlen wichtige Dateien.\""
done

links=$(cd "$medium" && find . -type l -printf '%P\n' | head -n 3)
[ -z "$links" ] || problem "Das Medium enthält symbolische Links, die ein FAT-Stick nicht speichern kann: ${links//$'\n'/, }"

# --- the catalogue ---------------------------------------------------------
# entry CONTEXT KEY: the translation the launcher will use (the key itself
# when the catalogue has none).
declare -A entries=()
catalogue_ok=
if [ ! -f "$medium/lorvane_de.qm" ]; then
    problem "Der Katalog lorvane_de.qm fehlt: das Startprogramm nähme dann seine eingebauten Einstellungen für Windows, mit denen hier nichts startet."
elif [ ! -x "$lconvert" ]; then
    problem "Ohne lconvert von Qt lässt sich der Katalog nicht lesen ($lconvert fehlt; Debian-Paket qt6-l10n-tools)."
elif ! "$lconvert" -i "$medium/lorvane_de.qm" -of ts -o "$work/catalogue.ts" 2>"$work/lconvert.err" \
        || ! grep -q '<context>' "$work/catalogue.ts"; then
    problem "Der Katalog lorvane_de.qm lässt sich nicht lesen (ist er mit lrelease erzeugt?): $(head -n 1 "$work/lconvert.err")"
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
            || problem "Im Katalog fehlt \"$key\" für $ctx: das Startprogramm nähme dann das Wort \"$key\" selbst."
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
    # The loader, then the medium's start program that picks the runtime.
    i=0
    case ${server[0]:-} in
        */ld-linux*|*/ld-*.so*) i=1 ;;
    esac
    starter=
    case ${server[$i]:-} in
        */runtime/lvrun) starter=${server[$i]}; i=$((i + 1)) ;;
    esac
    serverbin=${server[$i]:-}
    if [ -z "$serverbin" ]; then
        problem "Die Befehlszeile des Servers (startapache) nennt kein Programm."
    elif [ ! -f "$serverbin" ]; then
        problem "Das Serverprogramm fehlt: $serverbin (aus startapache im Katalog)."
    elif [ "$program" != "$serverbin" ] && [ ! -e "$program" ]; then
        problem "Der Server wird über $program gestartet, doch das gibt es auf diesem Rechner nicht."
    elif [ -n "$starter" ] && [ ! -f "$starter" ]; then
        problem "Das Startprogramm $starter fehlt: der Server wird über es gestartet (startapache)."
    else
        server_ok=1
    fi
    case " ${server[*]} " in
        *" -D FOREGROUND "*) ;;
        *) problem "In der Befehlszeile des Servers fehlt -D FOREGROUND: Apache löste sich dann vom Startprogramm, und das hielte den Server für beendet." ;;
    esac
    grep -q 'error\.log' <<<"$server_line" \
        || problem "Die Befehlszeile des Servers legt error.log nicht nach %TEMP%: das Startprogramm findet dann beim Beenden den Kindprozess des Servers nicht."
fi

# The launcher probes the catalogue's port (8081 without one): the medium's
# server must listen there, or every start waits in vain.
if [ -n "$catalogue_ok" ] && [ -f "$medium/apache22/conf/httpd.conf" ]; then
    port=$(entry LvWindow port)
    [[ $port =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || port=8081
    grep -Eq "^[[:space:]]*Listen[[:space:]]+127\.0\.0\.1:$port[[:space:]]*$" "$medium/apache22/conf/httpd.conf" \
        || problem "Der Server lauscht nicht auf 127.0.0.1:$port (Listen in apache22/conf/httpd.conf), wo das Startprogramm ihn nach dem Katalog erwartet."
fi

# --- libraries ---------------------------------------------------------------
. "$top/scripts/lib/host-libs.sh"
lv_read_host_libs "$top/medium/host-libs.txt"
declare -A reported=()
# An ordinary user's PATH has no sbin: ldconfig by its place, then.
ldconfig=$(command -v ldconfig || true)
for f in /usr/sbin/ldconfig /sbin/ldconfig; do
    [ -n "$ldconfig" ] || [ ! -x "$f" ] || ldconfig=$f
done
if [ -z "$ldconfig" ]; then
    problem "ldconfig fehlt (Debian-Paket libc-bin): welche Bibliotheken dieser Rechner mitbringt, lässt sich nicht prüfen."
fi
"${ldconfig:-false}" -p > "$work/ldconfig" 2>/dev/null
while IFS= read -r -d '' f; do
    head -c 4 "$f" 2>/dev/null | grep -q $'^\x7fELF' || continue
    rel=${f#"$medium/"}
    dir=$(dirname "$f")
    runpath=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' | head -n 1)
    runpath=${runpath//'$ORIGIN'/$dir}
    runpath=${runpath//'${ORIGIN}'/$dir}
    # Where the start looks first when it takes the medium's own runtime.
    search=$runpath:$medium/runtime:$medium/runtime/cxx
    while read -r need; do
        [ -n "$need" ] || continue
        found=
        IFS=: read -ra dirs <<<"$search"
        for d in "${dirs[@]}"; do
            [ -n "$d" ] && [ -f "$d/$need" ] && { found=1; break; }
        done
        [ -n "$found" ] && continue
        if lv_from_host "$need"; then
            grep -q "^[[:space:]]*$need " "$work/ldconfig" \
                || problem "$rel braucht $need; das sollte dieser Rechner mitbringen, hat es aber nicht."
            continue
        fi
        if [ -z "${reported[$need]+set}" ]; then
            reported[$need]=1
            where="gesucht in $runpath"
            [ -n "$runpath" ] || where="nirgends gesucht: das Programm hat keinen RUNPATH"
            problem "$rel braucht die Bibliothek $need, die nicht auf dem Medium liegt ($where)."
        fi
    done < <(readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(find "$medium" -type f \( -name '*.so' -o -name '*.so.*' -o -path '*/bin/*' -o -name 'lorvane' -o -name 'lorvane-console' -o -name '*.bin' \) -print0)

# --- httpd -t on the configuration -------------------------------------------
if [ -n "$server_ok" ]; then
    if ! (cd "$medium" && "${server[@]}" -t) >"$work/httpd-t.out" 2>&1; then
        problem "Der Server lehnt seine Konfiguration ab (httpd -t): $(grep -v '^\s*$' "$work/httpd-t.out" | grep -v 'Syntax OK' | tail -n 3 | tr '\n' ' ')"
    fi
fi

# --- the PHP template ------------------------------------------------------
template=$(entry LvWindow php5-ini-template)
if [ -n "$catalogue_ok" ]; then
    if [ ! -f "$medium/$template" ]; then
        problem "Die PHP-Vorlage $template (php5-ini-template) fehlt: das Startprogramm meldet dann \"Es fehlt die Vorlagedatei php.nin.\""
    elif [ ! -s "$medium/$template" ]; then
        problem "Die PHP-Vorlage $template ist leer: das Startprogramm meldet dann \"Die Vorlagedatei php.nin ist leer.\""
    else
        ini_value() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*\"\\{0,1\\}\\([^\"]*\\)\"\\{0,1\\}.*/\\1/p" "$medium/$template" | tail -n 1; }
        extdir=$(ini_value extension_dir)
        mapfile -t exts < <(sed -n 's/^[[:space:]]*extension[[:space:]]*=[[:space:]]*"\{0,1\}\([^";[:space:]]\+\).*/\1/p' "$medium/$template")
        if [ ${#exts[@]} -gt 0 ]; then
            if [ -z "$extdir" ]; then
                problem "Die PHP-Vorlage lädt Erweiterungen, setzt aber kein extension_dir: PHP suchte sie dann beim PHP dieses Rechners."
            elif [[ $extdir != *"$placeholder"* ]]; then
                problem "Das extension_dir der PHP-Vorlage ($extdir) beginnt nicht mit dem Platzhalter für das Medium, $placeholder: PHP fände die Erweiterungen auf dem Medium nicht."
            else
                extdir=${extdir//"$placeholder"/"$medium/"}
                for e in "${exts[@]}"; do
                    e=${e%.so}
                    [ -f "$extdir/$e.so" ] || problem "Die PHP-Vorlage lädt die Erweiterung $e, aber $extdir/$e.so fehlt."
                done
            fi
        fi
        inc=$(ini_value include_path)
        if [ -n "$inc" ] && [[ $inc == *php5* ]] && [[ $inc != *"$placeholder"* ]]; then
            problem "Der include_path der PHP-Vorlage ($inc) nennt Ordner des Mediums ohne den Platzhalter $placeholder."
        fi
        for k in session.save_path upload_tmp_dir sys_temp_dir; do
            v=$(ini_value "$k")
            [[ $v == *"$placeholder"* ]] && problem "Die PHP-Vorlage legt $k auf das Medium ($v): PHP versuchte dann, dorthin zu schreiben."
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
        problem "Die Befehlszeile des Browsers (startfirefox) nennt kein Programm."
    elif [[ $b != /* ]] && [ ! -f "$medium/$b" ]; then
        problem "Das Startskript des Browsers, $b (startfirefox), fehlt auf dem Medium."
    fi
fi

# --- the cache list ----------------------------------------------------------
if [ -n "$catalogue_ok" ]; then
    list=$(entry FillCache 'quendal\slurp.cfg')
    if [ ! -f "$medium/$list" ]; then
        note "Es gibt keine Cache-Liste ($list): beim Start wird nichts vorab gelesen."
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
            problem "Die Cache-Liste $list nennt $missing Datei(en), die es nicht gibt, z. B.: $(IFS=,; echo "${first[*]}")"
        fi
    fi
fi

# --- the logo --------------------------------------------------------------
if [ -e "$medium/logos/startlogo.png" ]; then
    if [ -x "$build/lv-logo-check" ]; then
        QT_QPA_PLATFORM=offscreen "$build/lv-logo-check" "$medium/logos/startlogo.png" >/dev/null 2>&1 \
            || problem "Das Logo logos/startlogo.png ist kein Bild, das Qt laden kann: das Startprogramm zeigte dann an der Stelle des Logos eine leere Fläche."
    else
        note "Das Logo wurde nicht geprüft ($build/lv-logo-check ist nicht gebaut)."
    fi
fi

if [ $problems -eq 0 ]; then
    echo "Das Medium in $medium ist in Ordnung."
    exit 0
fi
echo "$problems Fehler im Medium $medium gefunden."
exit 1
