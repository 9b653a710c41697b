/* The floor for any process that waits by polling: one stat() every
   500 ms until the file exists. */
#include <sys/stat.h>
#include <time.h>

int main(int argc, char** argv) {
  struct stat status;
  while (argc > 1 && stat(argv[1], &status) != 0) {
    struct timespec pause = {0, 500 * 1000000L};
    nanosleep(&pause, &pause);
  }
  return 0;
}
