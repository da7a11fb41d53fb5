# Sourced by make-medium.sh and check-medium.sh (bash): which shared
# libraries a medium leaves to the machine that runs it.
#   lv_read_host_libs FILE   reads the list (one soname or shell pattern a
#                            line, # comments); a missing file leaves it empty
#   lv_from_host SONAME      true when the list names it

lv_host_patterns=()

lv_read_host_libs() {
    local line
    lv_host_patterns=()
    [ -f "$1" ] || return 0
    while IFS= read -r line; do
        line=${line%%#*}
        line=${line//[[:space:]]/}
        [ -n "$line" ] && lv_host_patterns+=("$line")
    done < "$1"
}

lv_from_host() {
    local p
    for p in "${lv_host_patterns[@]}"; do
        # shellcheck disable=SC2053
        [[ $1 == $p ]] && return 0
    done
    return 1
}
