# shellcheck shell=bash
# Sourced by the GlusterFS measures: a private glusterd (its state under
# build/bench-gluster) serving a volume of three replicas, default options,
# with its bricks on 127.0.0.2.  `start_volume a b c` mounts it at
# $work/a, $work/b and $work/c with the FUSE client's default options; the
# exit trap unmounts them, stops the volume's daemons and glusterd by their
# pids, removes what GlusterFS wrote under /var meanwhile, and removes
# $work.  Needs root_dir set and the current directory at the repository's
# root.  glusterd's port 24007 and its paths under /var are fixed, so only
# one GlusterFS may run on the machine at once: the script that sources
# this runs itself again under flock(1) on /tmp/lks-gluster.lock, the lock
# the tests take too (-o: the daemons started here do not inherit it).

if [ -z "${LKS_GLUSTER_LOCK_HELD:-}" ]; then
  LKS_GLUSTER_LOCK_HELD=1 LKS=${lks:-} exec flock -o /tmp/lks-gluster.lock \
    bash "$root_dir/bench/${0##*/}" "$@"
fi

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
mounts=()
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
  for point in "${mounts[@]}"; do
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


start_volume() {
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
  for m in "$@"; do
    mkdir "$work/$m"
    mounts+=("$work/$m")
    mount -t glusterfs -o log-file="$work/$m.log" "127.0.0.1:/$volume" "$work/$m"
    for _ in $(seq 300); do
      [ "$(grep -l '^connected = 1$' \
        "$work/$m"/.meta/graphs/active/"$volume"-client-*/private 2>/dev/null |
        wc -l)" = 3 ] && break
      sleep 0.1
    done
  done
}
