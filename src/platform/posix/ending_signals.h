// The signals whose default action ends a process and that others send to
// end it, for the POSIX platform files.  POSIX build only.
#pragma once

#include <signal.h>
#include <unistd.h>

// Every signal whose default action ends a process, but SIGKILL, which
// nothing can catch, and SIGPIPE, which lks ignores for itself.  The
// real-time ones are added at run time: the C library keeps the first few
// above 31 for its own threads (glibc two, musl three), and SIGRTMIN says
// where the programs' own begin.
const int ENDING_SIGNALS[] = {
    SIGTERM,   SIGINT,  SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
    SIGPROF,   SIGXCPU, SIGXFSZ,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGIO,     SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV, SIGSYS};

inline sigset_t ending_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : ENDING_SIGNALS)
    sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    sigaddset(&set, signal_number);
  return set;
}

// The signals that a fault of lks's own raises (a bad address, a bad
// instruction, abort()) as well as kill(2) can send.
const int FAULT_SIGNALS[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                             SIGFPE, SIGSEGV, SIGSYS};

// Whether another process sent the signal (kill, sigqueue, tgkill), rather
// than the kernel raising it for a fault of lks's own or lks raising it
// itself, as abort() does.  Safe in a signal handler.
inline bool sent_by_another(const siginfo_t& origin) {
  return origin.si_code <= 0 && origin.si_pid != getpid();
}
