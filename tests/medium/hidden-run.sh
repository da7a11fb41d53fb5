#!/bin/bash
# Runs a command the way a medium is used on a machine that has neither
# Apache nor PHP nor Qt: in a private mount namespace where the files of
# those Debian packages are hidden (each covered by an empty file), with the
# medium mounted read-only at MOUNTPOINT, as user UID.
#
# Usage: hidden-run.sh SOURCE MOUNTPOINT UID CMD...
#   SOURCE      the medium's directory (bind-mounted read-only), a FAT
#               image (*.img), mounted read-only as a desktop mounts a stick
#               (where the kernel can), or an ISO image (*.iso)
#   MOUNTPOINT  an existing directory
# The command is exec'd: its process id is this script's.
set -euo pipefail
if [ "${LV_HIDDEN_NS:-}" != 1 ]; then
    exec env LV_HIDDEN_NS=1 unshare -m --propagation private -- "$0" "$@"
fi
unset LV_HIDDEN_NS
[ $# -ge 4 ] || { echo "usage: $0 SOURCE MOUNTPOINT UID CMD..." >&2; exit 2; }
source=$1 mountpoint=$2 uid=$3
shift 3

if [ "${source%.iso}" != "$source" ]; then
    # An ISO image where the kernel reads ISO 9660; else through FUSE, by a
    # fuseiso whose process id goes to LV_FUSE_PID_FILE for the caller to end.
    if grep -qw iso9660 /proc/filesystems; then
        mount -t iso9660 -o loop,ro,nosuid,nodev "$source" "$mountpoint"
    else
        ( fuseiso "$source" "$mountpoint" -f -o allow_other >/dev/null 2>&1 &
          echo $! > "${LV_FUSE_PID_FILE:-/dev/null}" )
        for _ in $(seq 1 100); do
            [ -e "$mountpoint/autorun" ] && break
            sleep 0.05
        done
        [ -e "$mountpoint/autorun" ] || { echo "$0: fuseiso did not mount $source" >&2; exit 3; }
    fi
elif [ -f "$source" ]; then
    mount -t vfat -o "loop,ro,nosuid,nodev,uid=$uid,gid=$uid,shortname=mixed,utf8=1,showexec,flush" \
        "$source" "$mountpoint"
else
    mount --bind "$source" "$mountpoint"
    mount -o remount,bind,ro "$mountpoint"
fi

# LV_BROWSER_SCRIPT: a browser start script to put in the medium's place.
if [ -n "${LV_BROWSER_SCRIPT:-}" ]; then
    mount --bind "$LV_BROWSER_SCRIPT" "$mountpoint/browser/start-browser.sh"
fi
unset LV_BROWSER_SCRIPT LV_FUSE_PID_FILE

# Every library and program of these packages, by its real path.
pkgs=$(dpkg-query -W -f='${Package}\n' \
       | grep -E '^(apache2|apache2-bin|apache2-data|libapache2-mod-php.*|php.*|libapr1|libaprutil1.*|libqt6.*|qt6-.*)$' || true)
empty=$(mktemp)
hidden=0
while IFS= read -r f; do
    mount --bind "$empty" "$f"
    hidden=$((hidden + 1))
done < <(for p in $pkgs; do dpkg -L "$p" 2>/dev/null; done \
         | while IFS= read -r f; do
               [ -f "$f" ] || continue
               case $f in *.so|*.so.*|*/bin/*|*/sbin/*) readlink -f "$f" ;; esac
           done | sort -u)
# The mounts keep the empty file; the directory is the caller's.
rm -f "$empty"
for d in /etc/php /etc/apache2 /usr/lib/apache2 /usr/lib/php /usr/lib/x86_64-linux-gnu/qt6; do
    [ -d "$d" ] && mount -t tmpfs -o ro,size=4k none "$d"
done
for f in /usr/sbin/apache2 /usr/lib/apache2/modules/libphp8.2.so /usr/lib/x86_64-linux-gnu/libQt6Core.so.6 \
         /usr/lib/x86_64-linux-gnu/libapr-1.so.0; do
    if [ -s "$f" ]; then
        echo "$0: $f is still visible" >&2
        exit 3
    fi
done
echo "hidden: $hidden files" >&2

if [ "$uid" = 0 ]; then
    exec "$@"
fi
exec setpriv --reuid="$uid" --regid="$uid" --clear-groups -- "$@"
