#!/bin/sh
# Stands in for a browser in a snap or flatpak sandbox, as the medium's
# browser start script meets one: the real browser runs with a /tmp of its
# own, a home it may write only in the sandbox's folder, and the sandbox's
# own settings of HOME and the XDG folders.
#
#   sandbox-stand-in.sh snap NAME REAL ARG...      as /snap/bin/NAME
#   sandbox-stand-in.sh flatpak ID REAL info ID    as "flatpak info ID"
#   sandbox-stand-in.sh flatpak ID REAL run [--env=V=X]... ID ARG...
#
# REAL is the browser that runs (chromium, firefox-esr). A user other than
# root gets a user namespace for the mounts.
set -eu
mode=$1 name=$2 real=$3
shift 3
home=${HOME:?}
case $mode in
snap)
    place=$home/snap/$name
    # What snapd makes at a snap's first start: a folder per revision,
    # "current" naming it, and "common".
    mkdir -p "$place/x1" "$place/common"
    [ -e "$place/current" ] || ln -s x1 "$place/current"
    HOME=$place/x1
    if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
        XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR/snap.$name
        mkdir -p "$XDG_RUNTIME_DIR"
        chmod 0700 "$XDG_RUNTIME_DIR"
    fi
    export HOME XDG_RUNTIME_DIR
    ;;
flatpak)
    case ${1:-} in
    info)
        [ "${2:-}" = "$name" ] || { echo "error: $2 not installed" >&2; exit 1; }
        printf 'Ref: app/%s/x86_64/stable\n' "$name"
        exit 0
        ;;
    run) shift ;;
    *)
        echo "flatpak stand-in: no command $*" >&2
        exit 2
        ;;
    esac
    place=$home/.var/app/$name
    mkdir -p "$place/cache" "$place/config" "$place/data" "$place/.local/state"
    XDG_CONFIG_HOME=$place/config XDG_CACHE_HOME=$place/cache XDG_DATA_HOME=$place/data
    XDG_STATE_HOME=$place/.local/state
    export XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
    [ -z "${XDG_RUNTIME_DIR:-}" ] || mkdir -p "$XDG_RUNTIME_DIR/app/$name"
    while [ $# -gt 0 ]; do
        case $1 in
        --env=*)
            var=${1#--env=}
            value=${var#*=}
            var=${var%%=*}
            case $var in '' | *[!A-Za-z0-9_]*) echo "flatpak stand-in: bad $1" >&2; exit 2 ;; esac
            export "$var=$value"
            shift
            ;;
        --*) shift ;;
        *) break ;;
        esac
    done
    [ "${1:-}" = "$name" ] || { echo "error: app/${1:-} not installed" >&2; exit 1; }
    shift
    ;;
*)
    echo "sandbox stand-in: snap or flatpak, not $mode" >&2
    exit 2
    ;;
esac

# A user other than root mounts as root of a user namespace, and the
# browser runs as that user again in one below it.
uid=$(id -u) gid=$(id -g)
ns="--mount --propagation private"
[ "$uid" -eq 0 ] || ns="--map-root-user $ns"
# A PATH of the sandbox's own, as snaps and flatpaks set one.
# shellcheck disable=SC2086 # the options, word by word
exec /usr/bin/env PATH=/usr/sbin:/usr/bin:/sbin:/bin unshare $ns -- /bin/sh -ec '
    home=$1 place=$2 real=$3 uid=$4 gid=$5
    shift 5
    mount -t tmpfs -o mode=1777 sandbox-tmp /tmp
    mount --rbind "$home" "$home"
    mount --bind "$place" "$place"
    mount -o remount,bind,ro "$home"
    [ "$uid" -eq 0 ] || exec unshare --map-user="$uid" --map-group="$gid" -- "$real" "$@"
    exec "$real" "$@"
' sandbox "$home" "$place" "$real" "$uid" "$gid" "$@"
