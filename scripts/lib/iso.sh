# shellcheck shell=bash
# The ISO image of a finished medium, for make-medium.sh --from (sourced;
# it provides die, $me, $top and $build).
# shellcheck disable=SC2154
# medium_iso DIR FILE: checks DIR as check-medium.sh does, then writes FILE
# (ISO 9660 with Rock Ridge, modes kept) named as DIR/volume-label says
# (LORVANE for a medium without one); FILE appears only when complete.
medium_iso() {
    local medium=$1 file=$2 log label=LORVANE
    [ -d "$medium" ] || die "$medium ist kein Verzeichnis."
    command -v xorriso >/dev/null || die "xorriso fehlt (Debian-Paket xorriso)."
    log=$(mktemp)
    if ! LORVANE_BUILD=$build "$top/scripts/check-medium.sh" "$medium" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        die "Das Medium in $medium ist nicht in Ordnung (siehe oben); es wurde kein Abbild geschrieben."
    fi
    if [ -f "$medium/volume-label" ]; then
        label=$(head -n 1 "$medium/volume-label")
        if ! [[ $label =~ ^[A-Z0-9_]{1,32}$ ]]; then
            rm -f "$log"
            die "Der Name des Datenträgers in $medium/volume-label (\"$label\") darf nur Großbuchstaben A-Z, Ziffern und _ enthalten, höchstens 32 Zeichen; es wurde kein Abbild geschrieben."
        fi
    fi
    rm -f "$file.part"
    if ! xorriso -as mkisofs -quiet -R -V "$label" -o "$file.part" "$medium" 2>"$log"; then
        cat "$log" >&2
        rm -f "$log" "$file.part"
        die "xorriso konnte $file nicht schreiben."
    fi
    rm -f "$log"
    mv -f "$file.part" "$file"
    echo "$me: Abbild $file aus $medium geschrieben"
}
