#include "engine/command_form.h"

#include <stdio.h>

#include "engine/lock_actions.h"
#include "engine/wait_loop.h"
#include "platform/process.h"

namespace {

bool takes_lock(const lock_request& request) {
  return request.want_absent && request.take_action;
}

// The span between the taking and the release; a holder that must show
// that it is still alive would do so here while the command runs.
int run_command(char* const* command) {
  int status;
  int handle = start_command(command, &status);
  if (handle < 0)
    return status;
  return wait_command(handle);
}

}  // namespace

int run_request(const lock_request& request, const char* program_name) {
  int status = run_wait_loop(request, program_name);
  if (status != EXIT_DONE || !request.command)
    return status;
  // The command writes to the same stream: "Locked." and the progress
  // message must be out before its first line, not at lks's end.
  fflush(stdout);
  status = run_command(request.command);
  // Once, and no wait: a file already gone was unlocked by the command or
  // by someone else, and one that may not be deleted would keep lks here
  // forever after the work is done.  The command's status says how that
  // went; a missing "Unlocked." says that the release was not lks's.
  if (takes_lock(request))
    delete_lock_file(lock_file_name(request));
  return status;
}
