#!/usr/bin/env bash
# What one poll of -j N costs through an sshfs mount, beside one read of the
# same directory, and how late a read of the directory sees a slot taken
# through another mount.  Prints Markdown tables; asserts nothing.
#
#   bench/network_slots.sh           # 40 runs a median, about 2 minutes
#   bench/network_slots.sh --quick   # 10 runs, about a minute
#
# LKS names the program (default build/release/lks, built if missing),
# MEASURE bench/measure (built here if not given).  The share is
# bench/sshfs_share.sh's: the slots are made through mount A and looked at
# through mount B.  Each row is one look (start-up, one poll, exit), the
# rows interleaved run by run; a waiter polls every 500 ms, these runs back
# to back, so both find sshfs's caches warm.  Progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/network_start.sh

runs=40
[ "${1:-}" = "--quick" ] && runs=10

. bench/sshfs_share.sh
build_measure
start_share a b
A=$work/a B=$work/b

echo "| N: one look through sshfs, wall time, median | one stat, no -j | N probes, slots absent | N probes, slots held | one read, no slot there | one read, N slots there |"
echo "|---|---|---|---|---|---|"
for n in 1 8 64 256 1000; do
  echo "slots on sshfs: N = $n ..." >&2
  mkdir "$A/a$n" "$A/h$n"
  for i in $(seq "$n"); do echo "$$ bench" >"$A/h$n/S.$i"; done
  "$measure" wall "$runs" \
    "$lks" -n waitfor "$B/a$n/S" :: \
    "$lks" -j "$n" wait "$B/a$n/S" :: \
    "$lks" -n -j "$n" lock "$B/h$n/S" :: \
    "$lks" -n waitfor "$B/a$n/S.zz*" :: \
    "$lks" -n waitfor "$B/h$n/S.zz*" | medians | sed "s/^/| $n | /; s/\$/ |/"
done

# A slot taken through A in a directory that B has just read: how long
# until B's look says a slot is there, through the N probes and through a
# read of the directory (a pattern for the same slots).
echo "a slot taken through another mount ..." >&2
mkdir "$A/seen"
for i in 1 2 3 4 5 6 7; do echo "$$ bench" >"$A/seen/S.$i"; done
"$lks" -n wait "$B/seen/S.*" >/dev/null || true  # B reads the directory
"$lks" -n -j 8 wait "$B/seen/S" >/dev/null || true
echo "$$ bench" >"$A/seen/S.8"
rm "$A/seen/S."[1-7]
start=$EPOCHREALTIME
probes='' listing=''
while [ -z "$probes" ] || [ -z "$listing" ]; do
  elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", b - a }')
  if [ -z "$probes" ] && ! "$lks" -n -j 8 wait "$B/seen/S" >/dev/null; then
    probes=$elapsed
  fi
  if [ -z "$listing" ] && ! "$lks" -n wait "$B/seen/S.*" >/dev/null; then
    listing=$elapsed
  fi
  if awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { exit !(b - a > 60) }'; then
    probes=${probes:-"over 60 s"} listing=${listing:-"over 60 s"}
  fi
  sleep 0.5
done
echo
echo "| slot 8 of 8 taken through A, the other 7 released, seen through B | first look that sees it |"
echo "|---|---|"
echo "| 8 probes, \`lks -n -j 8 wait S\` | after $probes |"
echo "| one read of the directory, \`lks -n wait 'S.*'\` | after $listing |"
