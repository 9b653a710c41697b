# shellcheck shell=bash
# Sourced by the sshfs measures: one export of a private sshd on 127.0.0.1,
# mounted several times with sshfs's default options (or those in
# $SSHFS_OPTIONS), as machines sharing a directory see it.  `start_share a
# b c` mounts $work/a, $work/b and $work/c, and a second call mounts more;
# the exit trap unmounts them, stops sshfs and sshd by their pids and
# removes $work (under build/bench-network).  Needs root_dir set and the
# current directory at the repository's root.

for part in /usr/sbin/sshd sshfs fusermount3 ssh-keygen python3; do
  command -v "$part" >/dev/null || { echo "missing: $part" >&2; exit 1; }
done
[ -w /dev/fuse ] || { echo "no usable /dev/fuse" >&2; exit 1; }

: "${root_dir:?the repository root, set by the measure that sources this}"
mkdir -p build/bench-network
work=$(mktemp -d "$root_dir/build/bench-network/run-XXXXXX")
sshd_pid=
sshfs_pids=()
mounts=()
cleanup() {
  for point in "${mounts[@]}"; do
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

start_share() {
  if [ -n "$sshd_pid" ]; then
    mount_share "$@"
    return
  fi
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
  cp "$work/user_key.pub" "$work/authorized_keys"
  cat >"$work/sshd_config" <<CONFIG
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
CONFIG
  cat >"$work/ssh_config" <<CONFIG
Host *
  Port $port
  IdentityFile $work/user_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  GlobalKnownHostsFile /dev/null
  LogLevel ERROR
CONFIG
  [ "$(id -u)" = 0 ] && mkdir -p -m 0755 /run/sshd
  /usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 300); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null && break
    sleep 0.1
  done
  mkdir "$work/export"
  mount_share "$@"
}

# Mounts the export once more at each of $work/NAME, with $SSHFS_OPTIONS.
mount_share() {
  local m
  for m in "$@"; do
    mkdir "$work/$m"
    mounts+=("$work/$m")
    # shellcheck disable=SC2086
    sshfs -f -F "$work/ssh_config" ${SSHFS_OPTIONS:-} \
      "$(id -un)@127.0.0.1:$work/export" "$work/$m" 2>"$work/$m.log" &
    sshfs_pids+=($!)
    for _ in $(seq 300); do mountpoint -q "$work/$m" && break; sleep 0.1; done
    mountpoint -q "$work/$m" || { cat "$work/$m.log" >&2; exit 1; }
  done
}
