# shellcheck shell=bash
# Sourced by the CephFS measures: a private CephFS (its state under
# build/bench-ceph) of one monitor, one OSD that keeps its objects in memory
# (memstore) and one MDS, auth none, msgr2 only on 127.0.0.4, pools of one
# copy and 8 placement groups, as tests/e2e/ceph_cluster.cpp makes it.
# `start_cluster a b c` mounts it at $work/a, $work/b and $work/c with
# ceph-fuse's default options, each mount a client with a cache of its own;
# the exit trap unmounts them, stops the clients and the daemons by their
# pids (the MDS ignores SIGTERM: SIGKILL after 3 s) and removes $work.  The
# monitor listens on port 3308 and the OSD and MDS within 7200-7249, ports
# that the tests' clusters (3300-3302, 6800-6949) leave alone.  Needs
# root_dir set and the current directory at the repository's root.

for part in ceph-mon ceph-osd ceph-mds ceph-fuse monmaptool ceph; do
  command -v "$part" >/dev/null || { echo "missing: $part" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "the Ceph daemons need root here" >&2; exit 1; }
[ -w /dev/fuse ] || { echo "no usable /dev/fuse" >&2; exit 1; }

mkdir -p build/bench-ceph
work=$(mktemp -d "$root_dir/build/bench-ceph/run-XXXXXX")
ceph_pids=()
mounts=()
cleanup() {
  for point in "${mounts[@]}"; do
    if grep -q " $point " /proc/self/mountinfo; then
      umount "$point" 2>/dev/null || umount -l "$point" || true
    fi
  done
  # Clients first, then the MDS, the OSD and the monitor: the last started
  # goes first.
  local i pid
  for ((i = ${#ceph_pids[@]} - 1; i >= 0; --i)); do
    pid=${ceph_pids[i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Remove nothing through a mount that stayed.
  if ! grep -q " $work/" /proc/self/mountinfo; then rm -rf "$work"; fi
}
trap cleanup EXIT

cf() { ceph -c "$work/ceph.conf" --connect-timeout 30 "$@" >>"$work/cli.out" 2>&1; }

start_cluster() {
  local fsid uuid
  fsid=$(cat /proc/sys/kernel/random/uuid)
  mkdir -p "$work"/{run,log,crash,mon,osd/0,mds/a}
  cat >"$work/ceph.conf" <<CONF
[global]
fsid = $fsid
mon host = v2:127.0.0.4:3308
public addr = 127.0.0.4
cluster addr = 127.0.0.4
ms bind msgr1 = false
ms bind msgr2 = true
ms bind ipv6 = false
ms bind port min = 7200
ms bind port max = 7249
auth cluster required = none
auth service required = none
auth client required = none
keyring = $work/keyring
run dir = $work/run
log file = $work/log/\$name.log
mon cluster log file = $work/log/cluster.log
admin socket = $work/run/\$name.asok
pid file = $work/run/\$name.pid
crash dir = $work/crash
mon data = $work/mon/\$id
osd data = $work/osd/\$id
mds data = $work/mds/\$id
mon data avail warn = 1
osd objectstore = memstore
memstore device bytes = 536870912
osd op num shards = 1
osd op num threads per shard = 1
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
mon allow pool size one = true
mon warn on pool no redundancy = false
osd crush chooseleaf type = 0
CONF
  : >"$work/keyring"
  local conf=$work/ceph.conf
  monmaptool --create --addv a "[v2:127.0.0.4:3308]" --fsid "$fsid" \
    "$work/monmap" >>"$work/log/mkfs.out" 2>&1
  ceph-mon -c "$conf" --mkfs -i a --monmap "$work/monmap" >>"$work/log/mkfs.out" 2>&1
  ceph-mon -c "$conf" -i a -f >>"$work/log/mon.out" 2>&1 &
  ceph_pids+=($!)
  uuid=$(cat /proc/sys/kernel/random/uuid)
  cf osd new "$uuid"
  ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$uuid" >>"$work/log/mkfs.out" 2>&1
  ceph-osd -c "$conf" -i 0 -f >>"$work/log/osd.out" 2>&1 &
  ceph_pids+=($!)
  cf osd pool create data 8
  cf osd pool create metadata 8
  cf fs new lks metadata data
  ceph-mds -c "$conf" -i a -f >>"$work/log/mds.out" 2>&1 &
  ceph_pids+=($!)
  for _ in $(seq 120); do
    ceph -c "$conf" --connect-timeout 30 mds stat 2>/dev/null | grep -q up:active && break
    sleep 0.5
  done
  local m
  for m in "$@"; do
    mkdir "$work/$m"
    mounts+=("$work/$m")
    ceph-fuse -c "$conf" -n "client.$m" -f "$work/$m" >>"$work/$m.log" 2>&1 &
    ceph_pids+=($!)
    for _ in $(seq 300); do
      grep -q " $work/$m " /proc/self/mountinfo && stat "$work/$m" >/dev/null 2>&1 && break
      sleep 0.1
    done
  done
}
