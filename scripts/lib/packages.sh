# Sourced by the build scripts (bash). lv_need_packages PKG...: installs
# those of the named Debian packages that are missing, as root or through
# sudo. apt's output goes to stderr, so a script whose standard output is its
# result can call it. Another apt at work (an unattended upgrade, a second
# build beside this one) is waited for, not taken for a failure.

lv_need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "installiere ${missing[*]}" >&2
    if [ -z "${LV_APT_UPDATED:-}" ]; then
        # The lists lock has no timeout of its own: try again a while.
        local try
        for try in 1 2 3 4 5 6 7 8 9 10; do
            $sudo apt-get -o DPkg::Lock::Timeout=900 update -q >&2 && break
            [ "$try" -lt 10 ] || return 1
            sleep 15
        done
        LV_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q \
        --no-install-recommends "${missing[@]}" >&2
}
