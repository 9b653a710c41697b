#!/usr/bin/env bash
# Changes seen across two sshfs mounts of one export, as two machines share
# a directory: lks against a plain stat() poller, and a lock handed from one
# mount to the other.  Prints one Markdown table; asserts nothing.
#
#   bench/network_handoff.sh           # 8 rounds a row, about 4 minutes
#   bench/network_handoff.sh --quick   # 3 rounds, about 1.5 minutes
#
# LKS names the program (default build/release/lks, built if missing).  A
# private sshd on 127.0.0.1 serves a directory under build/bench-network;
# mounts A, B and C use sshfs's default options.  Each row changes a file
# through A at a random moment of the watcher's poll interval; lks watches
# through B, the poller (`[ -e ]` every 500 ms, a shell's stat) through C,
# so that neither refreshes the other's cache.  Progress goes to stderr.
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

for part in /usr/sbin/sshd sshfs fusermount3 ssh-keygen python3; do
  command -v "$part" >/dev/null || { echo "missing: $part" >&2; exit 1; }
done
[ -w /dev/fuse ] || { echo "no usable /dev/fuse" >&2; exit 1; }

mkdir -p build/bench-network
work=$(mktemp -d "$root_dir/build/bench-network/run-XXXXXX")
sshd_pid=
sshfs_pids=()
cleanup() {
  for point in "$work"/a "$work"/b "$work"/c; do
    if mountpoint -q "$point" 2>/dev/null || [ ! -r "$point" ]; then
      fusermount3 -u "$point" 2>/dev/null || fusermount3 -uz "$point" || true
    fi
  done
  for pid in "${sshfs_pids[@]}" $sshd_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Remove nothing through a mount that stayed.
  if ! grep -q " $work/" /proc/self/mountinfo; then rm -rf "$work"; fi
}
trap cleanup EXIT

# --- the share --------------------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
Subsystem sftp internal-sftp
EOF
cat >"$work/ssh_config" <<EOF
Host *
  Port $port
  IdentityFile $work/user_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  GlobalKnownHostsFile /dev/null
  LogLevel ERROR
EOF
[ "$(id -u)" = 0 ] && mkdir -p -m 0755 /run/sshd
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 300); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null && break
  sleep 0.1
done
mkdir "$work/export"
for m in a b c; do
  mkdir "$work/$m"
  sshfs -f -F "$work/ssh_config" "$(id -un)@127.0.0.1:$work/export" "$work/$m" \
    2>"$work/$m.log" &
  sshfs_pids+=($!)
  for _ in $(seq 300); do mountpoint -q "$work/$m" && break; sleep 0.1; done
  mountpoint -q "$work/$m" || { cat "$work/$m.log" >&2; exit 1; }
done
A=$work/a B=$work/b C=$work/c

. bench/network_rows.sh
