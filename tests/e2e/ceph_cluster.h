// A distributed file system for the end-to-end cases: a CephFS file system
// of one monitor, one OSD that keeps its objects in memory (memstore) and
// one metadata server, mounted with ceph-fuse, each mount a client with a
// cache and capabilities of its own, as two machines would see it.
//
// Every daemon and client is a child of the test, in the foreground, with
// one configuration under the build tree that puts its data, logs, admin
// sockets and pid files there too.  Authentication is off (auth none) and
// every daemon speaks msgr2 only, on HOST 127.0.0.4 and nowhere else: the
// monitor on a port of the cluster's slot, the OSD and the MDS in a range
// of ports of that slot, so that clusters of different slots can live on
// the machine at once while two of one slot cannot.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ceph_cluster {
  std::string root;    // everything of this cluster; removed by stop_cluster
  int slot = 0;        // which ports are its (0 to 9)
  std::string config;  // its ceph.conf
  std::string mount_a;
  std::string mount_b;
  // A third client that no lks goes through: the metadata server keeps
  // every client's view coherent through capabilities, and the objects on
  // the OSD have no paths, so this mount stands for the server's view.
  std::string mount_server;
  pid_t mon = -1;
  pid_t osd = -1;
  pid_t mds = -1;
  pid_t client_a = -1;
  pid_t client_b = -1;
  pid_t client_server = -1;
};

// Why this machine cannot run a cluster (not root, no /dev/fuse, no Ceph
// daemons or ceph-fuse), or empty when it can.
std::string missing_ceph_part();

// Makes and starts the monitor, the OSD and the MDS of slot, creates the
// file system and mounts it three times, each step waited for.  False,
// with the reason in error, when any step fails; stop_cluster cleans up
// what was started either way.
bool start_cluster(ceph_cluster& cluster, int slot, std::string& error);

// Kills mount B's ceph-fuse with SIGKILL, as a client machine that dies:
// the mount stays and every call on it fails with ENOTCONN.
void kill_mount_b(ceph_cluster& cluster);

// Unmounts B (after kill_mount_b) and mounts it again with a fresh client.
bool remount_b(ceph_cluster& cluster, std::string& error);

// Where the cluster's daemons and clients listen for TCP connections, as
// "ADDRESS:PORT" (listening_addresses_of).
std::vector<std::string> listening_addresses(const ceph_cluster& cluster);

// Unmounts the mounts (lazily if busy), then stops the clients and the
// daemons by their pids (SIGTERM, then SIGKILL: the MDS ignores SIGTERM)
// and reaps them; then removes the cluster's directory, never crossing
// into a mount that stayed.
void stop_cluster(ceph_cluster& cluster);
