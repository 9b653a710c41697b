#include "app/entry.h"

// The arguments are the bytes the kernel passed: names on POSIX are bytes.
int main(int argc, char** argv) {
  lks_main(argc, argv);
}
