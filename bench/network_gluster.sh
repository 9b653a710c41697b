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
# and port 24007 free (glusterd's, fixed).  What GlusterFS writes under
# /var/lib/glusterd, /var/run/gluster and /var/log/glusterfs while it runs
# is removed at the end.  With nft, a last row cuts mount C off one brick
# through a private nftables table, removed at the end too (1.5 minutes).
# Progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD

rounds=8
[ "${1:-}" = "--quick" ] && rounds=3

lks=${LKS:-build/release/lks}
if [ ! -x "$lks" ]; then
  cmake --preset release >&2 && cmake --build --preset release >&2
fi
lks=$(realpath "$lks")

for part in glusterd gluster mount.glusterfs python3; do
  command -v "$part" >/dev/null || { echo "missing: $part" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "glusterd needs root" >&2; exit 1; }
[ -w /dev/fuse ] || { echo "no usable /dev/fuse" >&2; exit 1; }
if python3 -c "import socket; socket.create_connection(('127.0.0.1', 24007), 1)" 2>/dev/null; then
  echo "another glusterd listens on port 24007" >&2
  exit 1
fi

fixed_paths=(/var/lib/glusterd /var/run/gluster /var/log/glusterfs)
mkdir -p build/bench-gluster
work=$(mktemp -d "$root_dir/build/bench-gluster/run-XXXXXX")
find "${fixed_paths[@]}" 2>/dev/null | sort >"$work/found-before" || true
volume=lks${work: -6}
glusterd_pid=
cut_table=lks_bench_${work: -6}
gl() {
  gluster --mode=script --glusterd-sock="$work/run/glusterd.socket" \
    --log-file="$work/cli.log" "$@" >>"$work/cli.out" 2>&1
}
# The pids of the daemons glusterd started for this volume, found by the
# paths in their command lines.
volume_pids() {
  pgrep -f -- "$work/" || true
}
cleanup() {
  for point in "$work"/a "$work"/b "$work"/c; do
    if mountpoint -q "$point" 2>/dev/null || [ ! -r "$point" ]; then
      umount "$point" 2>/dev/null || umount -l "$point" || true
    fi
  done
  nft delete table inet "$cut_table" 2>/dev/null || true
  [ -n "$glusterd_pid" ] && gl volume stop "$volume" force || true
  for pid in $(volume_pids); do kill "$pid" 2>/dev/null || true; done
  [ -n "$glusterd_pid" ] && kill "$glusterd_pid" 2>/dev/null || true
  [ -n "$glusterd_pid" ] && wait "$glusterd_pid" 2>/dev/null || true
  # What appeared under the fixed paths, deepest first.
  find "${fixed_paths[@]}" 2>/dev/null | sort | comm -13 "$work/found-before" - |
    sort -r | while read -r path; do rm -rf "$path"; done
  # Remove nothing through a mount that stayed.
  if ! grep -q " $work/" /proc/self/mountinfo; then rm -rf "$work"; fi
}
trap cleanup EXIT

# --- the volume -------------------------------------------------------------
mkdir "$work/state" "$work/run" "$work/bricks"
sed "s|^\( *option working-directory\).*|\1 $work/state\n    option run-directory $work/run\n    option glusterd-sockfile $work/run/glusterd.socket|" \
  /etc/glusterfs/glusterd.vol >"$work/glusterd.vol"
glusterd -N -f "$work/glusterd.vol" -p "$work/glusterd.pid" \
  -l "$work/glusterd.log" >>"$work/glusterd.log" 2>&1 &
glusterd_pid=$!
for _ in $(seq 300); do gl volume list && break; sleep 0.1; done
# Bricks on 127.0.0.2: the CLI refuses 127.0.0.1 as a brick's host; force,
# since all three replicas are on one machine.
gl volume create "$volume" replica 3 127.0.0.2:"$work"/bricks/b{1,2,3} force
# open-behind answers an open on the client, from what it knows of the file.
[ -n "${OPEN_BEHIND:-}" ] &&
  gl volume set "$volume" performance.open-behind "$OPEN_BEHIND"
gl volume start "$volume"
for m in a b c; do
  mkdir "$work/$m"
  mount -t glusterfs -o log-file="$work/$m.log" "127.0.0.1:/$volume" "$work/$m"
  for _ in $(seq 300); do
    [ "$(grep -l '^connected = 1$' \
      "$work/$m"/.meta/graphs/active/"$volume"-client-*/private 2>/dev/null |
      wc -l)" = 3 ] && break
    sleep 0.1
  done
done
A=$work/a B=$work/b C=$work/c

# ROWS: other rows on the same mounts (bench/replaced_rows.sh), and then
# no cut-off row.
. "${ROWS:-bench/network_rows.sh}"
[ -n "${ROWS:-}" ] && exit 0

# One mount cut off from one brick without a word, as by a cut cable:
# nftables drops the packets of mount C's connection to brick 1.  A probe
# through C then waits for the client's network.ping-timeout (42 s by
# default) before the client gives up on that brick and goes on with the
# other two.
if command -v nft >/dev/null; then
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
