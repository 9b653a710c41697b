// The poll cycle: probe, test the deadline, pause, and act once the awaited
// condition holds.
#pragma once

#include <stdint.h>

#include "engine/lock_request.h"

// The pause between two probes, fixed: scripts rely on its pace.
const int POLL_INTERVAL_MS = 500;
const uint32_t NO_DEADLINE = 0xFFFFFFFFu;

// Waits until the request's condition holds and carries out its action.
// Returns EXIT_DONE, or EXIT_TIMED_OUT once a probe whose condition fails
// (an unknown answer fails every condition) finds the clock strictly beyond
// the deadline.
int run_wait_loop(const lock_request& request, const char* program_name);

// As run_wait_loop; when kept_handle is not null and the request is a lock,
// the lock file it creates stays open, its handle in *kept_handle.
int run_wait_loop_keeping(const lock_request& request, const char* program_name,
                          int* kept_handle);
