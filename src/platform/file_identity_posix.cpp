#include <sys/stat.h>
#include <time.h>

#include "platform/file_ops.h"
#include "platform/identity_posix.h"

bool read_file_identity(int handle, file_identity* identity) {
  struct stat status;
  if (fstat(handle, &status) != 0)
    return false;
  *identity = identity_from_status(status);
  return true;
}

void renew_file_times(int handle) {
  // Through the handle, never the name: the name may meanwhile be another
  // holder's lock, whose times are not ours to move.  A failure is not
  // reported: a lease not renewed only lets waiters break the lock sooner.
  futimens(handle, nullptr);
}

uint64_t steady_milliseconds() {
  // The boot-time clock, as clock_seconds uses: it counts through a
  // suspend, as the time that a waiter spends waiting does.
  timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u +
         static_cast<uint64_t>(now.tv_nsec / 1000000);
}
