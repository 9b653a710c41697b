// A network share for the end-to-end cases: one directory served by a
// private sshd on 127.0.0.1 and mounted twice with sshfs (default options),
// as two machines would see it.  Configuration, keys, logs, the exported
// directory and both mount points live in a fresh directory under the build
// tree; sshd and both sshfs are children of the test, stopped by their pids.
#pragma once

#include <sys/types.h>

#include <string>

struct sshfs_share {
  std::string root;      // everything of this share; removed by stop_share
  std::string exported;  // the server's own view of the directory
  std::string mount_a;
  std::string mount_b;
  int port = 0;
  pid_t sshd = -1;
  pid_t sshfs_a = -1;
  pid_t sshfs_b = -1;
};

// Why this machine cannot run a share (no /dev/fuse, no sshd, no sshfs), or
// empty when it can.
std::string missing_part();

// Starts sshd, waits until it answers and mounts the export twice.  False,
// with the reason in error, when any step fails; stop_share cleans up what
// was started either way.
bool start_share(sshfs_share& share, std::string& error);

// Kills mount B's sshfs, as a dropped connection would: the mount stays and
// every call on it fails with ENOTCONN.
void kill_mount_b(sshfs_share& share);

// Unmounts both mounts (lazily if busy), then stops the sshfs and sshd that
// are still running, then removes the share's directory, never crossing
// into a mount that stayed.
void stop_share(sshfs_share& share);
