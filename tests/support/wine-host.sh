#!/bin/bash
# What a Windows test under Wine asks of the Linux side: things Wine cannot
# make from inside (a symbolic link, another owner, a FIFO) and a swapper
# racing the clean-up. Wine starts Unix programs but gives no handle to wait
# on, so the outcome goes to a file:   wine-host.sh DONE-FILE COMMAND ARGS...
#   link TARGET LINK            ln -s
#   chown UID PATH              another owner
#   fifo PATH                   mkfifo
#   remove PATH                 a test's temporary directory, links and all
#   swap-start SWAPPER A B PIDFILE   the swapper in the background, once it runs
#   swap-stop PIDFILE           ends it and waits until it is gone
# The environment is Wine's (a Windows PATH): ours is set here.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
done_file=$1
shift

run() {
  case "$1" in
    link) ln -s -- "$2" "$3" ;;
    chown) chown "$2:$2" -- "$3" ;;
    fifo) mkfifo -- "$2" ;;
    remove) rm -rf -- "$2" ;;
    swap-start)
      ready=$(mktemp) || return 1
      setsid "$2" "$3" "$4" >"$ready" 2>/dev/null </dev/null &
      echo $! >"$5"
      for _ in $(seq 200); do
        grep -q '^ready' "$ready" && { rm -f "$ready"; return 0; }
        sleep 0.05
      done
      rm -f "$ready"
      return 1 ;;
    swap-stop)
      pid=$(cat -- "$2") || return 1
      kill -9 "$pid" 2>/dev/null
      for _ in $(seq 200); do
        # Gone, or a zombie that no longer swaps.
        state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 0
        [ "$state" = Z ] && return 0
        sleep 0.05
      done
      return 1 ;;
    *) return 2 ;;
  esac
}

run "$@"
rc=$?
echo "$rc" >"$done_file.tmp" && mv -f -- "$done_file.tmp" "$done_file"
