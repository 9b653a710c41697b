#include <signal.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "platform/file_watch.h"

// No watch yet: every pause is the whole poll interval.

int start_file_watch(const char* const*, int) {
  return NO_FILE_WATCH;
}

int pause_or_wake(int, int milliseconds) {
  pause_poll_interval(milliseconds);
  return 0;
}

void end_by_signal(int signal_number) {
  _exit(128 + signal_number);
}

void end_file_watch(int) {}
