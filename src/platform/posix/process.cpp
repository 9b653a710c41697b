#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/command_group.h"
#include "platform/posix/ending_signals.h"
#include "platform/posix/pause.h"

extern char** environ;

namespace {

// The running command, 0 before and after it: all the handler reads.
volatile sig_atomic_t command_pid;

// What each fault signal did before lks caught it (the default, or a
// sanitizer's report), for a fault of lks's own, in the order of
// FAULT_SIGNALS: only those are ever put back, and a record for every
// signal would be most of the program's data.
const int FAULT_COUNT = sizeof FAULT_SIGNALS / sizeof FAULT_SIGNALS[0];
struct sigaction before_catching[FAULT_COUNT];

// The place of a fault signal in FAULT_SIGNALS, -1 for another signal.
// Safe in a signal handler.
int fault_place(int signal_number) {
  for (int place = 0; place < FAULT_COUNT; ++place)
    if (FAULT_SIGNALS[place] == signal_number)
      return place;
  return -1;
}

void pass_on(int signal_number, siginfo_t* origin, void*) {
  // A fault of lks's own is not the command's: the handler that was there
  // before takes it when the faulting instruction runs again, or abort()
  // raises it again, and lks ends as it would have without lks's handler.
  int fault = fault_place(signal_number);
  if (fault >= 0 && !sent_by_another(*origin)) {
    sigaction(signal_number, &before_catching[fault], nullptr);
    return;
  }
  // The terminal's keys and its hangup signal the whole foreground process
  // group, the command included: passing those on would deliver each one
  // twice, and a command may count them.
#ifdef SI_KERNEL
  if (origin->si_code == SI_KERNEL)
    return;
#endif
  pid_t pid = command_pid;
  if (pid > 0)
    kill(pid, signal_number);
}

int status_of_failed_start(int error) {
  return error == ENOENT ? 127 : 126;
}

// A command that cannot run ends lks with 127 or 126 before it does
// anything, and the status alone would not say which command or why: one
// line, in one write, as a shell says it.
void tell_failed_start(const char* name, int error) {
  const char* parts[] = {"lks: cannot run ", name, ": ", strerror(error), "\n"};
  char line[512];
  size_t length = 0;
  for (const char* part : parts) {
    size_t part_length = strlen(part);
    if (length + part_length > sizeof line) {
      for (const char* piece : parts)
        fputs(piece, stderr);
      return;
    }
    memcpy(line + length, part, part_length);
    length += part_length;
  }
  fwrite(line, 1, length, stderr);
}

bool has_slash(const char* text) {
  for (; *text; ++text)
    if (*text == '/')
      return true;
  return false;
}

bool is_runnable_file(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode) &&
         access(path, X_OK) == 0;
}

// The file that posix_spawnp ran, found as it finds it: a name with a
// slash is a path, any other is looked for in the PATH's directories, in
// order.  A new heap string, or null.
// The PATH's directories, or a shell's default where it has none.
const char* search_directories() {
  const char* directories = getenv("PATH");
  return directories ? directories : "/bin:/usr/bin";
}

// Where the PATH's entry that starts at start ends: at its ':' or its end.
const char* entry_end(const char* start) {
  const char* end = start;
  while (*end && *end != ':')
    ++end;
  return end;
}

// The PATH's entry from start to end joined with name; an empty entry is
// the current directory, as for every shell.  A new heap string, or null.
char* joined_entry(const char* start, const char* end, const char* name) {
  size_t name_length = strlen(name);
  size_t length = end == start ? 1 : static_cast<size_t>(end - start);
  char* path = static_cast<char*>(malloc(length + name_length + 2));
  if (!path)
    return nullptr;
  memcpy(path, end == start ? "." : start, length);
  path[length] = '/';
  memcpy(path + length + 1, name, name_length + 1);
  return path;
}

char* path_of_command(const char* name) {
  if (has_slash(name))
    return strdup(name);
  for (const char* start = search_directories();;) {
    const char* end = entry_end(start);
    char* path = joined_entry(start, end, name);
    if (!path)
      return nullptr;
    if (is_runnable_file(path))
      return path;
    free(path);
    if (!*end)
      return nullptr;
    start = end + 1;
  }
}

// The line that runs a script without "#!" with /bin/sh: its arguments
// stay arguments, $1 and on, never text for the shell to read.  A new heap
// array whose second entry, the path, is a heap string too; null when
// memory fails.
char** shell_line(char* path, char* const* arguments) {
  // A path that begins with "-" would be read by sh as its options.
  if (path && path[0] == '-') {
    size_t length = strlen(path);
    char* dotted = static_cast<char*>(malloc(length + 3));
    if (dotted) {
      memcpy(dotted, "./", 2);
      memcpy(dotted + 2, path, length + 1);
    }
    free(path);
    path = dotted;
  }
  size_t count = 0;
  while (arguments[count])
    ++count;
  char** line =
      path ? static_cast<char**>(calloc(count + 2, sizeof(char*))) : nullptr;
  if (!line) {
    free(path);
    return nullptr;
  }
  line[0] = const_cast<char*>("/bin/sh");
  line[1] = path;
  for (size_t i = 1; i < count; ++i)
    line[i + 1] = arguments[i];
  return line;
}

void free_shell_line(char** line) {
  if (line)
    free(line[1]);
  free(line);
}

// A script without "#!", which the kernel refuses to run: execvp, env,
// flock and every shell then run it with /bin/sh, and so does lks.
int spawn_as_shell_script(pid_t* pid, char* const* arguments,
                          const posix_spawnattr_t* attributes) {
  char** line = shell_line(path_of_command(arguments[0]), arguments);
  int error = ENOEXEC;  // still not runnable: 126, as before
  if (line)
    error = posix_spawn(pid, "/bin/sh", nullptr, attributes, line, environ);
  free_shell_line(line);
  return error;
}

// The quick path, a command of lks's own group: no copy of lks is made.
int spawn(pid_t* pid, char* const* arguments, const sigset_t& to_default) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &to_default);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int error =
      posix_spawnp(pid, arguments[0], nullptr, &attributes, arguments, environ);
  if (error == ENOEXEC)
    error = spawn_as_shell_script(pid, arguments, &attributes);
  posix_spawnattr_destroy(&attributes);
  return error;
}

// Runs path in place of the child, or with /bin/sh when the kernel will not
// run it; returns the error when neither could.
int exec_path(const char* path, char* const* arguments) {
  execv(path, arguments);
  if (errno != ENOEXEC)
    return errno;
  char** line = shell_line(strdup(path), arguments);
  if (!line)
    return ENOEXEC;
  execv("/bin/sh", line);
  int error = errno;
  free_shell_line(line);
  return error;
}

// In the forked child: the program found as posix_spawnp finds it (a name
// with a slash is a path; any other is looked for in the PATH's
// directories, in order, past those that refuse it), and run as
// start_command runs it.  Returns the error when nothing could run.
int exec_found(char* const* arguments) {
  const char* name = arguments[0];
  if (!*name)
    return ENOENT;
  if (has_slash(name))
    return exec_path(name, arguments);
  bool refused = false;
  for (const char* start = search_directories();;) {
    const char* end = entry_end(start);
    char* path = joined_entry(start, end, name);
    if (!path)
      return ENOMEM;
    int error = exec_path(path, arguments);
    free(path);
    if (error == EACCES)
      refused = true;
    else if (error != ENOENT && error != ENOTDIR)
      return error;
    if (!*end)
      return refused ? EACCES : ENOENT;
    start = end + 1;
  }
}

// The bound command's group is the keeper's, and it must be in it, with
// the terminal handed over, before it runs: posix_spawnp cannot do that,
// so lks forks and runs the program itself.  The child's failure to run it
// comes back through a pipe that its exec closes.
int fork_into_group(pid_t* pid, char* const* arguments,
                    const sigset_t& to_default, const command_group& group) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return errno;
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    close(report[0]);
    // Defaults first: a signal let through before the exec must not run
    // lks's handler in the child.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
      if (sigismember(&to_default, signal_number) == 1)
        signal(signal_number, SIG_DFL);
    enter_command_group(group);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = exec_found(arguments);
    ssize_t written = write(report[1], &error, sizeof error);
    (void)written;
    _exit(127);
  }
  close(report[1]);
  place_in_command_group(group, child);
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got != static_cast<ssize_t>(sizeof error))
    error = 0;
  if (error != 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  *pid = child;
  return 0;
}

// The group of the running bound command; its id is 0 otherwise.
command_group bound_group;

// The mask lks had before hold_ending_signals, while the hold lasts.
bool holding;
sigset_t mask_before_hold;

}  // namespace

void hold_ending_signals() {
  if (holding)
    return;
  // The pauses' set is looked up from the mask lks started with: looked up
  // first under this hold, it would hold no ending signal, and a pause made
  // while the hold lasts (a join's settling wait, a leave's) would never
  // take one.
  pause_signals();
  sigset_t passed_on = ending_signal_set();
  sigprocmask(SIG_BLOCK, &passed_on, &mask_before_hold);
  holding = true;
}

void let_ending_signals_through() {
  if (!holding)
    return;
  holding = false;
  sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

namespace {

// grace_milliseconds below 0: a command of lks's group, as ever, spawned.
int start(char* const* arguments, int grace_milliseconds, int* status) {
  sigset_t passed_on = ending_signal_set();
  // Held back until the command's pid is known, so that a signal in
  // between is passed on rather than lost; a hold since the lock's
  // creation ends here too.
  sigset_t mask_before;
  sigprocmask(SIG_BLOCK, &passed_on, &mask_before);
  bool bound = grace_milliseconds >= 0;
  if (holding) {
    mask_before = mask_before_hold;
    holding = false;
  }

  // The child gets SIGPIPE at its default: lks ignores it only so that a
  // reader gone away cannot cut its own run short, and `yes | head` must
  // end quietly under lks as elsewhere.  A signal that was ignored when
  // lks started (nohup's SIGHUP) stays ignored for lks and the command;
  // the others are caught, which the command's start resets.
  sigset_t to_default;
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGPIPE);
  struct sigaction catching = {};
  catching.sa_sigaction = pass_on;
  catching.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&catching.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&passed_on, signal_number) != 1)
      continue;
    // One call each where lks catches it, the usual case: an ignored one
    // is put back as it was.
    struct sigaction previous;
    if (sigaction(signal_number, &catching, &previous) != 0)
      continue;
    if (previous.sa_handler == SIG_IGN) {
      sigaction(signal_number, &previous, nullptr);
      continue;
    }
    int fault = fault_place(signal_number);
    if (fault >= 0)
      before_catching[fault] = previous;
    sigaddset(&to_default, signal_number);
  }

  // Ignored, as a parent may leave it, SIGCHLD would have the command
  // reaped unseen and its status lost.
  signal(SIGCHLD, SIG_DFL);

  pid_t pid = 0;
  int error = 0;
  if (bound) {
    // SIGTTOU too, for the moves of the terminal's foreground in the
    // keeper and the child; their masks are set before anything runs.
    sigset_t with_ttou = passed_on;
    sigaddset(&with_ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &with_ttou, nullptr);
    if (!start_keeper(grace_milliseconds, &bound_group))
      error = errno;
    else if ((error = fork_into_group(&pid, arguments, to_default,
                                      bound_group)) != 0)
      end_command_group(&bound_group);
  } else {
    error = spawn(&pid, arguments, to_default);
  }
  if (error == 0)
    command_pid = pid;
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  if (error != 0) {
    tell_failed_start(arguments[0], error);
    *status = status_of_failed_start(error);
    return -1;
  }
  return pid;
}

}  // namespace

int start_command(char* const* arguments, int* status) {
  return start(arguments, -1, status);
}

int start_bound_command(char* const* arguments, int grace_milliseconds,
                        int* status) {
  return start(arguments, grace_milliseconds < 0 ? 0 : grace_milliseconds,
               status);
}

namespace {

// A stop of the bound command, taken (no longer reported) and followed as
// the terminal would have it; true when there was one.  The plain command
// shares lks's group and stops and goes on with it.
bool followed_a_stop(pid_t command) {
  if (bound_group.id == 0 || bound_group.terminal < 0)
    return false;
  siginfo_t stopped = {};
  if (waitid(P_PID, command, &stopped, WSTOPPED | WNOHANG) != 0 ||
      stopped.si_pid != command)
    return false;
  follow_stop(bound_group, stopped.si_status);
  return true;
}

}  // namespace

int wait_command(int handle) {
  // A bound command is waited for where its keeper is watched too.
  while (bound_group.id != 0 && !command_ended_within(handle, 60000)) {
  }
  // WNOWAIT leaves the ended command a zombie, so that its pid cannot pass
  // to a new process while the handler may still signal it.  A bound
  // command on a terminal is watched for stops as well.
  int events = WEXITED | WNOWAIT;
  if (bound_group.id != 0 && bound_group.terminal >= 0)
    events |= WSTOPPED;
  for (;;) {
    siginfo_t ended = {};
    if (waitid(P_PID, handle, &ended, events) != 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (ended.si_code == CLD_EXITED || ended.si_code == CLD_KILLED ||
        ended.si_code == CLD_DUMPED)
      break;
    followed_a_stop(handle);
  }
  command_pid = 0;
  // Only now: the keeper ends the group if lks dies while the command runs.
  end_command_group(&bound_group);
  int status = 0;
  while (waitpid(handle, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool command_ended_within(int handle, int milliseconds) {
  // SIGCHLD held back, so that its arrival between the look and the wait
  // is kept for sigtimedwait rather than lost.  The command started with
  // its own mask, and what lks blocks from here on concerns only lks.
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_ended, nullptr);
  for (int look = 0; look < 2; ++look) {
    // A stop followed is a wait cut short: the holder renews early.
    if (followed_a_stop(handle))
      return false;
    // So is a keeper replaced: another process killed it, and lks must not
    // then die unseen by a keeper.
    if (replace_ended_keeper(&bound_group, handle))
      return false;
    // WNOWAIT: the ended command stays a zombie for wait_command, which
    // collects its status.
    siginfo_t ended = {};
    if (waitid(P_PID, handle, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == handle)
      return true;
    if (look == 0) {
      // A passed-on signal cuts the wait short; the holder only renews its
      // lease a little early then.
      timespec left = {milliseconds / 1000, milliseconds % 1000 * 1000000L};
      sigtimedwait(&child_ended, nullptr, &left);
    }
  }
  return false;
}
