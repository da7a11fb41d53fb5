# shellcheck shell=bash
# The ISO image of a finished medium, for make-medium.sh --from (sourced;
# it provides die, $me, $top and $build).
# shellcheck disable=SC2154
# medium_iso DIR FILE: checks DIR as check-medium.sh does, then writes FILE
# (ISO 9660 with Rock Ridge, modes kept); FILE appears only when complete.
medium_iso() {
    local medium=$1 file=$2 log
    [ -d "$medium" ] || die "$medium ist kein Verzeichnis."
    command -v xorriso >/dev/null || die "xorriso fehlt (Debian-Paket xorriso)."
    log=$(mktemp)
    if ! LORVANE_BUILD=$build "$top/scripts/check-medium.sh" "$medium" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        die "Das Medium in $medium ist nicht in Ordnung (siehe oben); es wurde kein Abbild geschrieben."
    fi
    rm -f "$file.part"
    if ! xorriso -as mkisofs -quiet -R -V LORVANE -o "$file.part" "$medium" 2>"$log"; then
        cat "$log" >&2
        rm -f "$log" "$file.part"
        die "xorriso konnte $file nicht schreiben."
    fi
    rm -f "$log"
    mv -f "$file.part" "$file"
    echo "$me: Abbild $file aus $medium geschrieben"
}
