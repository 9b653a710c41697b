#include "platform/posix/command_group.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// The terminal lks's group is in front on, or -1: the first of the three
// standard streams that is lks's controlling terminal with lks's group
// as its foreground.  Elsewhere (a pipe, a file, a background job) the
// command's group is left where it is, as lks's own would be.
int foreground_terminal() {
  for (int fd = 0; fd < 3; ++fd) {
    pid_t front = tcgetpgrp(fd);
    if (front >= 0)
      return front == getpgrp() ? fd : -1;
  }
  return -1;
}

void close_all_but(int kept) {
  // The keeper holds nothing of lks's open: not the lock's handle, and
  // not a pipe that a reader of lks's output waits to see closed.
  int first = 0;
  if (kept >= 0) {
    for (int fd = 0; fd < kept; ++fd)
      close(fd);
    first = kept + 1;
  }
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, ~0U, 0) == 0)
    return;
#endif
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536)
    limit = 65536;
  for (int fd = first; fd < limit; ++fd)
    close(fd);
}

void on_background_tcsetpgrp(int) {}

// The keeper's side of the terminal: it gives the foreground back only
// while its own group still has it.  SIGTTOU caught, neither blocked nor
// ignored, makes the kernel refuse the change from the background, so that
// a shell that has taken its terminal back since lks died keeps it.
void give_terminal_back(const command_group& group) {
  if (group.terminal < 0 || tcgetpgrp(group.terminal) != getpgrp())
    return;
  struct sigaction catching = {};
  catching.sa_handler = on_background_tcsetpgrp;
  sigemptyset(&catching.sa_mask);
  sigaction(SIGTTOU, &catching, nullptr);
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
  tcsetpgrp(group.terminal, group.caller_group);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);
}

[[noreturn]] void keep(const command_group& group) {
  // Every signal blocked: lks's handlers are not the keeper's, and the
  // keys that the group hears are not for it.
  sigset_t every;
  sigfillset(&every);
  sigprocmask(SIG_SETMASK, &every, nullptr);
  setpgid(0, 0);
  close_all_but(group.terminal);
  // The death signal comes only for a death after prctl: a lks that died
  // before it shows in the parent already changed.  Any other signal
  // only wakes the keeper to look again.
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  while (getppid() == group.lks) {
    siginfo_t woken;
    sigwaitinfo(&every, &woken);
  }
  give_terminal_back(group);
  // SIGCONT too, so that a stopped member takes its SIGTERM now.
  kill(0, SIGTERM);
  kill(0, SIGCONT);
  timespec grace = {group.grace_milliseconds / 1000,
                    group.grace_milliseconds % 1000 * 1000000L};
  while (nanosleep(&grace, &grace) != 0 && errno == EINTR) {
  }
  kill(0, SIGKILL);  // the keeper too
  _exit(0);
}

// lks's side of the terminal, with SIGTTOU blocked so that the change is
// made from the background as well.
void give_terminal(const command_group& group, pid_t from, pid_t to) {
  if (group.terminal < 0 || tcgetpgrp(group.terminal) != from)
    return;
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetpgrp(group.terminal, to);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

bool start_keeper(int grace_milliseconds, command_group* group) {
  group->lks = getpid();
  group->terminal = foreground_terminal();
  group->caller_group = getpgrp();
  group->grace_milliseconds = grace_milliseconds;
  pid_t keeper = fork();
  if (keeper < 0)
    return false;
  if (keeper == 0)
    keep(*group);
  setpgid(keeper, keeper);
  group->keeper = keeper;
  return true;
}

void enter_command_group(const command_group& group) {
  setpgid(0, group.keeper);
  if (getppid() != group.lks)
    _exit(127);
  if (group.terminal >= 0)
    tcsetpgrp(group.terminal, group.keeper);
}

void place_in_command_group(const command_group& group, pid_t command) {
  setpgid(command, group.keeper);
}

void follow_stop(const command_group& group, int stop_signal) {
  if (group.terminal < 0 || (stop_signal != SIGTSTP && stop_signal != SIGTTIN &&
                             stop_signal != SIGTTOU))
    return;
  give_terminal(group, group.keeper, group.caller_group);
  // lks stops here, with its group, and goes on once continued.
  kill(0, SIGTSTP);
  give_terminal(group, group.caller_group, group.keeper);
  kill(-group.keeper, SIGCONT);
}

void end_command_group(command_group* group) {
  if (group->keeper < 0)
    return;
  give_terminal(*group, group->keeper, group->caller_group);
  kill(group->keeper, SIGKILL);
  while (waitpid(group->keeper, nullptr, 0) < 0 && errno == EINTR) {
  }
  group->keeper = -1;
}
