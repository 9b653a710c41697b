/* A command for a lock's holder or waiter to run, so that a handoff is
   timed from the end of one command to the start of the next:

     mark FILE [SECONDS]

   writes the monotonic clock in ns to FILE as it starts, sleeps SECONDS
   (none by default), then appends the clock again and ends.  FILE is
   created as the command starts, so that its appearance says that the
   lock is held. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void stamp(int fd) {
  struct timespec t;
  char line[32];
  clock_gettime(CLOCK_MONOTONIC, &t);
  int length = snprintf(line, sizeof line, "%lld\n",
                        t.tv_sec * 1000000000LL + t.tv_nsec);
  if (write(fd, line, (size_t)length) != length)
    _exit(1);
}

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (fd < 0)
    return 1;
  stamp(fd);
  double seconds = argc > 2 ? atof(argv[2]) : 0.0;
  if (seconds > 0) {
    struct timespec pause = {(time_t)seconds,
                             (long)((seconds - (time_t)seconds) * 1e9)};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
  stamp(fd);
  return 0;
}
