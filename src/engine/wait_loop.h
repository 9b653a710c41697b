// The poll cycle: probe, test the deadline, pause, and act once the awaited
// condition holds.
#pragma once

#include <stdint.h>

#include "engine/lock_actions.h"
#include "engine/lock_request.h"
#include "engine/reasons.h"
#include "engine/slots.h"
#include "engine/turns.h"

// The pause between two probes, fixed: scripts rely on its pace.
const int POLL_INTERVAL_MS = 500;
const uint32_t NO_DEADLINE = 0xFFFFFFFFu;

// The clock_seconds() past which the request's -t ends the wait;
// NO_DEADLINE without -t.
uint32_t deadline_of(const lock_request& request);

// The pause between two looks: the fixed poll interval; under -f (turn
// not null) a seat is taken or renewed first, and the pause may end early
// at the run's turn.
void pause_between_looks(turn_state* turn);

// Waits until the request's condition holds and carries out its action.
// Returns EXIT_DONE, or EXIT_TIMED_OUT once a probe whose condition fails
// (an unknown answer fails every condition) finds the clock strictly beyond
// the deadline, or when no memory is left for the names and looks of -j.
int run_wait_loop(const lock_request& request, const char* program_name);

// As run_wait_loop, on the names of make_names, speaking with voice: under -j,
// lock waits until a slot is absent and takes the lowest free one, wait until
// none exists, waitfor until one does.  When held is not null and the request
// is a lock, what it made is kept in *held (create_held_lock_file); *taken,
// when taken is not null, is the index of the name it created or deleted.
// Under -f, turn (of start_turns, on the same names) keeps the run's place
// in the waiting room; null or without -f, no turns.
int run_wait_loop_on(const lock_request& request, const char* program_name,
                     const name_set& names, run_voice* voice, held_lock* held,
                     int* taken, turn_state* turn = nullptr);
