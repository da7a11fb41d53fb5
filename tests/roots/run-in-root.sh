#!/bin/bash
# Starts a medium inside a test root (tests/roots/make-root.sh) the way a user
# of that system starts it: through the medium's autorun, on an X display,
# with the medium mounted read-only where a desktop mounts a stick
# (/media/lvuser/LORVANE). All of it runs in private mount, network (only
# loopback, up) and pid namespaces: the root stays as it was (the run writes
# to a layer in memory), nothing of the run is seen outside, and whatever is
# still running when the run ends is ended with it.
#
# Usage: run-in-root.sh [OPTIONS] ROOT MEDIUM [ARG...]
#   ROOT    a root file system
#   MEDIUM  the medium's directory
#   ARG     arguments for autorun
# Options:
#   --user NAME      who starts it: root, or a user of the root (default lvuser)
#   --out DIR        the launcher's output goes to DIR/stdout and DIR/stderr,
#                    its exit status to DIR/status (default: this script's)
#   --browser FILE   FILE takes the place of the medium's browser start script
#   --display root|host  the X server: the root's Xvfb (default), or this
#                    machine's, for a root that cannot run its own
#   --env NAME=VALUE more environment for the launcher (repeatable)
#   --driver FILE    a bash script run beside the launcher, on this machine's
#                    side of the root but in the run's namespaces; the run ends
#                    with it and takes its exit status. It finds:
#                    LV_ROOT (the root as mounted), LV_MEDIUM (the medium's
#                    path in the root), LV_OUT, LV_STATUS_FILE, LV_LAUNCHER_PID,
#                    LV_XVFB_PID, LV_USER, LV_UID, DISPLAY, LV_ROOTS_DIR (a
#                    copy of this script's directory), LV_STARTED (a file
#                    older than anything the run writes).
#                    Without a driver the run waits for the launcher and takes
#                    its exit status.
#   --prepare FILE   a bash script run before the launcher, on this machine's
#                    side, to change the root for the run (it finds LV_ROOT,
#                    LV_UID, LV_GID, LV_HOME)
#   --timeout S      bound of the whole run (default 180)
# Needs root. Host /tmp and /mnt are covered by empty file systems in the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
me=$(basename "$0")
die() { echo "$me: $*" >&2; exit 2; }

if [ "${LV_ROOT_RUN_NS:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || die "needs root (namespaces, mounts, chroot)"
    # However this script ends, the namespace's first process is killed, and
    # with it everything in the namespace: unshare kills it when it ends
    # itself (--kill-child), and unshare is killed when this script ends
    # (--pdeathsig) or gets a signal (which unshare would ignore).
    LV_ROOT_RUN_NS=1 setpriv --pdeathsig KILL -- unshare --mount --net --pid --fork --kill-child \
        --mount-proc --propagation private -- "$0" "$@" &
    ns=$!
    trap 'kill -KILL "$ns" 2>/dev/null' HUP INT TERM
    while :; do
        wait "$ns"
        status=$?
        kill -0 "$ns" 2>/dev/null || exit "$status"
    done
fi
unset LV_ROOT_RUN_NS

user=lvuser out= browser= display=root driver= prepare= timeout=180
extra_env=()
while [ $# -gt 0 ]; do
    case $1 in
        --user) user=${2:?}; shift 2 ;;
        --out) out=${2:?}; shift 2 ;;
        --browser) browser=${2:?}; shift 2 ;;
        --display) display=${2:?}; shift 2 ;;
        --env) extra_env+=("${2:?}"); shift 2 ;;
        --driver) driver=${2:?}; shift 2 ;;
        --prepare) prepare=${2:?}; shift 2 ;;
        --timeout) timeout=${2:?}; shift 2 ;;
        --) shift; break ;;
        -*) die "unknown option $1" ;;
        *) break ;;
    esac
done
[ $# -ge 2 ] || die "usage: $me [OPTIONS] ROOT MEDIUM [ARG...]"
root_src=$(cd "$1" && pwd) medium_src=$(cd "$2" && pwd)
shift 2
[ -x "$root_src/bin/sh" ] || die "$root_src is no root file system"
[ -f "$medium_src/autorun" ] || die "$medium_src holds no autorun"
[ -z "$out" ] || { [ -d "$out" ] || die "no directory $out"; out=$(cd "$out" && pwd); }
[ -z "$browser" ] || { [ -f "$browser" ] || die "no file $browser"; }
[ -z "$driver" ] || { [ -f "$driver" ] || die "no file $driver"; }
[ -z "$prepare" ] || { [ -f "$prepare" ] || die "no file $prepare"; }
case $display in root|host) ;; *) die "--display root or host" ;; esac

# From here on this is the namespace's first process: ending it ends every
# process of the run, and the mounts go with the namespace.
finish() {
    local status=$?
    set +e
    trap '' HUP INT TERM
    kill -KILL -1 2>/dev/null
    wait 2>/dev/null
    exit "$status"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

ip link set lo up

# The run's own places, in memory.
mount -t tmpfs -o mode=0755,size=2g lv-run /mnt
stage=/mnt/lv
mkdir -p "$stage/upper" "$stage/work" "$stage/root" "$stage/out"
r=$stage/root
mount -t overlay lv-root -o "lowerdir=$root_src,upperdir=$stage/upper,workdir=$stage/work" "$r"
[ -n "$out" ] && mount --bind "$out" "$stage/out"
# Copies of what the run reads from this machine's side: /tmp, where these
# may lie, is covered below.
[ -n "$driver" ] && cp "$driver" "$stage/driver.sh"
[ -n "$browser" ] && cp "$browser" "$stage/browser.sh"
[ -n "$prepare" ] && cp "$prepare" "$stage/prepare.sh"
cp -r "$here" "$stage/roots"

mount -t proc proc "$r/proc"
mount -t tmpfs -o mode=0755,nosuid dev "$r/dev"
for n in null zero full random urandom tty; do
    : > "$r/dev/$n"
    mount --bind "/dev/$n" "$r/dev/$n"
done
mkdir -p "$r/dev/shm" "$r/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm"
ln -s /proc/self/fd "$r/dev/fd"
ln -s /proc/self/fd/0 "$r/dev/stdin"
ln -s /proc/self/fd/1 "$r/dev/stdout"
ln -s /proc/self/fd/2 "$r/dev/stderr"

medium=/media/lvuser/LORVANE
mkdir -p "$r$medium"
mount --bind "$medium_src" "$r$medium"
mount -o remount,bind,ro,nosuid,nodev "$r$medium"
[ -n "$browser" ] && mount --bind -o ro "$stage/browser.sh" "$r$medium/browser/start-browser.sh"
# This machine's /tmp stays out of the run (and an X server of this
# machine's keeps its sockets in the run's).
mount -t tmpfs -o mode=1777 lv-tmp /tmp

# The user, as the root's own files know it.
if [ "$user" = root ]; then
    uid=0 gid=0 home=/root
else
    IFS=: read -r _ _ uid gid _ home _ < <(grep "^$user:" "$r/etc/passwd") \
        || die "the root has no user $user"
fi
mkdir -p "$r/run/user/$uid" "$r/run/lv-browser"
chown "$uid:$gid" "$r/run/user/$uid"
chmod 0700 "$r/run/user/$uid"
chmod 0777 "$r/run/lv-browser"
if [ -n "$prepare" ]; then
    LV_ROOT=$r LV_UID=$uid LV_GID=$gid LV_HOME=$home bash "$stage/prepare.sh" || die "the run's preparation failed"
fi

# The X server.
if [ "$display" = root ]; then
    xvfb=(chroot "$r" /usr/bin/Xvfb)
else
    xvfb=(Xvfb)
fi
"${xvfb[@]}" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$stage/display" 2>"$stage/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$stage/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[ -s "$stage/display" ] || { cat "$stage/xvfb.log" >&2; die "Xvfb gave no display"; }
export DISPLAY=":$(head -n 1 "$stage/display")"

# The launcher, started as a desktop starts a medium's autorun: from the
# user's home, with a desktop's environment and nothing of this script's.
path=/usr/local/bin:/usr/bin:/bin
[ "$uid" = 0 ] && path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
env_list=(HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/sh PATH="$path" LANG=C.UTF-8
          DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="/run/user/$uid" LORVANE_BROWSER_OUT=/run/lv-browser
          "${extra_env[@]}")
cmd=(chroot "$r")
[ "$uid" != 0 ] && cmd+=(/usr/bin/setpriv --reuid="$uid" --regid="$gid" --init-groups --)
cmd+=(/usr/bin/env -i "${env_list[@]}" /bin/sh -c 'cd "$HOME" && exec /bin/sh "$0" "$@"' "$medium/autorun" "$@")

status_file=$stage/out/status
# What the run writes is newer than this.
touch "$stage/started"
rm -f "$status_file" "$stage/out/stdout" "$stage/out/stderr"
(
    set +e
    trap - EXIT HUP INT TERM
    if [ -n "$out" ]; then
        "${cmd[@]}" >"$stage/out/stdout" 2>"$stage/out/stderr" </dev/null &
    else
        "${cmd[@]}" </dev/null &
    fi
    echo $! > "$stage/launcher.pid"
    wait $!
    echo $? > "$status_file.part"
    mv -f "$status_file.part" "$status_file"
) &
for _ in $(seq 1 50); do
    [ -s "$stage/launcher.pid" ] && break
    sleep 0.1
done
launcher=$(cat "$stage/launcher.pid")

if [ -n "$driver" ]; then
    set +e
    LV_ROOT=$r LV_MEDIUM=$medium LV_OUT=$stage/out LV_STATUS_FILE=$status_file \
    LV_LAUNCHER_PID=$launcher LV_XVFB_PID=$xvfb_pid LV_USER=$user LV_UID=$uid LV_ROOTS_DIR=$stage/roots LV_STARTED=$stage/started \
        timeout --kill-after=5 "$timeout" bash "$stage/driver.sh"
    status=$?
    [ "$status" -eq 124 ] && echo "$me: the run took longer than $timeout s" >&2
    exit "$status"
fi

for _ in $(seq 1 $((timeout * 10))); do
    [ -s "$status_file" ] && exit "$(cat "$status_file")"
    sleep 0.1
done
echo "$me: the launcher was still running after $timeout s" >&2
exit 124
