#!/usr/bin/env bash
# Changes seen across three FUSE mounts of one GlusterFS volume, as machines
# share a directory: the rows of bench/network_rows.sh, as
# bench/network_handoff.sh measures them on sshfs.  Prints one Markdown
# table; asserts nothing.
#
#   bench/network_gluster.sh           # 8 rounds a row, about 3.5 minutes
#   bench/network_gluster.sh --quick   # 3 rounds, about 2.5 minutes
#   OPEN_BEHIND=off bench/network_gluster.sh   # the volume without open-behind
#
# LKS names the program (default build/release/lks, built if missing).  A
# private glusterd (its state under build/bench-gluster) serves a volume of
# three replicas, default options, with its bricks on 127.0.0.2; mounts A,
# B and C use the FUSE client's default options.  It needs root, /dev/fuse
# and port 24007 free (glusterd's, fixed); it waits for /tmp/lks-gluster.lock
# (flock(1)), which the tests hold while they run GlusterFS, so do not run
# it under that lock yourself.  What GlusterFS writes under
# /var/lib/glusterd, /var/run/gluster and /var/log/glusterfs while it runs
# is removed at the end.  With nft, a last row cuts mount C off one brick
# through a private nftables table, removed at the end too (1.5 minutes;
# left out of --quick).
# Progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/network_start.sh

rounds=8
[ "${1:-}" = "--quick" ] && rounds=3

. bench/gluster_volume.sh
start_volume a b c
A=$work/a B=$work/b C=$work/c

# ROWS: other rows on the same mounts (bench/replaced_rows.sh), and then
# no cut-off row.
. "${ROWS:-bench/network_rows.sh}"
[ -n "${ROWS:-}" ] && exit 0

# One mount cut off from one brick without a word, as by a cut cable:
# nftables drops the packets of mount C's connection to brick 1.  A probe
# through C then waits for the client's network.ping-timeout (42 s by
# default) before the client gives up on that brick and goes on with the
# other two.  It waits out that timeout, so --quick leaves it out.
if [ "${1:-}" != "--quick" ] && command -v nft >/dev/null; then
  echo "a probe through a mount cut off from one brick ..." >&2
  brick_port=$(pgrep -af -- "--brick-name $work/bricks/b1" |
    sed -n 's/.*--brick-port \([0-9]*\).*/\1/p' | head -n 1)
  client=$(pgrep -f -- "--process-name fuse.* $work/c\$" | head -n 1)
  client_port=$(ss -tnpH state established "( dport = :$brick_port )" |
    grep "pid=$client," | awk '{ split($3, a, ":"); print a[2] }' | head -n 1)
  echo x >"$A/cut.lck"
  "$lks" -t 5 waitfor "$C/cut.lck" >/dev/null
  nft add table inet "$cut_table"
  nft add chain inet "$cut_table" out '{ type filter hook output priority 0; }'
  nft add rule inet "$cut_table" out tcp sport "$client_port" tcp dport "$brick_port" drop
  nft add rule inet "$cut_table" out tcp sport "$brick_port" tcp dport "$client_port" drop
  sleep 2  # past the client's caches, so that the probe asks the bricks
  start=$(now)
  "$lks" -t 1 waitfor "$C/cut.lck" >/dev/null && status=0 || status=$?
  awk -v end="$(now)" -v start="$start" -v s=$status 'BEGIN {
    printf "| lks -t 1 waitfor through C, cut off from one brick | %.1f s, status %d | | | 1 |\n",
      end - start, s }'
  nft delete table inet "$cut_table"
  rm -f "$A/cut.lck"
fi
