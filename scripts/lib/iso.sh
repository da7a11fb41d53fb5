# shellcheck shell=bash
# The ISO image of a finished medium, for make-medium.sh --from (sourced;
# it provides die, $me, $top and $build).
# shellcheck disable=SC2154

# medium_start_order DIR [CACHE-LIST]: the medium's files in the order the
# start reads them before the window (the start program and autorun, the
# launcher, its libraries in the loader's order, the platform plugins Qt
# looks into, the X plugin's libraries, catalogue, logo, fonts), then the
# files of CACHE-LIST in its order (what the cache warmer reads after the
# window), one path a line, relative to DIR.
medium_start_order() {
    local dir cache=${2:-} f libs
    dir=$(realpath -- "$1")
    libs=$(mktemp)
    [ -n "$cache" ] || cache=quendal/slurp.cfg
    # The libraries a program of DIR loads, in load order: its own, and
    # where the machine's runtime is taken, the medium's copy of it (which
    # a machine with an older one loads in its place).
    loaded() {
        local name path
        ldd "$dir/$1" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => \(.*\) (0x[0-9a-f]*)$/\1\t\2/p' |
            while IFS=$'\t' read -r name path; do
                [ -f "$path" ] || continue
                path=$(realpath -- "$path")
                case $path in
                "$dir"/*) echo "${path#"$dir"/}" ;;
                *)
                    for f in "runtime/cxx/$name" "runtime/$name"; do
                        if [ -f "$dir/$f" ]; then
                            echo "$f"
                            break
                        fi
                    done
                    ;;
                esac
            done
    }
    {
        printf '%s\n' autorun tell.sh lorvane runtime/lvrun
        (cd "$dir" && find runtime -maxdepth 1 -name 'ld-*.so*' -type f | LC_ALL=C sort)
        echo lorvane.bin
        loaded lorvane.bin >"$libs"
        (cd "$dir" && find plugins/platforms -type f -name '*.so' 2>/dev/null | LC_ALL=C sort) >>"$libs"
        loaded plugins/platforms/libqxcb.so >>"$libs"
        # Mapped whole but read only here and there (ICU's data, 30 MB): at
        # the end, where it does not stretch the span of the start's reads.
        while IFS= read -r f; do
            case $f in runtime/*) continue ;; esac
            if [ "$(stat -c %s "$dir/$f")" -gt 16777216 ]; then
                echo "$f" >>"$libs.big"
            else
                echo "$f"
            fi
        done <"$libs"
        printf '%s\n' qt.conf lorvane_de.qm
        (cd "$dir" && find translations php5 logos fonts -maxdepth 1 -type f 2>/dev/null |
            grep -E '^(translations/|php5/php\.nin$|logos/startlogo\.png$|fonts/)' | LC_ALL=C sort)
        [ ! -f "$libs.big" ] || cat "$libs.big"
        # The medium's runtime only where the machine's is older.
        grep '^runtime/' "$libs" || true
        echo "$cache"
        [ ! -f "$dir/$cache" ] || cat "$dir/$cache"
    } | awk '!seen[$0]++' | while IFS= read -r f; do
        if [ -f "$dir/$f" ]; then
            printf '%s\n' "$f"
        fi
    done
    rm -f "$libs" "$libs.big"
}

# medium_xorriso DIR FILE LABEL [CACHE-LIST]: the image of DIR (ISO 9660
# with Rock Ridge, modes kept), its files' data in the order of
# medium_start_order: from a DVD the start's reads then lie one after the
# other.
medium_xorriso() {
    local dir=$1 file=$2 label=$3 weights status=0
    weights=$(mktemp)
    medium_start_order "$dir" "${4:-}" | awk '{ printf "%d /%s\n", 1000000 - NR, $0 }' >"$weights"
    xorriso -as mkisofs -quiet -R -V "$label" --sort-weight-list "$weights" -o "$file" "$dir" || status=$?
    rm -f "$weights"
    return "$status"
}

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
    if ! medium_xorriso "$medium" "$file.part" "$label" 2>"$log"; then
        cat "$log" >&2
        rm -f "$log" "$file.part"
        die "xorriso konnte $file nicht schreiben."
    fi
    rm -f "$log"
    mv -f "$file.part" "$file"
    echo "$me: Abbild $file aus $medium geschrieben"
}
