/* Unrelated work in a directory: a waiter there sees its events.

     churn DIR RATE

   creates and removes RATE files a second in DIR (names "churn.N"),
   paced by the clock in steps of 10 ms, until it is killed. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3)
    return 2;
  long rate = atol(argv[2]);
  long per_step = rate / 100 > 0 ? rate / 100 : 1;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  char name[4096];
  for (unsigned long n = 0;; ++n) {
    snprintf(name, sizeof name, "%s/churn.%lu", argv[1], n % 64);
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
      close(fd);
    unlink(name);
    if ((n + 1) % per_step == 0) {
      next.tv_nsec += 10000000L;
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
  }
}
