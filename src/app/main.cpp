#include <stdlib.h>

#include "app/command_line.h"
#include "app/entry.h"
#include "engine/command_form.h"
#include "platform/file_ops.h"

void lks_main(int argc, char** argv) {
  set_up_standard_output();
  const char* program_name = program_path(argc > 0 ? argv[0] : "lks");
  lock_request request = {nullptr, false, false, 0, nullptr};
  int status = scan_command_line(argc, argv, program_name, &request);
  if (status == EXIT_DONE)
    status = run_request(request, program_name);
  else if (status == SCAN_ANSWERED)
    status = EXIT_DONE;
  // exit(), not _exit(): whatever stdout still buffers must reach it.
  exit(status);
}
