#include "lks_runner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#ifndef LKS_DEFAULT_PROGRAM
#error "the build names the program under test"
#endif
#ifndef LKS_DEFAULT_LAUNCHER
#define LKS_DEFAULT_LAUNCHER ""
#endif
#ifndef LKS_WINE_LAUNCHER
#define LKS_WINE_LAUNCHER ""
#endif

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value && *value ? value : fallback;
}

std::vector<std::string> launcher() {
  std::string given = setting("LKS_LAUNCHER", LKS_DEFAULT_LAUNCHER);
  // lks.exe from the Windows build runs under the Wine that the tests
  // were configured with, unless a launcher is named.
  if (given.empty() && target_is_windows())
    given = LKS_WINE_LAUNCHER;
  std::istringstream words(given);
  std::vector<std::string> result;
  for (std::string word; words >> word;)
    result.push_back(word);
  return result;
}

std::string slurp(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
      text.append(buffer, n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;  // end of file, or EIO once a terminal's last user is gone
  }
  return text;
}

// Where scratch files and directories go: $TMPDIR, as for any program
// that makes temporary files, else /tmp.
std::string temporary_name(const char* prefix) {
  return setting("TMPDIR", "/tmp") + "/" + prefix + "-XXXXXX";
}

int scratch_file() {
  std::string name = temporary_name("lks-output");
  int fd = mkstemp(&name[0]);
  if (fd < 0)
    abort();
  unlink(name.c_str());
  return fd;
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
  return remove(path);
}

}  // namespace

const std::string& lks_program() {
  static const std::string program =
      setting("LKS_PROGRAM", LKS_DEFAULT_PROGRAM);
  return program;
}

const std::string& native_lks_program() {
  static const std::string program = LKS_DEFAULT_PROGRAM;
  return program;
}

const std::string& lks_program_path() {
  static const std::string path = [] {
    std::string given = setting("LKS_PROGRAM_PATH", "");
    if (!given.empty())
      return given;
    char resolved[PATH_MAX];
    std::string path =
        realpath(lks_program().c_str(), resolved) ? resolved : "";
    if (target_is_windows() && !path.empty())
      path = wine_path(path);
    return path;
  }();
  return path;
}

std::vector<std::string> with_self(std::vector<std::string> args) {
  for (std::string& arg : args)
    if (arg == "{lks}")
      arg = lks_program_path();
  return args;
}

std::string wine_path(const std::string& path) {
  // Wine shows the root of the Unix tree as drive Z:.
  std::string result = "Z:" + path;
  for (char& c : result)
    if (c == '/')
      c = '\\';
  return result;
}

const std::string& newline() {
  static const std::string text = target_is_windows() ? "\r\n" : "\n";
  return text;
}

bool target_is_windows() {
  const std::string& program = lks_program();
  return program.size() > 4 &&
         program.compare(program.size() - 4, 4, ".exe") == 0;
}

bool target_is_posix() {
  return !target_is_windows();
}

double start_allowance() {
  return launcher().empty() ? 0 : 20;
}

double start_cpu_allowance() {
  // Wine's start waits on its server, a process of its own, and costs the
  // program's process little CPU (0.02 s measured); an emulator's would.
  return target_is_windows() ? 0 : start_allowance();
}

std::string lines(const std::string& text) {
  std::string result;
  for (char c : text)
    result += c == '\n' ? newline() : std::string(1, c);
  return result;
}

scratch_dir::scratch_dir() {
  std::string name = temporary_name("lks-test");
  char resolved[PATH_MAX];
  if (!mkdtemp(&name[0]) || !realpath(name.c_str(), resolved))
    abort();
  path = resolved;
}

scratch_dir::~scratch_dir() {
  // Give back any right that a case took away, so that everything goes.
  nftw(
      path.c_str(),
      [](const char* entry, const struct stat* status, int kind, FTW*) {
        if (kind == FTW_D || kind == FTW_DNR)
          chmod(entry, status->st_mode | S_IRWXU);
        return 0;
      },
      16, FTW_PHYS);
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string scratch_dir::operator/(const std::string& name) const {
  return path + "/" + name;
}

const std::string& private_runtime_dir() {
  // One for the test program, made on first use, as a login session's
  // XDG_RUNTIME_DIR is: only its owner may enter.  Removed at the end.
  static std::string made;
  if (made.empty()) {
    std::string name = temporary_name("lks-runtime");
    if (!mkdtemp(&name[0]))
      abort();
    made = name;
    atexit([] { nftw(made.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); });
  }
  return made;
}

namespace {

running_lks spawn(const scratch_dir& dir, std::vector<std::string> words,
                  const run_options& options) {
  // What a lease waiter keeps between runs stays with this program's runs,
  // and goes with them: never in the user's own place.
  const std::string runtime = "XDG_RUNTIME_DIR=" + private_runtime_dir();
  running_lks child;
  child.output = options.output;
  child.limit_seconds = options.limit_seconds + start_allowance();
  child.err_fd = scratch_file();
  int slave = -1;
  if (options.output == OUTPUT_TERMINAL) {
    if (openpty(&child.out_fd, &slave, nullptr, nullptr, nullptr) != 0)
      abort();
  } else if (options.output == OUTPUT_CLOSED_PIPE) {
    int ends[2];
    if (pipe(ends) != 0)
      abort();
    close(ends[0]);
    slave = ends[1];
    child.out_fd = scratch_file();  // stays empty
  } else {
    child.out_fd = scratch_file();
  }
  child.started = now_seconds();
  child.pid = fork();
  if (child.pid == 0) {
    if (chdir(dir.path.c_str()) != 0)
      _exit(126);
    // The dispositions a script's command gets, whatever the test runner
    // inherited: SIGPIPE, SIGINT and SIGTERM kill, nothing is blocked.
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM})
      signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(slave >= 0 ? slave : child.out_fd, STDOUT_FILENO);
    dup2(child.err_fd, STDERR_FILENO);
    // Only the three streams: neither the files of the runs started beside
    // this one nor whatever the test runner inherited.
    closefrom(STDERR_FILENO + 1);
    if (options.output == OUTPUT_CLOSED)
      close(STDOUT_FILENO);
    putenv(strdup(runtime.c_str()));
    for (const std::string& entry : options.environment)
      putenv(strdup(entry.c_str()));
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (slave >= 0)
    close(slave);
  return child;
}

}  // namespace

running_lks start_lks(const scratch_dir& dir,
                      const std::vector<std::string>& args,
                      const run_options& options) {
  std::vector<std::string> words = options.prefix;
  if (options.native) {
    words.push_back(native_lks_program());
  } else {
    for (const std::string& word : launcher())
      words.push_back(word);
    words.push_back(options.invoked_as.empty() ? lks_program()
                                               : options.invoked_as);
  }
  words.insert(words.end(), args.begin(), args.end());
  running_lks child = spawn(dir, words, options);
  child.native = options.native;
  return child;
}

running_lks start_shell(const scratch_dir& dir, const std::string& script,
                        const run_options& options) {
  std::string command;
  for (const std::string& word : launcher())
    command += word + " ";
  run_options shell_options = options;
  shell_options.environment.push_back("LKS=" + command + lks_program());
  return spawn(dir, {"/bin/sh", "-c", script}, shell_options);
}

bool has_ended(const running_lks& child) {
  siginfo_t info;
  info.si_pid = 0;
  return waitid(P_PID, child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child.pid;
}

namespace {

// Whether /proc shows the process asleep, as lks is only in its pause.
// The line starts with the number of the call it is blocked in, then the
// call's arguments.  Natively the pause is a nanosleep, or a sigtimedwait
// where it waits for an ending signal too, or under -f a poll of the file
// watch and the ending signals.  Under Wine a Sleep is a select
// with no descriptor and no set, and a wait for an object with a timeout
// reads wineserver's wake-up reply, 16 bytes; Wine's start waits in
// neither before lks's first look.
bool sleeps(pid_t pid, bool under_wine) {
  std::istringstream text(
      read_text("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  text >> number;
  if (!under_wine)
    return number == SYS_clock_nanosleep || number == SYS_nanosleep ||
           number == SYS_rt_sigtimedwait || number == SYS_poll ||
           number == SYS_ppoll;
  std::string first, second, third, fourth;
  text >> first >> second >> third >> fourth;
  if (number == SYS_read)
    return third == "0x10";
  bool is_select = number == SYS_pselect6;
#ifdef SYS_select
  is_select = is_select || number == SYS_select;
#endif
  return is_select && first == "0x0" && second == "0x0" && third == "0x0" &&
         fourth == "0x0";
}

}  // namespace

bool wait_until_pausing(const running_lks& child, double seconds) {
  if (child.native)
    return eventually([&] { return sleeps(child.pid, false); }, seconds);
  if (start_allowance() > 0 && !target_is_windows()) {
    sleep_seconds(0.7);
    return true;
  }
  return eventually([&] { return sleeps(child.pid, target_is_windows()); },
                    seconds + start_allowance());
}

run_result finish_lks(running_lks& child) {
  run_result result;
  int status = 0;
  rusage usage;
  std::string terminal_text;
  for (;;) {
    if (child.output == OUTPUT_TERMINAL) {
      // Drain the terminal as the child writes, so that it never blocks.
      char buffer[4096];
      fcntl(child.out_fd, F_SETFL, O_NONBLOCK);
      ssize_t n;
      while ((n = read(child.out_fd, buffer, sizeof buffer)) > 0)
        terminal_text.append(buffer, n);
    }
    pid_t done = wait4(child.pid, &status, WNOHANG, &usage);
    if (done == child.pid)
      break;
    if (now_seconds() - child.started > child.limit_seconds) {
      kill(child.pid, SIGKILL);  // a hang: the status shows it
      wait4(child.pid, &status, 0, &usage);
      break;
    }
    pause_briefly();
  }
  result.seconds = now_seconds() - child.started;
  result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (child.output == OUTPUT_TERMINAL) {
    fcntl(child.out_fd, F_SETFL, 0);
    result.out = terminal_text + slurp(child.out_fd);
  } else {
    result.out = slurp(child.out_fd);
  }
  result.err = slurp(child.err_fd);
  close(child.out_fd);
  close(child.err_fd);
  child.pid = -1;
  return result;
}

run_result run_lks(const scratch_dir& dir, const std::vector<std::string>& args,
                   const run_options& options) {
  running_lks child = start_lks(dir, args, options);
  return finish_lks(child);
}

std::string read_terminal_until(const running_lks& child,
                                const std::string& text, double seconds) {
  std::string seen;
  fcntl(child.out_fd, F_SETFL, O_NONBLOCK);
  eventually(
      [&] {
        char buffer[256];
        ssize_t n = read(child.out_fd, buffer, sizeof buffer);
        if (n > 0)
          seen.append(buffer, n);
        return seen.find(text) != std::string::npos;
      },
      seconds);
  fcntl(child.out_fd, F_SETFL, 0);
  return seen;
}

void write_text(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 ||
      write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    abort();
  close(fd);
}

std::string read_text(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return "<missing>";
  std::string text = slurp(fd);
  close(fd);
  return text;
}

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(listing))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

double now_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

void pause_briefly() {
  usleep(10000);
}

void sleep_seconds(double seconds) {
  usleep(static_cast<useconds_t>(seconds * 1e6));
}

std::string without_holder_lines(const std::string& err) {
  static const std::regex HOLDER_SAID(
      "lks: .* is held (by pid [0-9]+ on [^ ]+ )?since "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} \\([0-9]+ s\\)"
      "(, running [^ ]+|; its text names no holder)\r?");
  std::string kept;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    std::string bare =
        line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    if (!std::regex_match(bare, HOLDER_SAID))
      kept += line;
    at = end;
  }
  return kept;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++count;
  return count;
}
