// The signals whose default action ends a process and that others send to
// end it, for the POSIX platform files.  POSIX build only.
#pragma once

#include <signal.h>

// Not SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT: those come from a fault
// of lks's own, and it must not go on after one.  Not SIGKILL or SIGSTOP,
// which nothing can catch.
const int ENDING_SIGNALS[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,
                              SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                              SIGPROF, SIGXCPU, SIGXFSZ};

inline sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : ENDING_SIGNALS)
    sigaddset(&set, signal_number);
  return set;
}
