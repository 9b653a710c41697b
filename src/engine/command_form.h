// The command form, `lks lock NAME -- command`: the request, then the
// command, then the release of a lock taken for it.
#pragma once

#include <stdint.h>

#include "engine/lock_request.h"

// Carries out the request as run_wait_loop does.  When the request names a
// command, it then writes out standard output and runs the command (never
// after a timeout), and a lock taken for it is released once the command
// has ended, however it ended: one deletion, which prints "Unlocked." when
// it deletes the file and prints nothing and waits for nothing when the
// file is already gone or cannot be deleted.  Under a lease (has_lease) the
// lock file stays open while the command runs and its time stamps are
// renewed every quarter of the lease, at least once a second; at the end
// the name is looked at first, and the file is deleted only when that
// look shows it to be the same file, unchanged.  "Not unlocked: %s is
// another holder's lock now.\n" says when the name holds another file,
// "Not unlocked: %s may be another holder's lock now.\n" when the look
// could not tell (a share that did not answer), and the lock then stays.
// Returns the loop's status when the command never started, else the command's
// status.
int run_request(const lock_request& request, const char* program_name);

// Starts the command and waits for it to end; meanwhile, where held_count
// is above 0, renews the times of each of the held handles at the lease's
// renewal interval.  The command's status, or that of a start that failed.
int run_command(char* const* command, const int* held_handles, int held_count,
                int32_t lease_seconds);
