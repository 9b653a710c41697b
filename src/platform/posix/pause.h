// The pause's signals, shared by the plain pause and the watch's.  POSIX
// build only.
#pragma once

#include <signal.h>

// The ending signals that a pause takes over: those that were neither
// ignored nor blocked when lks started.
const sigset_t& pause_signals();

// With pause_signals blocked by the caller: sleeps milliseconds, however
// often a stop and continue interrupts it, and returns the first of them
// that came (taken, no longer pending), or 0 when none did.
int sleep_taking_signal(int milliseconds);
