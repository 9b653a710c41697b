// The calls of file_ops.h that a lock under a lease needs beside the
// probe: the identity of the file lks created, its renewal, the steady
// clock that times the lease and the bytes of the holder's mark.

#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "platform/posix/identity_from_status.h"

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

void draw_unique_bytes(unsigned char* bytes, size_t length) {
  size_t drawn = 0;
  while (drawn < length) {
    ssize_t got = getrandom(bytes + drawn, length - drawn, GRND_NONBLOCK);
    if (got <= 0)
      break;
    drawn += static_cast<size_t>(got);
  }
  if (drawn == length)
    return;
  // No randomness yet (early in a boot): the process and the moment, which
  // two runs at once on one machine never share; another machine's mark
  // is told apart by the rest of the lock's identity.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t mixed = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^
                   static_cast<uint64_t>(now.tv_nsec) << 20 ^
                   static_cast<uint64_t>(getpid());
  for (size_t i = drawn; i < length; ++i) {
    mixed = mixed * 6364136223846793005u + 1442695040888963407u;
    bytes[i] = static_cast<unsigned char>(mixed >> 56);
  }
}
