// An SMB share mounted with smbnetfs, the FUSE client that browses SMB
// networks: a private smbd on 127.0.0.1, on a free port of its own, serves
// one directory to guests, and smbnetfs shows it at MOUNT/127.0.0.1:PORT/
// share.  smbnetfs opens a file to create with SMB's overwrite-if, so
// nothing created there is exclusive: lks must refuse to lock there.
//
// The server's and the client's configuration, their state, caches, logs,
// the exported directory and the mount point live in a fresh directory
// under the build tree; smbd and smbnetfs are children of the test,
// stopped by their pids.
#pragma once

#include <sys/types.h>

#include <string>

struct smbnetfs_share {
  std::string root;      // everything of this share; removed by stop_smbnetfs
  std::string exported;  // the server's own view of the directory
  std::string mount;     // smbnetfs's mount point
  std::string shared;    // the exported directory, seen through the mount
  int port = 0;
  pid_t smbd = -1;
  pid_t smbnetfs = -1;
};

// Why this machine cannot run the share (not root, no /dev/fuse, no smbd
// or smbnetfs), or empty when it can.
std::string missing_smbnetfs_part();

// Starts smbd, waits until it answers, mounts smbnetfs and waits until the
// share can be listed through it.  False, with the reason in error, when a
// step fails; stop_smbnetfs cleans up what was started either way.
bool start_smbnetfs(smbnetfs_share& share, std::string& error);

// Unmounts (lazily if busy), stops smbnetfs and smbd by their pids, then
// removes the share's directory, never crossing into a mount that stayed.
void stop_smbnetfs(smbnetfs_share& share);
