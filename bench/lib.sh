# Shared by the bench scripts. Sourced; needs $top.

# bench_runs DEFAULT: runs from BENCH_RUNS (a positive number) or DEFAULT.
bench_runs() {
    runs=${BENCH_RUNS:-$1}
    case $runs in
        '' | *[!0-9]* | 0) echo "$0: BENCH_RUNS must be a positive number" >&2; exit 2 ;;
    esac
}

# bench_close_setup DEFAULT: what the close benches need: runs, build,
# program (the console launcher, built) and the demo medium's title, with
# Xvfb, xdotool and perl there.
bench_close_setup() {
    bench_runs "$1"
    build=${LV_BUILD:-"$top/build"}
    program="$build/lorvane-console"
    title='^Vorlenta Merkanto$'
    for tool in Xvfb xdotool perl; do
        command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
    done
    [ -x "$program" ] || { echo "$0: $program is missing; build first" >&2; exit 1; }
}
