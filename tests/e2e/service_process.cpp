/*
 * Launches child processes with their output sent to a log, waits for them within a bound, and
 * reads /proc to learn what they listen on and what is mounted. A pid from start_logged belongs to
 * the caller, who reaps it through has_exited or stop_child, while run_logged reaps its own. The
 * /proc readers go through read_all, so an unreadable table counts as an empty one.
 */
#include "service_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "lks_runner.h"

pid_t start_logged(std::vector<std::string> words, const std::string& log) {
  pid_t pid = fork();
  // Only the child runs this block, and it leaves through execvp or _exit, so it never returns
  // into the caller's code.
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null_fd, STDIN_FILENO);
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    // Closes null_fd and log_fd, now duplicated, and whatever else was inherited, so a long-lived
    // child keeps none of the parent's files or pipes open.
    closefrom(STDERR_FILENO + 1);
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // A program that cannot be executed thus shows up as exit status 127; start_logged gives -1
    // only when fork fails.
    _exit(127);
  }
  return pid;
}

int run_logged(const std::vector<std::string>& words, const std::string& log,
               double limit_seconds) {
  pid_t pid = start_logged(words, log);
  if (pid < 0)
    return -1;
  int status = 0;
  bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                          limit_seconds);
  if (!ended) {
    kill(pid, SIGKILL);
    // This wait blocks, but SIGKILL cannot be caught; it reaps the child and fills status, giving
    // 128 + 9 = 137.
    waitpid(pid, &status, 0);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool has_exited(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) == pid;
}

void stop_child(pid_t& pid) {
  // kill would take 0 as the caller's process group and -1 as every process it may signal. Since
  // pid ends as -1, a second call does nothing.
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  if (!eventually([&] { return has_exited(pid); }, 10)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

std::string read_all(const std::string& path) {
  std::string text = read_text(path);
  return text == "<missing>" ? "" : text;
}

bool on_path(const char* program) {
  std::string command =
      "command -v " + std::string(program) + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

std::vector<std::string> listening_addresses_of(
    const std::function<bool(pid_t)>& owned) {
  // The sockets that the owned processes hold open, by inode.
  std::vector<std::string> inodes;
  if (DIR* processes = opendir("/proc")) {
    while (dirent* process = readdir(processes)) {
      pid_t pid = atoi(process->d_name);
      // atoi gives 0 for entries such as "self" or ".", so only numeric names reach owned.
      if (pid <= 0 || !owned(pid))
        continue;
      std::string fds = "/proc/" + std::to_string(pid) + "/fd";
      DIR* open_files = opendir(fds.c_str());
      // The process may have ended since it was listed, or its descriptors may not be readable by
      // this user.
      if (!open_files)
        continue;
      while (dirent* fd = readdir(open_files)) {
        char target[64];
        ssize_t length = readlink((fds + "/" + fd->d_name).c_str(), target,
                                  sizeof target - 1);
        if (length <= 0)
          continue;
        // readlink adds no terminating null, so the length bounds the text. For "socket:[12345]",
        // 14 characters long, substr(8, 5) leaves "12345".
        std::string link(target, length);
        if (link.compare(0, 8, "socket:[") == 0)
          inodes.push_back(link.substr(8, link.size() - 9));
      }
      closedir(open_files);
    }
    closedir(processes);
  }
  // Each line of the kernel's tables: "sl local remote state ... inode";
  // state 0A is LISTEN, the local address is hex, IPv4 in host order.
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(read_all(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid,
          timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >>
          retransmits >> uid >> timeout >> inode;
      if (state != "0A" ||
          std::find(inodes.begin(), inodes.end(), inode) == inodes.end())
        continue;
      size_t colon = local.find(':');
      std::string address = local.substr(0, colon);
      std::string port =
          std::to_string(strtoul(local.substr(colon + 1).c_str(), nullptr, 16));
      if (address.size() == 8) {
        in_addr ipv4;
        ipv4.s_addr =
            static_cast<in_addr_t>(strtoul(address.c_str(), nullptr, 16));
        found.push_back(std::string(inet_ntoa(ipv4)) + ":" + port);
      } else {
        found.push_back("[" + address + "]:" + port);
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool is_mounted(const std::string& point) {
  std::istringstream lines(read_all("/proc/self/mountinfo"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    // The fifth field is compared as text, so point must be spelled just as the kernel lists it,
    // without a trailing slash.
    if (mount_point == point)
      return true;
  }
  return false;
}

void remove_tree(const std::string& root) {
  nftw(
      root.c_str(),
      [](const char* path, const struct stat*, int, FTW*) {
        // FTW_DEPTH visits a directory after its contents, so it is empty by now. A nonzero result
        // from remove ends the walk and leaves the rest in place.
        return remove(path);
      },
      16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}
