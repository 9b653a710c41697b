#include "platform/posix/command_group.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/ending_signals.h"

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
  // The first keeper leads a group of its own; one that replaces it joins
  // that group, and only while the group is there: a keeper left in lks's
  // own group would end lks's group.
  setpgid(0, group.id);
  if (group.id != 0 && getpgrp() != group.id)
    _exit(0);
  close_all_but(group.terminal);
  // A name of its own: killall -9 lks (pkill -x lks) ends lks and leaves
  // the keeper to end the group, what the command started included, as
  // after a kill -9 of lks alone.  ps -f still shows lks's command line.
  prctl(PR_SET_NAME, "lks-keeper");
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
  group->id = 0;
  pid_t keeper = fork();
  if (keeper < 0)
    return false;
  if (keeper == 0)
    keep(*group);
  setpgid(keeper, keeper);
  group->keeper = keeper;
  group->id = keeper;
  return true;
}

namespace {

// A new keeper in the group, or -1 when none could be started or the
// group is gone (all that was in it has ended or left it).
pid_t start_new_keeper(const command_group& group) {
  // As for the first keeper: lks's handler must not run in the new one
  // before it has set its mask, nor pass a signal on a second time.
  sigset_t held = ending_signal_set(), before;
  sigaddset(&held, SIGTTOU);
  sigprocmask(SIG_BLOCK, &held, &before);
  pid_t keeper = fork();
  if (keeper == 0)
    keep(group);
  if (keeper > 0 && setpgid(keeper, group.id) != 0 &&
      getpgid(keeper) != group.id) {
    kill(keeper, SIGKILL);
    while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
    keeper = -1;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return keeper < 0 ? -1 : keeper;
}

}  // namespace

bool replace_ended_keeper(command_group* group, pid_t command) {
  if (group->keeper < 0)
    return false;
  siginfo_t ended = {};
  if (waitid(P_PID, group->keeper, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      ended.si_pid != group->keeper)
    return false;
  // The old keeper is collected once the new one is in the group, so that
  // a kill -9 of lks in between still finds a keeper there.
  pid_t gone = group->keeper;
  group->keeper = start_new_keeper(*group);
  while (waitpid(gone, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The command, not yet collected, holds the group's id while it is in
  // the group: the kill reaches no other group that took the number.
  if (group->keeper < 0 && getpgid(command) == group->id)
    kill(-group->id, SIGKILL);
  return true;
}

void enter_command_group(const command_group& group) {
  // The kernel's own end for the command itself, which holds where the
  // keeper dies with lks (one kill -9 of both, killall -9): the keeper's
  // ask, SIGTERM, so that where the keeper lives its grace still comes
  // before its SIGKILL; SIGKILL where SIGTERM stays ignored, since an ask
  // that is ignored ends nothing.  Only this process gets it: the exec of a
  // set-user-id program clears it, and a fork does not pass it on.
  struct sigaction term = {};
  sigaction(SIGTERM, nullptr, &term);
  prctl(PR_SET_PDEATHSIG, term.sa_handler == SIG_IGN ? SIGKILL : SIGTERM);
  setpgid(0, group.id);
  // After prctl: a lks that died before it shows in the parent already
  // changed, and its death signal will not come.
  if (getppid() != group.lks)
    _exit(127);
  if (group.terminal >= 0)
    tcsetpgrp(group.terminal, group.id);
}

void place_in_command_group(const command_group& group, pid_t command) {
  setpgid(command, group.id);
}

void follow_stop(const command_group& group, int stop_signal) {
  if (group.terminal < 0 || (stop_signal != SIGTSTP && stop_signal != SIGTTIN &&
                             stop_signal != SIGTTOU))
    return;
  give_terminal(group, group.id, group.caller_group);
  // lks stops here, with its group, and goes on once continued.
  kill(0, SIGTSTP);
  give_terminal(group, group.caller_group, group.id);
  kill(-group.id, SIGCONT);
}

void end_command_group(command_group* group) {
  if (group->id == 0)
    return;
  give_terminal(*group, group->id, group->caller_group);
  if (group->keeper >= 0) {
    kill(group->keeper, SIGKILL);
    while (waitpid(group->keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  group->keeper = -1;
  group->id = 0;
}
