#include "gluster_volume.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "lks_runner.h"
#include "service_process.h"

#ifndef LKS_GLUSTER_ROOT
#error "the build names the directory for the volumes"
#endif

namespace {

const char GLUSTERD_VOL[] = "/etc/glusterfs/glusterd.vol";
const char* const PROGRAMS[] = {"glusterd", "gluster", "glusterfsd",
                                "glusterfs"};
const char MOUNT_HELPER[] = "/sbin/mount.glusterfs";
const int GLUSTERD_PORT = 24007;
// glusterd, its bricks and its self-heal daemon listen on this loopback
// address and nothing else: the shipped configuration would have them on
// every interface of the machine while the tests run.
const char HOST[] = "127.0.0.2";
// The paths GlusterFS writes to whatever its configuration says.
const char* const FIXED_PATHS[] = {"/var/lib/glusterd", "/var/run/gluster",
                                   "/var/log/glusterfs"};

// Each step takes a second or less here; these bounds only catch a part
// that never comes up.
const double START_BOUND_SECONDS = 60;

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

bool socket_answers(const std::string& path) {
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    close(sock);
    return false;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool answered =
      connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(sock);
  return answered;
}

std::string command_line_of(pid_t pid) {
  std::string text = read_all("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Alive and one of this volume's: a pid read from a file may since have
// been given to an unrelated process.  A zombie counts as gone (the
// daemons' parent here may be an init that does not reap).
bool runs_for(const gluster_volume& volume, pid_t pid) {
  if (pid <= 0)
    return false;
  std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos || end + 2 >= stat.size() ||
      stat[end + 2] == 'Z')
    return false;
  return command_line_of(pid).find(volume.root) != std::string::npos;
}

void stop_daemon(const gluster_volume& volume, pid_t pid) {
  if (!runs_for(volume, pid))
    return;
  kill(pid, SIGTERM);
  if (!eventually([&] { return !runs_for(volume, pid); }, 10))
    kill(pid, SIGKILL);
  eventually([&] { return !runs_for(volume, pid); }, 10);
}

pid_t pid_in(const std::string& file) {
  return atoi(read_all(file).c_str());
}

std::string brick_pid_file(const gluster_volume& volume, int index) {
  // glusterd names it by the host and the brick's path, '/' made '-'.
  std::string path = volume.bricks[index];
  std::replace(path.begin(), path.end(), '/', '-');
  return volume.root + "/run/vols/" + volume.name + "/" + HOST + path + ".pid";
}

std::string shd_pid_file(const gluster_volume& volume) {
  return volume.root + "/run/shd/" + volume.name + "/" + volume.name +
         "-shd.pid";
}

// The FUSE client that serves point: it daemonizes, so its pid is found by
// its command line, which ends with the mount point.
pid_t client_of(const std::string& point) {
  pid_t found = -1;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    pid_t pid = atoi(entry->d_name);
    std::string line = pid > 0 ? command_line_of(pid) : "";
    if (line.find("--process-name fuse") != std::string::npos &&
        line.size() > point.size() &&
        line.compare(line.size() - point.size() - 1, point.size(), point) == 0)
      found = pid;
  }
  if (proc)
    closedir(proc);
  return found;
}

bool is_mount_point(const std::string& path) {
  struct stat own, parent;
  if (stat(path.c_str(), &own) != 0)
    return errno == ENOTCONN;  // a mount whose client is gone
  return stat((path + "/..").c_str(), &parent) == 0 &&
         own.st_dev != parent.st_dev;
}

// Whether point's client is connected to brick index, from the client's own
// account of its state (the .meta directory that every mount shows).
bool client_connected(const gluster_volume& volume, const std::string& point,
                      int index) {
  std::string state = read_all(point + "/.meta/graphs/active/" + volume.name +
                               "-client-" + std::to_string(index) + "/private");
  return state.find("\nconnected = 1\n") != std::string::npos;
}

bool connected_to_all(const gluster_volume& volume, const std::string& point) {
  for (int index = 0; index < BRICKS; ++index)
    if (!client_connected(volume, point, index))
      return false;
  return true;
}

std::vector<std::string> paths_under(const char* root) {
  static std::vector<std::string>* collected;
  std::vector<std::string> paths;
  collected = &paths;
  nftw(
      root,
      [](const char* path, const struct stat*, int, FTW*) {
        collected->push_back(path);
        return 0;
      },
      16, FTW_PHYS | FTW_MOUNT);
  return paths;
}

// Removes what appeared under the fixed paths since found_before was taken:
// files and directories that were there before stay, with what they hold.
void remove_new_paths(const std::vector<std::string>& found_before) {
  for (const char* root : FIXED_PATHS) {
    std::vector<std::string> now = paths_under(root);
    // Deepest first, so that a new directory is empty when its turn comes.
    std::sort(now.rbegin(), now.rend());
    for (const std::string& path : now)
      if (!std::binary_search(found_before.begin(), found_before.end(), path))
        remove(path.c_str());
  }
}

std::vector<std::string> cli(const gluster_volume& volume,
                             std::vector<std::string> words) {
  std::vector<std::string> line = {
      "gluster", "--mode=script",
      "--glusterd-sock=" + volume.root + "/run/glusterd.socket",
      "--log-file=" + volume.root + "/cli.log"};
  line.insert(line.end(), words.begin(), words.end());
  return line;
}

bool run_cli(const gluster_volume& volume,
             const std::vector<std::string>& words, std::string& error) {
  const std::string log = volume.root + "/cli.out";
  if (run_logged(cli(volume, words), log) == 0)
    return true;
  error = "gluster " + words[0] + " " + words[1] + " failed: " + read_all(log);
  return false;
}

// A copy of the packaged configuration with its directories moved under
// the volume's root and its sockets bound to HOST; the rest (the port
// among it) stays as shipped.  glusterd hands the address on to the bricks
// it starts.
bool write_configuration(const gluster_volume& volume, std::string& error) {
  std::ifstream shipped(GLUSTERD_VOL);
  if (!shipped) {
    error = std::string("cannot read ") + GLUSTERD_VOL;
    return false;
  }
  std::ostringstream copy;
  for (std::string line; std::getline(shipped, line);) {
    if (line.find("option working-directory") != std::string::npos) {
      copy << "    option working-directory " << volume.root << "/state\n"
           << "    option transport.socket.bind-address " << HOST << "\n"
           << "    option run-directory " << volume.root << "/run\n"
           << "    option glusterd-sockfile " << volume.root
           << "/run/glusterd.socket\n";
      continue;
    }
    copy << line << "\n";
  }
  write_text(volume.root + "/glusterd.vol", copy.str());
  return true;
}

bool start_glusterd(gluster_volume& volume, std::string& error) {
  for (const char* sub : {"/state", "/run", "/bricks"})
    mkdir((volume.root + sub).c_str(), 0755);
  if (!write_configuration(volume, error))
    return false;
  const std::string log = volume.root + "/glusterd.log";
  volume.glusterd =
      start_logged({"glusterd", "-N", "-f", volume.root + "/glusterd.vol", "-p",
                    volume.root + "/glusterd.pid", "-l", log},
                   log);
  bool exited = false;
  bool answers = eventually(
      [&] {
        exited = has_exited(volume.glusterd);
        return exited || socket_answers(volume.root + "/run/glusterd.socket");
      },
      START_BOUND_SECONDS);
  if (answers && !exited)
    return true;
  if (exited)
    volume.glusterd = -1;
  error = "glusterd did not answer: " + read_all(log);
  return false;
}

// Bricks on 127.0.0.2: the CLI takes 127.0.0.1 for a peer named localhost
// and refuses it as a brick's host; "force" because all three replicas
// are on one machine, which GlusterFS otherwise refuses as no redundancy.
bool create_volume(gluster_volume& volume, std::string& error) {
  std::vector<std::string> words = {"volume", "create", volume.name, "replica",
                                    std::to_string(BRICKS)};
  for (int index = 0; index < BRICKS; ++index) {
    volume.bricks[index] =
        volume.root + "/bricks/b" + std::to_string(index + 1);
    words.push_back(std::string(HOST) + ":" + volume.bricks[index]);
  }
  words.push_back("force");
  volume.created = run_cli(volume, words, error);
  return volume.created &&
         run_cli(volume, {"volume", "start", volume.name}, error);
}

bool mount_volume(const gluster_volume& volume, const std::string& point,
                  pid_t& client, std::string& error) {
  mkdir(point.c_str(), 0755);
  const std::string log = point + ".log";
  if (run_logged({"mount", "-t", "glusterfs", "-o", "log-file=" + log,
                  std::string(HOST) + ":/" + volume.name, point},
                 log, START_BOUND_SECONDS) != 0) {
    error = "mount -t glusterfs " + point + " failed: " + read_all(log);
    return false;
  }
  client = client_of(point);
  if (eventually([&] { return connected_to_all(volume, point); },
                 START_BOUND_SECONDS))
    return true;
  error = point + " did not reach every brick: " + read_all(log);
  return false;
}

// True when no brick lists anything to heal.  These are the indices that
// "gluster volume heal VOL info" reads; that command cannot be used here,
// as its helper asks only a glusterd on the fixed /var/run/glusterd.socket.
// Each index directory holds one base entry of its own besides the names
// that await healing.
bool nothing_to_heal(const gluster_volume& volume) {
  for (const std::string& brick : volume.bricks)
    for (const std::string& path :
         paths_under((brick + "/.glusterfs/indices").c_str())) {
      std::string name = path.substr(path.rfind('/') + 1);
      size_t depth = std::count(path.begin() + brick.size(), path.end(), '/');
      if (depth > 3 && name.rfind("xattrop-", 0) != 0 &&
          name.rfind("dirty-", 0) != 0 && name.rfind("entry-changes-", 0) != 0)
        return false;
    }
  return true;
}

void unmount(const std::string& point, const std::string& log) {
  if (!is_mount_point(point))
    return;
  if (run_logged({"umount", point}, log, 30) != 0)
    run_logged({"umount", "-l", point}, log, 30);
}

}  // namespace

std::string missing_gluster_part() {
  if (geteuid() != 0)
    return "glusterd and mount -t glusterfs need root";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return "no usable /dev/fuse: the GlusterFS client cannot mount here";
  for (const char* program : PROGRAMS)
    if (!on_path(program))
      return std::string("no ") + program +
             " (Debian: glusterfs-server, glusterfs-client)";
  if (access(MOUNT_HELPER, X_OK) != 0 || access(GLUSTERD_VOL, R_OK) != 0)
    return "no mount.glusterfs or glusterd.vol (Debian: glusterfs-server,"
           " glusterfs-client)";
  if (listens("127.0.0.1", GLUSTERD_PORT) || listens(HOST, GLUSTERD_PORT))
    return "another glusterd listens on port 24007, which the volume needs";
  return "";
}

std::vector<std::string> listening_addresses(const gluster_volume& volume) {
  return listening_addresses_of(
      [&](pid_t pid) { return runs_for(volume, pid); });
}

bool start_volume(gluster_volume& volume, std::string& error) {
  for (const char* root : FIXED_PATHS)
    for (const std::string& path : paths_under(root))
      volume.found_before.push_back(path);
  std::sort(volume.found_before.begin(), volume.found_before.end());
  mkdir(LKS_GLUSTER_ROOT, 0755);
  std::string pattern = std::string(LKS_GLUSTER_ROOT) + "/volume-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    error = "cannot make a directory under " LKS_GLUSTER_ROOT;
    return false;
  }
  volume.root = pattern;
  volume.name = "lks" + volume.root.substr(volume.root.size() - 6);
  volume.mount_a = volume.root + "/a";
  volume.mount_b = volume.root + "/b";
  return start_glusterd(volume, error) && create_volume(volume, error) &&
         mount_volume(volume, volume.mount_a, volume.client_a, error) &&
         mount_volume(volume, volume.mount_b, volume.client_b, error);
}

void kill_brick(const gluster_volume& volume, int index) {
  pid_t pid = pid_in(brick_pid_file(volume, index));
  if (!runs_for(volume, pid))
    return;
  kill(pid, SIGKILL);
  // Until its parent reaps it, glusterd takes the brick for running and
  // would not start it again.
  eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, 10);
}

bool brick_runs(const gluster_volume& volume, int index) {
  return runs_for(volume, pid_in(brick_pid_file(volume, index)));
}

bool restart_bricks(const gluster_volume& volume, std::string& error) {
  // glusterd learns of a dead brick through its lost connection, and starts
  // again only a brick that it knows to be down: asked again until all run.
  bool running = eventually(
      [&] {
        if (!run_cli(volume, {"volume", "start", volume.name, "force"}, error))
          return false;
        double until = now_seconds() + 5;
        for (int index = 0; index < BRICKS; ++index)
          if (!eventually([&] { return brick_runs(volume, index); },
                          until - now_seconds()))
            return false;
        return true;
      },
      START_BOUND_SECONDS);
  if (!running) {
    error = "the bricks did not start again: " + error;
    return false;
  }
  // A client retries a lost brick every few seconds.
  if (!eventually(
          [&] {
            return connected_to_all(volume, volume.mount_a) &&
                   connected_to_all(volume, volume.mount_b);
          },
          START_BOUND_SECONDS)) {
    error = "the mounts did not reach every brick again";
    return false;
  }
  // A brick that was down still holds what was deleted meanwhile and lacks
  // what was made: whole again once the self-heal has copied it over.
  run_cli(volume, {"volume", "heal", volume.name}, error);
  if (eventually([&] { return nothing_to_heal(volume); }, START_BOUND_SECONDS))
    return true;
  error = "the volume did not heal: " + read_all(volume.root + "/heal.out");
  return false;
}

void stop_volume(gluster_volume& volume) {
  if (volume.root.empty())
    return;
  const std::string log = volume.root + "/unmount.log";
  unmount(volume.mount_a, log);
  unmount(volume.mount_b, log);
  std::string ignored;
  if (volume.created && volume.glusterd > 0)
    run_cli(volume, {"volume", "stop", volume.name, "force"}, ignored);
  // Unmounted, a client ends by itself, and a stopped volume's bricks and
  // self-heal daemon too; the kills cover what hangs or outlived glusterd.
  stop_daemon(volume, volume.client_a);
  stop_daemon(volume, volume.client_b);
  for (int index = 0; index < BRICKS; ++index)
    if (!volume.bricks[index].empty())
      stop_daemon(volume, pid_in(brick_pid_file(volume, index)));
  stop_daemon(volume, pid_in(shd_pid_file(volume)));
  stop_child(volume.glusterd);
  remove_new_paths(volume.found_before);
  if (is_mount_point(volume.mount_a) || is_mount_point(volume.mount_b))
    return;  // never delete through a mount that stayed: that is the volume
  remove_tree(volume.root);
  volume.root.clear();
}
