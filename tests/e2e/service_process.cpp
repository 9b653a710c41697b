/*
 * Forks children with their output in a log and collects them by polling waitpid; a run past its
 * limit, or a stop unheeded, ends in SIGKILL and a blocking wait that reaps the child.
 */
#include "service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lks_runner.h"

pid_t start_logged(std::vector<std::string> words, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null_fd, STDIN_FILENO);
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    // Else a long-lived server would keep the test's own descriptors open.
    closefrom(STDERR_FILENO + 1);
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails; _exit skips exit handlers and stdio buffers copied from the
    // parent.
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
    waitpid(pid, &status, 0);
  }
  // A run killed at the limit gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool has_exited(pid_t pid) {
  int status;
  // True only once per child: after the reaping, waitpid returns -1.
  return waitpid(pid, &status, WNOHANG) == pid;
}

void stop_child(pid_t& pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  if (!eventually([&] { return has_exited(pid); }, 10)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // A second call then returns at once.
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
