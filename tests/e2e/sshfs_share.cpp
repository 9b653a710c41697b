#include "sshfs_share.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "lks_runner.h"
#include "service_process.h"

#ifndef LKS_NETWORK_ROOT
#error "the build names the directory for the shares"
#endif

namespace {

const char* const SSHD_CANDIDATES[] = {"/usr/sbin/sshd",
                                       "/usr/local/sbin/sshd"};

// Mounting and the server's first answer take well under a second here;
// these bounds only catch a part that never comes up.
const double START_BOUND_SECONDS = 30;

std::string sshd_program() {
  for (const char* candidate : SSHD_CANDIDATES)
    if (access(candidate, X_OK) == 0)
      return candidate;
  return "";
}

// A port that nothing on 127.0.0.1 listens on at this moment.  Another
// process may take it before sshd does; start_share tries again then.
int free_port() {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(sock);
  return port;
}

// True when an SSH server answers on the port: it greets a new connection
// with "SSH-".
bool ssh_answers(int port) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = false;
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
      0) {
    pollfd ready = {sock, POLLIN, 0};
    char greeting[4];
    answered = poll(&ready, 1, 2000) == 1 &&
               recv(sock, greeting, sizeof greeting, MSG_WAITALL) == 4 &&
               memcmp(greeting, "SSH-", 4) == 0;
  }
  close(sock);
  return answered;
}

bool is_mount_point(const std::string& path) {
  struct stat own, parent;
  if (stat(path.c_str(), &own) != 0)
    return errno == ENOTCONN;  // a mount whose sshfs is gone
  return stat((path + "/..").c_str(), &parent) == 0 &&
         own.st_dev != parent.st_dev;
}

std::string user_name() {
  const passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : "root";
}

std::string as_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

bool write_configuration(const sshfs_share& share, std::string& error) {
  const std::string& r = share.root;
  for (const char* key : {"host_key", "user_key"})
    if (run_logged({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                    r + "/" + key},
                   r + "/keygen.log") != 0) {
      error = "ssh-keygen failed: " + read_all(r + "/keygen.log");
      return false;
    }
  write_text(r + "/authorized_keys", read_all(r + "/user_key.pub"));
  // Key login only, for root too (the tests run as root in CI); the build
  // tree may be group-writable, which StrictModes would refuse; the sftp
  // server is sshd's own, so no helper program needs to be found.
  const std::string port = std::to_string(share.port);
  write_text(r + "/sshd_config",
             as_lines({
                 "ListenAddress 127.0.0.1",
                 "Port " + port,
                 "HostKey " + r + "/host_key",
                 "AuthorizedKeysFile " + r + "/authorized_keys",
                 "PermitRootLogin prohibit-password",
                 "PasswordAuthentication no",
                 "KbdInteractiveAuthentication no",
                 "UsePAM no",
                 "StrictModes no",
                 "PidFile none",
                 "Subsystem sftp internal-sftp",
             }));
  // The client reads this file only, not the user's own configuration.
  write_text(r + "/ssh_config", as_lines({
                                    "Host *",
                                    "  Port " + port,
                                    "  IdentityFile " + r + "/user_key",
                                    "  IdentitiesOnly yes",
                                    "  BatchMode yes",
                                    "  StrictHostKeyChecking no",
                                    "  UserKnownHostsFile /dev/null",
                                    "  GlobalKnownHostsFile /dev/null",
                                    "  LogLevel ERROR",
                                }));
  return true;
}

bool start_sshd(sshfs_share& share, std::string& error) {
  // sshd insists on its privilege separation directory, which a machine
  // that never ran the service may lack.
  if (geteuid() == 0)
    mkdir("/run/sshd", 0755);
  for (int attempt = 0; attempt < 3; ++attempt) {
    share.port = free_port();
    if (!write_configuration(share, error))
      return false;
    share.sshd = start_logged(
        {sshd_program(), "-D", "-e", "-f", share.root + "/sshd_config"},
        share.root + "/sshd.log");
    bool exited = false;
    bool answers = eventually(
        [&] {
          exited = has_exited(share.sshd);
          return exited || ssh_answers(share.port);
        },
        START_BOUND_SECONDS);
    if (answers && !exited)
      return true;
    if (exited)
      share.sshd = -1;  // the port was taken in between: try another
    else
      stop_child(share.sshd);
    unlink((share.root + "/host_key").c_str());
    unlink((share.root + "/user_key").c_str());
  }
  error = "sshd did not answer: " + read_all(share.root + "/sshd.log");
  return false;
}

bool mount_share(const sshfs_share& share, const std::string& point, pid_t& pid,
                 std::string& error) {
  mkdir(point.c_str(), 0755);
  const std::string log = point + ".log";
  // -f keeps sshfs a child of ours, so that it can be killed by its pid.
  pid = start_logged({"sshfs", "-f", "-F", share.root + "/ssh_config",
                      user_name() + "@127.0.0.1:" + share.exported, point},
                     log);
  bool exited = false;
  if (eventually(
          [&] {
            exited = has_exited(pid);
            return exited || is_mount_point(point);
          },
          START_BOUND_SECONDS) &&
      !exited)
    return true;
  if (exited)
    pid = -1;
  error = "sshfs did not mount " + point + ": " + read_all(log);
  return false;
}

void unmount(const std::string& point, const std::string& log) {
  if (!is_mount_point(point))
    return;
  if (run_logged({"fusermount3", "-u", point}, log) != 0)
    run_logged({"fusermount3", "-uz", point}, log);
}

}  // namespace

std::string missing_part() {
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return "no usable /dev/fuse: sshfs cannot mount here";
  if (sshd_program().empty())
    return "no sshd (Debian: openssh-server)";
  if (!on_path("sshfs") || !on_path("fusermount3") || !on_path("ssh-keygen"))
    return "no sshfs, fusermount3 or ssh-keygen (Debian: sshfs, fuse3)";
  return "";
}

bool start_share(sshfs_share& share, std::string& error) {
  mkdir(LKS_NETWORK_ROOT, 0755);
  std::string pattern = std::string(LKS_NETWORK_ROOT) + "/share-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    error = "cannot make a directory under " LKS_NETWORK_ROOT;
    return false;
  }
  share.root = pattern;
  share.exported = share.root + "/export";
  share.mount_a = share.root + "/a";
  share.mount_b = share.root + "/b";
  mkdir(share.exported.c_str(), 0777);
  return start_sshd(share, error) &&
         mount_share(share, share.mount_a, share.sshfs_a, error) &&
         mount_share(share, share.mount_b, share.sshfs_b, error);
}

void kill_mount_b(sshfs_share& share) {
  if (share.sshfs_b <= 0)
    return;
  kill(share.sshfs_b, SIGKILL);
  waitpid(share.sshfs_b, nullptr, 0);
  share.sshfs_b = -1;
}

void stop_share(sshfs_share& share) {
  if (share.root.empty())
    return;
  const std::string log = share.root + "/unmount.log";
  unmount(share.mount_a, log);
  unmount(share.mount_b, log);
  // Unmounted, sshfs ends by itself; the kill covers one that hangs.
  stop_child(share.sshfs_a);
  stop_child(share.sshfs_b);
  stop_child(share.sshd);
  if (is_mount_point(share.mount_a) || is_mount_point(share.mount_b))
    return;  // never delete through a mount that stayed: that is the server
  nftw(
      share.root.c_str(),
      [](const char* path, const struct stat*, int, FTW*) {
        return remove(path);
      },
      16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  share.root.clear();
}
