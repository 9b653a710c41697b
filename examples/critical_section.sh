#!/bin/sh
# Adds one to the number in a counter file.  Reading, pausing and writing
# back is a race when several copies run at once; the lock makes each copy
# wait its turn, so N copies always add N:
#
#   for i in 1 2 3; do ./critical_section.sh counter & done; wait; cat counter
#
# LKS names the lks program to use (default: lks on the PATH).
LKS=${LKS:-lks}
counter=${1:-counter}
lock=$counter.lck

"$LKS" -t 60 lock "$lock" >/dev/null || {
  echo "$0: could not lock $lock" >&2
  exit 1
}
# Set only now that the lock is ours: a copy that gave up must not delete
# another copy's lock.  INT and TERM go through exit so that the EXIT trap
# runs in every shell; -t -1 looks once, so the unlock cannot hang if
# someone has removed the lock already.
trap '"$LKS" -t -1 unlock "$lock" >/dev/null' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

value=$(cat "$counter" 2>/dev/null || echo 0)
sleep 1  # the slow work that makes the race likely
echo $((value + 1)) >"$counter"
