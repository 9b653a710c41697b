#!/bin/sh
# Runs a job under a lock, but gives up with a message when the lock does
# not come free in time, instead of waiting without end.
#
#   ./timed_lock.sh [lock-file [seconds]]
#
# LKS names the lks program to use (default: lks on the PATH).
LKS=${LKS:-lks}
lock=${1:-job.lck}
seconds=${2:-10}

"$LKS" -t "$seconds" lock "$lock" >/dev/null
case $? in
  0) ;;
  10)
    echo "$0: $lock is still held after $seconds s; giving up." >&2
    exit 10
    ;;
  *)
    echo "$0: lks could not run." >&2
    exit 1
    ;;
esac
trap '"$LKS" -t -1 unlock "$lock" >/dev/null' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "Running the job."
