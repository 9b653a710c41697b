/*
 * Builds a throwaway Ceph cluster on one loopback address for the tests: a monitor, an OSD, an MDS
 * and three ceph-fuse mounts, all kept under a fresh directory. start_cluster writes the
 * configuration and then brings the parts up in the order they depend on each other, stopping at
 * the first failure with a reason in error. The ceph_cluster object carries the paths, the slot
 * that selects the ports, and the process ids, where -1 marks a process that is gone. A failed
 * start leaves its running parts in place, so stop_cluster is needed after a failure as well as
 * after a success.
 */
#include "ceph_cluster.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "lks_runner.h"
#include "service_process.h"

#ifndef LKS_CEPH_ROOT
#error "the build names the directory for the clusters"
#endif

namespace {

const char* const PROGRAMS[] = {"ceph-mon",  "ceph-osd",   "ceph-mds",
                                "ceph-fuse", "monmaptool", "ceph"};
// Every daemon binds this loopback address and nothing else: without it
// the OSD's cluster side would listen on every interface of the machine.
const char HOST[] = "127.0.0.4";
const int MON_PORT = 3300;      // plus the slot
const int DAEMON_PORTS = 6800;  // the slot's range starts here ...
const int PORTS_PER_SLOT = 50;  // ... and holds this many
// Each step takes a second or less here; these bounds only catch a part
// that never comes up.
const double START_BOUND_SECONDS = 60;
// The MDS ignores SIGTERM (measured: still there 5 s after it); the other
// daemons end within a second of it.
const double TERM_BOUND_SECONDS = 3;

// Probes by making a real TCP connection and dropping it at once. start_cluster wants a false
// answer here before it begins, and start_mon polls until the answer is true. A socket that cannot
// be created also counts as not listening, since connect then fails.
bool listens(const char* host, int port) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, host, &address.sin_addr);
  bool answered =
      connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(sock);
  return answered;
}

std::string new_uuid() {
  unsigned char bytes[16] = {};
  int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (random >= 0) {
    if (read(random, bytes, sizeof bytes) != sizeof bytes)
      bytes[0] ^= 1;
    close(random);
  }
  // The high half of byte 6 is replaced by 4, so 0xAB becomes 0x4B.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  // The top two bits become binary 10, the standard UUID variant: 0xFF turns into 0xBF.
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  // 32 hex digits, 4 hyphens and the terminating null make 37.
  char text[37];
  char* at = text;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      *at++ = '-';
    // Two digits and a null are written but at moves by two, so the next write covers the null and
    // the last one ends the string.
    at += snprintf(at, 3, "%02x", bytes[i]);
  }
  return text;
}

void unmount(const std::string& point, const std::string& log) {
  if (!is_mounted(point))
    return;
  // A busy mount refuses the plain umount; the lazy one detaches it from the tree at once and lets
  // the remaining users finish.
  if (run_logged({"umount", point}, log, 30) != 0)
    run_logged({"umount", "-l", point}, log, 30);
}

// SIGTERM, then SIGKILL once bound has passed; reaped either way.
void stop_daemon(pid_t& pid, double bound) {
  // The guard matters beyond skipping work: kill with 0 signals the caller's own process group,
  // and with -1 every process it may signal.
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  if (!eventually([&] { return has_exited(pid); }, bound)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // The caller's field is reset through the reference, so a second call does nothing and a reused
  // pid is not signalled.
  pid = -1;
}

std::string in_root(const ceph_cluster& cluster, const char* sub) {
  return cluster.root + "/" + sub;
}

// One pool of each kind at one copy and 8 placement groups, one shard and
// one thread per shard in the OSD: a small cluster that starts in seconds.
void write_configuration(const ceph_cluster& cluster, const std::string& fsid) {
  const std::string& root = cluster.root;
  // Slot 2 gets ports 6900 to 6949 and its monitor 3302, so clusters in neighbouring slots do not
  // collide.
  int low = DAEMON_PORTS + PORTS_PER_SLOT * cluster.slot;
  std::ostringstream text;
  // $name and $id stay in the text for Ceph to expand: monitor a logs to log/mon.a.log, the file
  // start_mon quotes on failure. memstore keeps the OSD's objects in memory, so they do not
  // outlive its process. With a single OSD, chooseleaf type 0 lets placement choose an OSD
  // directly instead of separate hosts.
  text << "[global]\n"
       << "fsid = " << fsid << "\n"
       << "mon host = v2:" << HOST << ":" << MON_PORT + cluster.slot << "\n"
       << "public addr = " << HOST << "\n"
       << "cluster addr = " << HOST << "\n"
       << "ms bind msgr1 = false\nms bind msgr2 = true\n"
       << "ms bind ipv6 = false\n"
       << "ms bind port min = " << low << "\n"
       << "ms bind port max = " << low + PORTS_PER_SLOT - 1 << "\n"
       << "auth cluster required = none\nauth service required = none\n"
       << "auth client required = none\n"
       << "keyring = " << root << "/keyring\n"
       << "run dir = " << root << "/run\n"
       << "log file = " << root << "/log/$name.log\n"
       << "mon cluster log file = " << root << "/log/cluster.log\n"
       << "admin socket = " << root << "/run/$name.asok\n"
       << "pid file = " << root << "/run/$name.pid\n"
       << "crash dir = " << root << "/crash\n"
       << "mon data = " << root << "/mon/$id\n"
       << "osd data = " << root << "/osd/$id\n"
       << "mds data = " << root << "/mds/$id\n"
       << "mon data avail warn = 1\n"
       << "osd objectstore = memstore\n"
       << "memstore device bytes = 536870912\n"
       << "osd op num shards = 1\nosd op num threads per shard = 1\n"
       << "osd pool default size = 1\nosd pool default min size = 1\n"
       << "osd pool default pg num = 8\nosd pool default pgp num = 8\n"
       << "mon allow pool size one = true\n"
       << "mon warn on pool no redundancy = false\n"
       << "osd crush chooseleaf type = 0\n";
  write_text(root + "/ceph.conf", text.str());
  write_text(root + "/keyring", "");
}

// words needs at least two entries, because the error text names the first two.
bool run_ceph(const ceph_cluster& cluster, std::vector<std::string> words,
              std::string& error) {
  const std::string log = in_root(cluster, "log/cli.out");
  std::vector<std::string> line = {"ceph", "-c", cluster.config,
                                   "--connect-timeout", "30"};
  line.insert(line.end(), words.begin(), words.end());
  if (run_logged(line, log, START_BOUND_SECONDS) == 0)
    return true;
  error = "ceph " + words[0] + " " + words[1] + " failed: " + read_all(log);
  return false;
}

bool run_step(const std::vector<std::string>& words, const std::string& log,
              std::string& error) {
  if (run_logged(words, log, START_BOUND_SECONDS) == 0)
    return true;
  error = words[0] + " failed: " + read_all(log);
  return false;
}

// -f keeps the daemon in the foreground, so it does not fork away from the pid that stop_daemon
// later signals. The id also selects the data directory through $id in the configuration.
pid_t start_daemon(const ceph_cluster& cluster, const char* program,
                   const char* id) {
  return start_logged({program, "-c", cluster.config, "-i", id, "-f"},
                      cluster.root + "/log/" + program + ".out");
}

// The monitor map and the configuration must carry the same fsid and address, so both are derived
// from the same arguments. Waiting for the port matters because the ceph commands in the next
// steps need a monitor to talk to.
bool start_mon(ceph_cluster& cluster, const std::string& fsid,
               std::string& error) {
  const std::string log = in_root(cluster, "log/mkfs.out");
  const std::string monmap = in_root(cluster, "monmap");
  std::string address = std::string("[v2:") + HOST + ":" +
                        std::to_string(MON_PORT + cluster.slot) + "]";
  if (!run_step({"monmaptool", "--create", "--addv", "a", address, "--fsid",
                 fsid, monmap},
                log, error) ||
      !run_step({"ceph-mon", "-c", cluster.config, "--mkfs", "-i", "a",
                 "--monmap", monmap},
                log, error))
    return false;
  // The pid is stored before the wait, so stop_cluster can still end a monitor that never listens.
  cluster.mon = start_daemon(cluster, "ceph-mon", "a");
  if (eventually([&] { return listens(HOST, MON_PORT + cluster.slot); },
                 START_BOUND_SECONDS))
    return true;
  error =
      "ceph-mon did not listen: " + read_all(in_root(cluster, "log/mon.a.log"));
  return false;
}

// Registers a uuid with the monitor, then formats the store under that same uuid. The first OSD of
// a fresh cluster gets id 0, hence the fixed 0 here and the osd/0 directory. Returns once the
// daemon is launched, without waiting for it to serve; the wait in mount covers that.
bool start_osd(ceph_cluster& cluster, std::string& error) {
  std::string uuid = new_uuid();
  if (!run_ceph(cluster, {"osd", "new", uuid}, error) ||
      !run_step({"ceph-osd", "-c", cluster.config, "-i", "0", "--mkfs",
                 "--osd-uuid", uuid},
                in_root(cluster, "log/mkfs.out"), error))
    return false;
  cluster.osd = start_daemon(cluster, "ceph-osd", "0");
  return true;
}

bool make_file_system(ceph_cluster& cluster, std::string& error) {
  // The file system is built from existing pools, so both come first; fs new takes the metadata
  // pool before the data pool.
  if (!run_ceph(cluster, {"osd", "pool", "create", "data", "8"}, error) ||
      !run_ceph(cluster, {"osd", "pool", "create", "metadata", "8"}, error) ||
      !run_ceph(cluster, {"fs", "new", "lks", "metadata", "data"}, error))
    return false;
  cluster.mds = start_daemon(cluster, "ceph-mds", "a");
  // ceph-fuse gives up at once while no MDS is active.
  const std::string state = in_root(cluster, "log/mds_stat.out");
  if (eventually(
          [&] {
            // Removing the previous answer makes each poll judge its own output, and leaves only
            // the last one for the error text.
            unlink(state.c_str());
            run_logged({"ceph", "-c", cluster.config, "--connect-timeout", "30",
                        "mds", "stat"},
                       state, START_BOUND_SECONDS);
            return read_all(state).find("up:active") != std::string::npos;
          },
          START_BOUND_SECONDS))
    return true;
  error = "the MDS did not become active: " + read_all(state);
  return false;
}

// ceph-fuse mounts once the MDS is active and the OSD serves the pools;
// the mount is ready when its root can be read.
bool mount(const ceph_cluster& cluster, const std::string& point,
           const char* client, pid_t& pid, std::string& error) {
  // The result is ignored because remount_b comes here with the directory already present.
  mkdir(point.c_str(), 0755);
  // The log sits beside the mount point, as in b.log next to b; inside, it would land under the
  // mount.
  const std::string log = point + ".log";
  pid = start_logged({"ceph-fuse", "-c", cluster.config, "-n",
                      std::string("client.") + client, "-f", point},
                     log);
  struct stat root;
  bool exited = false;
  if (eventually(
          [&] {
            // An early exit ends the wait at once instead of using up the whole bound, and the
            // flag then tells that case from success. is_mounted comes before stat because the
            // bare directory would satisfy stat too.
            exited = has_exited(pid);
            return exited ||
                   (is_mounted(point) && stat(point.c_str(), &root) == 0);
          },
          START_BOUND_SECONDS) &&
      !exited)
    return true;
  // An exited client must not be signalled later. After a timeout the pid is kept, so stop_cluster
  // can end the client.
  if (exited)
    pid = -1;
  error = "ceph-fuse " + point + " did not mount: " + read_all(log);
  return false;
}

}  // namespace

// Returns the first reason the cluster cannot run here, or an empty string when nothing is
// missing.
std::string missing_ceph_part() {
  if (geteuid() != 0)
    return "the Ceph daemons and ceph-fuse's mounts need root here";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return "no usable /dev/fuse: ceph-fuse cannot mount here";
  for (const char* program : PROGRAMS)
    if (!on_path(program))
      return std::string("no ") + program +
             " (Debian: ceph-mon, ceph-osd, ceph-mds, ceph-fuse, ceph-common)";
  return "";
}

bool start_cluster(ceph_cluster& cluster, int slot, std::string& error) {
  cluster.slot = slot;
  // A leftover monitor on this port would answer start_mon's probe in place of the new one.
  if (listens(HOST, MON_PORT + slot)) {
    error = "another monitor listens on " + std::string(HOST) + ":" +
            std::to_string(MON_PORT + slot);
    return false;
  }
  // An existing directory is fine; if it could not be made, mkdtemp fails next and reports it.
  mkdir(LKS_CEPH_ROOT, 0755);
  std::string pattern = std::string(LKS_CEPH_ROOT) + "/cluster-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    error = "cannot make a directory under " LKS_CEPH_ROOT;
    return false;
  }
  // root is set only once the directory exists, since stop_cluster takes an empty root to mean
  // there is nothing to stop.
  cluster.root = pattern;
  cluster.config = cluster.root + "/ceph.conf";
  cluster.mount_a = cluster.root + "/a";
  cluster.mount_b = cluster.root + "/b";
  cluster.mount_server = cluster.root + "/server";
  // mkdir makes one level at a time, so osd and mds come before their subdirectories.
  for (const char* sub :
       {"run", "log", "crash", "mon", "osd", "osd/0", "mds", "mds/a"})
    mkdir(in_root(cluster, sub).c_str(), 0755);
  std::string fsid = new_uuid();
  write_configuration(cluster, fsid);
  return start_mon(cluster, fsid, error) && start_osd(cluster, error) &&
         make_file_system(cluster, error) &&
         mount(cluster, cluster.mount_server, "server", cluster.client_server,
               error) &&
         mount(cluster, cluster.mount_a, "a", cluster.client_a, error) &&
         mount(cluster, cluster.mount_b, "b", cluster.client_b, error);
}

std::vector<std::string> listening_addresses(const ceph_cluster& cluster) {
  // The pids are read when the callback runs, so a client replaced by remount_b is matched under
  // its new pid.
  return listening_addresses_of([&](pid_t pid) {
    for (pid_t own : {cluster.mon, cluster.osd, cluster.mds, cluster.client_a,
                      cluster.client_b, cluster.client_server})
      if (pid == own)
        return true;
    return false;
  });
}

// SIGKILL gives the client no chance to flush or unmount, as in a crash. The dead mount stays in
// the tree until remount_b or stop_cluster detaches it.
void kill_mount_b(ceph_cluster& cluster) {
  if (cluster.client_b <= 0)
    return;
  kill(cluster.client_b, SIGKILL);
  waitpid(cluster.client_b, nullptr, 0);
  cluster.client_b = -1;
}

bool remount_b(ceph_cluster& cluster, std::string& error) {
  // Does nothing if the test has already killed the client; the stale mount must go before a new
  // client can use the same point.
  kill_mount_b(cluster);
  unmount(cluster.mount_b, in_root(cluster, "log/unmount.log"));
  return mount(cluster, cluster.mount_b, "b", cluster.client_b, error);
}

// Mounts go first, while the daemons still run, so the clients can write back what they hold; then
// come the clients, the MDS, the OSD and the monitor. A repeated call is harmless after a full
// stop, and tries again if a mount had stayed, because root is cleared only at the end.
void stop_cluster(ceph_cluster& cluster) {
  if (cluster.root.empty())
    return;
  const std::string log = in_root(cluster, "log/unmount.log");
  for (const std::string* point :
       {&cluster.mount_a, &cluster.mount_b, &cluster.mount_server})
    unmount(*point, log);
  // Unmounted, a client ends by itself; the kills cover one that hangs.
  for (pid_t* pid :
       {&cluster.client_a, &cluster.client_b, &cluster.client_server,
        &cluster.mds, &cluster.osd, &cluster.mon})
    stop_daemon(*pid, TERM_BOUND_SECONDS);
  if (is_mounted(cluster.mount_a) || is_mounted(cluster.mount_b) ||
      is_mounted(cluster.mount_server))
    return;  // never delete through a mount that stayed: that is the share
  remove_tree(cluster.root);
  cluster.root.clear();
}
