// The command form, `lks lock NAME -- command`: the request, then the
// command, then the release of a lock taken for it.
#pragma once

#include "engine/lock_request.h"

// Carries out the request as run_wait_loop does.  When the request names a
// command, it then writes out standard output and runs the command (never
// after a timeout), and a lock taken for it is released once the command
// has ended, however it ended: one deletion, which prints "Unlocked." when
// it deletes the file and prints nothing and waits for nothing when the
// file is already gone or cannot be deleted.  Returns the loop's status
// when the command never started, else the command's status.
int run_request(const lock_request& request, const char* program_name);
