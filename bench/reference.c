/* The floor for any process that looks at a file: one stat() and exit. */
#include <sys/stat.h>

int main(int argc, char** argv) {
  struct stat status;
  return argc > 1 && stat(argv[1], &status) == 0 ? 0 : 1;
}
