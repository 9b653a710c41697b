#!/usr/bin/env bash
# Turns across two mounts of one shared directory, as two machines share
# it: a waiter on mount B against two holders that loop on mount A, each
# holding 0.2 s, with and without -f.  Prints one Markdown table; asserts
# nothing.
#
#   bench/network_turns.sh sshfs     # a private sshd (bench/sshfs_share.sh)
#   bench/network_turns.sh gluster   # a private glusterd (bench/gluster_volume.sh)
#   bench/network_turns.sh ceph      # a private CephFS (bench/ceph_cluster.sh)
#
# ROUNDS rounds for each kind of run (5 by default); a round in which the
# waiter does not get in lasts its -t 12.  LKS names the program (default
# build/release/lks, built if missing).  The GlusterFS run waits for
# /tmp/lks-gluster.lock as bench/network_gluster.sh does.  Progress goes to
# stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/network_start.sh

fs=${1:-sshfs}
rounds=${ROUNDS:-5}
case $fs in
  sshfs) . bench/sshfs_share.sh; start_share a b ;;
  gluster) . bench/gluster_volume.sh; start_volume a b ;;
  ceph) . bench/ceph_cluster.sh; start_cluster a b ;;
  *) echo "usage: $0 sshfs|gluster|ceph" >&2; exit 2 ;;
esac
A=$work/a B=$work/b

# Before -f, lks took it for a wrong command line.
kinds=("")
"$lks" -f -n wait "$work/none" >/dev/null 2>&1 && kinds+=("-f")

case $fs in
  sshfs) title="two sshfs mounts" ;;
  gluster) title="two GlusterFS mounts" ;;
  ceph) title="two ceph-fuse mounts" ;;
esac
echo "| $title: a waiter on B, -t 12, against two holders looping on A, 0.2 s each | got in | each round |"
echo "|---|---|---|"
for f in "${kinds[@]}"; do
  label="lks${f:+ $f}"
  echo "turns across $fs, $label: $rounds rounds ..." >&2
  got=0 each=()
  for _ in $(seq "$rounds"); do
    rm -f "$work/stop"
    holders=()
    for _ in 1 2; do
      # shellcheck disable=SC2086 # $f is one word or none
      (while [ ! -e "$work/stop" ]; do
        "$lks" $f -t 30 lock "$A/t.lck" -- sleep 0.2 >/dev/null || true
      done) &
      holders+=($!)
    done
    sleep 1  # both holders at it, each cache warm
    start=$(now)
    # shellcheck disable=SC2086
    if "$lks" $f -t 12 lock "$B/t.lck" -- true >/dev/null; then
      got=$((got + 1))
      each+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }')")
    else
      each+=("missed")
    fi
    : >"$work/stop"
    wait "${holders[@]}"
    rm -f "$A/t.lck"
    sleep 1
  done
  (IFS=,; echo "| $label | $got of $rounds | ${each[*]} |" | sed 's/,/, /g')
done
