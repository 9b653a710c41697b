#include <stdio.h>
#include <stdlib.h>

#include "app/command_line.h"
#include "app/entry.h"
#include "engine/command_form.h"
#include "platform/file_ops.h"

void lks_main(int argc, char** argv) {
  set_up_standard_output();
  // The program's own path costs a readlink of /proc/self/exe, a tenth of
  // a quick run's time: only the count message and the lock text show it,
  // and each looks it up when it is printed.
  const char* invoked_as = argc > 0 ? argv[0] : "lks";
  lock_request request = {nullptr, false, false, 0, nullptr};
  int status = scan_command_line(argc, argv, nullptr, &request);
  if (status == EXIT_DONE) {
    status = run_request(request, invoked_as);
  } else if (status == SCAN_ANSWERED) {
    status = EXIT_DONE;
  } else {
    // Standard output keeps the message that scripts compare; the way to
    // the options goes after it, where a person reads it.
    fflush(stdout);
    fputs("Try 'lks --help' for the options.\n", stderr);
  }
  // exit(), not _exit(): whatever stdout still buffers must reach it.
  exit(status);
}
