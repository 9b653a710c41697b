// The sweep of the room for dead seats, so that waiters killed together
// are cleared together.
#pragma once

#include "engine/turns.h"

// After this many looks in a row at which the named seat showed no
// renewal (a live waiter renews at each of its own, at least every poll
// interval), the other seats are swept for the dead too.
const int SWEEP_AFTER_LOOKS = 2;

// Looks at every seat but the named one and this run's, and marks those
// unchanged for the stale time dead.
void sweep_seats(turn_state* turn, int named);
// Deletes the seats marked dead, but named, that a second look still shows
// as judged, and forgets the marks.
void delete_swept(turn_state* turn, int named);
