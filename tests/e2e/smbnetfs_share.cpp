/*
 * Runs a throwaway SMB share for tests: a private smbd exports one directory on the loopback, and
 * smbnetfs mounts it back into the same tree. start_smbnetfs makes the directory, picks the port,
 * writes both configurations, then starts the server and, once that accepts connections, the
 * client. What it started is recorded in the smbnetfs_share as it goes, so stop_smbnetfs can undo
 * a start that failed halfway. Teardown runs the other way, from mount to client to server to
 * files.
 */
#include "smbnetfs_share.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "lks_runner.h"
#include "service_process.h"

#ifndef LKS_SMBNETFS_ROOT
#error "the build names the directory for the shares"
#endif

namespace {

const char HOST[] = "127.0.0.1";
// Each step takes a second or less here; the bound only catches a part
// that never comes up.
const double START_BOUND_SECONDS = 60;

// Binds to port 0, for which the kernel picks an unused port, and reads the choice back with
// getsockname. The socket is closed before returning so that smbd can bind the port itself.
// Returns 0 when either call fails.
int free_port() {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, HOST, &address.sin_addr);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(sock);
  return port;
}

// A completed TCP connection is the whole test; no SMB is spoken. On the loopback a port without a
// listener refuses at once, so this suits polling.
bool listens(int port) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, HOST, &address.sin_addr);
  bool answered =
      connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(sock);
  return answered;
}

// The server: a standalone smbd for guests, its every directory under
// root, listening on port of HOST alone, without NetBIOS or printers.
void write_server_configuration(const smbnetfs_share& share) {
  const std::string& root = share.root;
  // "Bad User" turns a login under an unknown name into the guest account instead of refusing it,
  // and "force user" makes file access in the share run as root whoever logged in.
  std::ostringstream text;
  text << "[global]\n"
       << "smb ports = " << share.port << "\n"
       << "interfaces = " << HOST << "\nbind interfaces only = yes\n"
       << "server role = standalone server\n"
       << "private dir = " << root << "/server/private\n"
       << "lock directory = " << root << "/server/lock\n"
       << "state directory = " << root << "/server/state\n"
       << "cache directory = " << root << "/server/cache\n"
       << "pid directory = " << root << "/server\n"
       << "ncalrpc dir = " << root << "/server/ncalrpc\n"
       << "log file = " << root << "/smbd.log\n"
       << "passdb backend = tdbsam:" << root << "/server/private/passdb.tdb\n"
       << "map to guest = Bad User\nguest account = root\n"
       << "disable netbios = yes\nload printers = no\n"
       << "printcap name = /dev/null\ndisable spoolss = yes\n"
       << "server min protocol = SMB2\n"
       << "[share]\n"
       << "path = " << share.exported << "\n"
       << "guest ok = yes\nread only = no\nforce user = root\n";
  write_text(root + "/smb.conf", text.str());
}

// The client: libsmbclient reads HOME/.smb/smb.conf, smbnetfs its own
// file, which it reads only when no one else may (it holds passwords).
void write_client_configuration(const smbnetfs_share& share) {
  const std::string home = share.root + "/home";
  // mkdir makes one level at a time, so home has to come before .smb.
  mkdir(home.c_str(), 0700);
  mkdir((home + "/.smb").c_str(), 0700);
  std::ostringstream client;
  client << "[global]\n"
         << "client min protocol = SMB2\n"
         << "lock directory = " << share.root << "/client\n"
         << "state directory = " << share.root << "/client\n"
         << "cache directory = " << share.root << "/client\n"
         << "private dir = " << share.root << "/client\n";
  write_text(home + "/.smb/smb.conf", client.str());
  const std::string own = home + "/.smb/smbnetfs.conf";
  write_text(own, "auth \"guest\" \"\"\nshow_hidden_hosts \"true\"\n");
  chmod(own.c_str(), 0600);
}

}  // namespace

// Returns the first obstacle found, as text fit for a test's skip message.
std::string missing_smbnetfs_part() {
  if (geteuid() != 0)
    return "smbd serves the share as root here";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return "no usable /dev/fuse: smbnetfs cannot mount here";
  for (const char* program : {"smbd", "smbnetfs"})
    if (!on_path(program))
      return std::string("no ") + program + " (Debian: samba, smbnetfs)";
  return "";
}

bool start_smbnetfs(smbnetfs_share& share, std::string& error) {
  // The result is not looked at: the directory may be there from an earlier run, and if it cannot
  // be made, mkdtemp fails next.
  mkdir(LKS_SMBNETFS_ROOT, 0755);
  std::string pattern = std::string(LKS_SMBNETFS_ROOT) + "/share-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    error = "cannot make a directory under " LKS_SMBNETFS_ROOT;
    return false;
  }
  // From here on stop_smbnetfs has something to clean; while root is empty it returns at once.
  share.root = pattern;
  share.exported = share.root + "/exported";
  share.mount = share.root + "/mount";
  for (const char* sub :
       {"/exported", "/mount", "/server", "/server/private", "/client"})
    mkdir((share.root + sub).c_str(), 0755);
  share.port = free_port();
  if (share.port == 0) {
    error = "no free port on the loopback";
    return false;
  }
  // The port rides in the host's name: smbnetfs hands its paths to
  // libsmbclient as smb:// addresses.
  share.shared =
      share.mount + "/" + HOST + ":" + std::to_string(share.port) + "/share";
  write_server_configuration(share);
  write_client_configuration(share);
  const std::string server_log = share.root + "/smbd.out";
  // In a process group of its own, as smbd makes one unless told not to:
  // at its end it signals its whole group, which must not hold the test.
  share.smbd = start_logged({"smbd", "--foreground", "--debug-stdout", "-s",
                             share.root + "/smb.conf"},
                            server_log);
  // An early exit also ends the wait, so a server that dies on startup is reported without using
  // up the bound; exited then tells the two outcomes apart.
  bool exited = false;
  if (!eventually(
          [&] {
            exited = has_exited(share.smbd);
            return exited || listens(share.port);
          },
          START_BOUND_SECONDS) ||
      exited) {
    // -1 marks no process, so that teardown is not handed the pid of a child that has ended.
    if (exited)
      share.smbd = -1;
    error = "smbd did not listen: " + read_all(server_log);
    return false;
  }
  const std::string client_log = share.root + "/smbnetfs.out";
  // env replaces itself with smbnetfs, and -f keeps that in the foreground, so the pid stored here
  // is the one to stop later.
  share.smbnetfs = start_logged(
      {"env", "HOME=" + share.root + "/home", "smbnetfs", share.mount, "-f",
       "-o", "config=" + share.root + "/home/.smb/smbnetfs.conf"},
      client_log);
  struct stat seen;
  // A mount point alone does not show that the server can be reached; the stat goes through
  // smbnetfs to smbd and has to find a directory.
  if (eventually(
          [&] {
            exited = has_exited(share.smbnetfs);
            return exited || (is_mounted(share.mount) &&
                              stat(share.shared.c_str(), &seen) == 0 &&
                              S_ISDIR(seen.st_mode));
          },
          START_BOUND_SECONDS) &&
      !exited)
    return true;
  if (exited)
    share.smbnetfs = -1;
  error = "the share did not show through smbnetfs: " + read_all(client_log);
  return false;
}

void stop_smbnetfs(smbnetfs_share& share) {
  if (share.root.empty())
    return;
  const std::string log = share.root + "/unmount.log";
  // The lazy unmount is the fallback for a busy mount: it detaches the tree now and finishes when
  // the last user lets go.
  if (is_mounted(share.mount) &&
      run_logged({"umount", share.mount}, log, 30) != 0)
    run_logged({"umount", "-l", share.mount}, log, 30);
  stop_child(share.smbnetfs);
  stop_child(share.smbd);
  if (is_mounted(share.mount))
    return;  // never delete through a mount that stayed
  remove_tree(share.root);
  // Makes a second call do nothing. When the mount stayed, root is kept, so a later call can try
  // again.
  share.root.clear();
}
