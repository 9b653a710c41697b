#include <windows.h>

#include "platform/file_ops.h"
#include "platform/file_watch.h"

// No watch yet on Windows: every pause is the whole poll interval, and the
// console's events end the run inside it, as they do without a watch.

int start_file_watch(const char* const*, int) {
  return NO_FILE_WATCH;
}

int pause_or_wake(int, int milliseconds) {
  pause_poll_interval(milliseconds);
  return 0;
}

void end_by_signal(int) {
  // Not reached: pause_or_wake never hands a signal back here.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

void end_file_watch(int) {}
