// A distributed file system for the end-to-end cases: a GlusterFS volume of
// three replicas (replica 3, default options) served by a private glusterd
// and mounted twice with the FUSE client, as two machines would see it.
//
// glusterd runs in the foreground, a child of the test, with a copy of
// glusterd.vol whose working directory (peers, volumes), run directory
// (pid files) and command socket lie under the build tree, as do the
// bricks, the mount points and the logs of glusterd, the CLI and the
// mounts.  Some paths are fixed in GlusterFS whatever the configuration:
// the bricks' and the self-heal daemon's sockets in /var/run/gluster, their
// logs in /var/log/glusterfs, and a few empty directories and templates
// under /var/lib/glusterd.  What appears there while the volume lives is
// removed with it.  Every server listens on 127.0.0.2 and nowhere else.
// The TCP port is glusterd's fixed 24007 too, since the bricks and the
// mounts ask that port for their configuration, so only one such volume
// can live on a machine at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

const int BRICKS = 3;

struct gluster_volume {
  std::string root;  // everything of this volume; removed by stop_volume
  std::string name;
  std::string bricks[BRICKS];  // the servers' own directories
  std::string mount_a;
  std::string mount_b;
  pid_t glusterd = -1;
  pid_t client_a = -1;  // the FUSE clients, daemons of their own
  pid_t client_b = -1;
  bool created = false;
  // What the fixed paths held before glusterd started, left as it was.
  std::vector<std::string> found_before;
};

// Why this machine cannot run a volume (not root, no /dev/fuse, no
// GlusterFS, another glusterd on its port), or empty when it can.
std::string missing_gluster_part();

// Starts glusterd, creates and starts the volume and mounts it twice, each
// step waited for.  False, with the reason in error, when any step fails;
// stop_volume cleans up what was started either way.
bool start_volume(gluster_volume& volume, std::string& error);

// Kills brick index (0 to BRICKS - 1) with SIGKILL, as a server that dies;
// the mounts go on with the other replicas.
void kill_brick(const gluster_volume& volume, int index);

// True while brick index's process runs.
bool brick_runs(const gluster_volume& volume, int index);

// Starts the bricks that are down ("gluster volume start VOL force"), waits
// until both mounts are connected to all of them again and the self-heal
// has made every brick whole.  False, with the reason in error, if that
// does not come.
bool restart_bricks(const gluster_volume& volume, std::string& error);

// Where the volume's processes (glusterd, the bricks, the self-heal
// daemon, the clients: those whose command line names its root) listen for
// TCP connections, as "ADDRESS:PORT", IPv4 in dotted form and IPv6 as
// "[hex]:PORT", from /proc.
std::vector<std::string> listening_addresses(const gluster_volume& volume);

// Unmounts both mounts (lazily if busy), stops the volume, then stops the
// clients, bricks, self-heal daemon and glusterd that still run, by their
// pids; then removes the volume's directory, never crossing into a mount
// that stayed, and what appeared under the fixed paths.
void stop_volume(gluster_volume& volume);
