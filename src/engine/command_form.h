// The command form, `lks lock NAME -- command`: the request, then the
// command, then the release of a lock taken for it.
#pragma once

#include "engine/lock_request.h"

// Carries out the request as run_wait_loop does.  When the request names a
// command, it then writes out standard output and runs the command (never
// after a timeout), and a lock taken for it is released once the command
// has ended, however it ended: one deletion, which prints "Unlocked." when
// it deletes the file and prints nothing and waits for nothing when the
// file is already gone or cannot be deleted.  Under a lease (has_lease) the
// lock file stays open while the command runs and its time stamps are
// renewed every quarter of the lease, at least once a second; at the end
// it is deleted only while the name still holds that same file, and
// "Not unlocked: %s is another holder's lock now.\n" says when it does
// not.  Returns the loop's status when the command never started, else
// the command's status.
int run_request(const lock_request& request, const char* program_name);
