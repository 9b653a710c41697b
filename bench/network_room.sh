#!/usr/bin/env bash
# What one look of -f costs through an sshfs mount as the waiting room
# fills: the rows of bench/lksbench/turns.py's room_looks, the seats made
# through mount A and the runs made through mount B.  Prints one Markdown
# table; asserts nothing.
#
#   bench/network_room.sh           # 10 runs a median, about a minute
#   bench/network_room.sh --quick   # 5 runs
#
# LKS names the program (default build/release/lks, built if missing),
# MEASURE bench/measure (built here if not given).  The share is
# bench/sshfs_share.sh's.  Progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/network_start.sh

runs=10
[ "${1:-}" = "--quick" ] && runs=5

. bench/sshfs_share.sh
build_measure
start_share a b
A=$work/a B=$work/b

echo "| K seats: one run through sshfs, wall time, median | -n lock, held, no -f | -f -n lock, held: one look, no seat | -f -t 1 lock, held, seats 1 to K taken: a seat, 3 looks, leaving it | unlock, no -f | -f unlock, seat K alone taken: the naming |"
echo "|---|---|---|---|---|---|"
for k in 0 1 8 32 64; do
  echo "the room on sshfs: K = $k ..." >&2
  mkdir "$A/q$k" "$A/s$k"
  echo "$$ bench" >"$A/q$k/L"
  for i in $(seq "$k"); do echo "$$ bench" >"$A/q$k/L.q.$i"; done
  [ "$k" = 0 ] || echo "$$ bench" >"$A/s$k/L.q.$k"
  d=$B/q$k e=$B/s$k
  "$measure" wall "$runs" \
    "$lks" -n lock "$d/L" :: \
    "$lks" -f -n lock "$d/L" :: \
    "$lks" -f -t 1 lock "$d/L" :: \
    @touch "$e/L" \; "$lks" unlock "$e/L" :: \
    @rm "$e/L.next" \; @touch "$e/L" \; "$lks" -f unlock "$e/L" |
    medians | sed "s/^/| $k | /; s/\$/ |/"
done
