#!/bin/sh
# A producer hands items to a consumer through a data file and a flag.
# The producer writes an item, then creates the flag; the consumer waits
# for the flag, reads the item and deletes the flag; the producer waits for
# the flag to vanish before it writes the next item.  Neither side ever
# sees the data file half written.
#
#   ./handshake.sh [directory]
#
# LKS names the lks program to use (default: lks on the PATH).
LKS=${LKS:-lks}
dir=${1:-.}
data=$dir/handshake.data
flag=$dir/handshake.ready

consume() {
  for i in 1 2 3; do
    "$LKS" -t 30 waitfor "$flag" >/dev/null || exit 10
    echo "consumer got: $(cat "$data")"
    "$LKS" unlock "$flag" >/dev/null  # the producer's turn again
  done
}

consume &
consumer=$!
for i in 1 2 3; do
  # Wait until the last item is taken.
  "$LKS" -t 30 wait "$flag" >/dev/null || {
    kill "$consumer"
    exit 10
  }
  echo "item $i" >"$data"
  : >"$flag"  # the item is complete: hand it over
done
wait "$consumer"
status=$?
rm -f "$data"
exit "$status"
