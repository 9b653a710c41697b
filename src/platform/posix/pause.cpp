#include "platform/posix/pause.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "platform/file_watch.h"
#include "platform/posix/ending_signals.h"

namespace {

// The ending signals that lks may take over during a pause: those that
// were neither ignored nor blocked when it started.  An ignored one
// (nohup's SIGHUP) must stay ignored, and a blocked signal is queued even
// where it is ignored; one that the caller blocked must stay pending, as
// it would have without the pause.
sigset_t waited_for;
bool looked_up;

void look_up_dispositions() {
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  sigset_t ending = ending_signal_set();
  sigemptyset(&waited_for);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current;
    if (sigismember(&ending, signal_number) == 1 &&
        sigaction(signal_number, nullptr, &current) == 0 &&
        current.sa_handler != SIG_IGN && !sigismember(&blocked, signal_number))
      sigaddset(&waited_for, signal_number);
  }
  looked_up = true;
}

// The signal took the pause's place: the buffered messages go out first,
// then lks ends by that signal, with its default action, so that the
// parent sees what an unbuffered lks would have shown it.
[[noreturn]] void end_by(int signal_number, const sigset_t& mask_before) {
  fflush(stdout);
  flush_if_interactive();
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  sigaction(signal_number, &by_default, nullptr);
  kill(getpid(), signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  _exit(128 + signal_number);  // not reached: the signal ends the process
}

}  // namespace

const sigset_t& pause_signals() {
  if (!looked_up)
    look_up_dispositions();
  return waited_for;
}

int sleep_taking_signal(int milliseconds) {
  timespec left = {milliseconds / 1000, milliseconds % 1000 * 1000000L};
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += left.tv_sec;
  until.tv_nsec += left.tv_nsec;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    ++until.tv_sec;
  }
  for (;;) {
    int taken = sigtimedwait(&waited_for, nullptr, &left);
    if (taken > 0)
      return taken;
    if (errno != EINTR)
      return 0;  // EAGAIN: the time is over
    // Interrupted (a stop and continue): sleep what is left, no more.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long rest = (until.tv_sec - now.tv_sec) * 1000000000LL +
                     (until.tv_nsec - now.tv_nsec);
    if (rest <= 0)
      return 0;
    left.tv_sec = static_cast<time_t>(rest / 1000000000LL);
    left.tv_nsec = static_cast<long>(rest % 1000000000LL);
  }
}

void pause_poll_interval(int milliseconds) {
  // The pause is where a waiting lks spends its time, and so where a
  // timeout(1), a Ctrl+C or a service manager ends it.  The ending signals
  // are blocked only here and taken by sigtimedwait, so that no handler is
  // ever installed: during a probe their default action stays, and a probe
  // stuck on a dead network share can still be ended at once.  A fault of
  // lks's own cannot happen inside sigtimedwait, and the kernel delivers
  // one past any mask, so a SIGSEGV taken here was sent, like the others.
  sigset_t mask_before;
  sigprocmask(SIG_BLOCK, &pause_signals(), &mask_before);
  int taken = sleep_taking_signal(milliseconds);
  if (taken > 0)
    end_by(taken, mask_before);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

void end_by_signal(int signal_number) {
  sigset_t mask_now;
  sigprocmask(SIG_BLOCK, nullptr, &mask_now);
  end_by(signal_number, mask_now);
}
