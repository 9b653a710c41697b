#include "engine/turn_sweep.h"

#include <stdlib.h>

#include "engine/turn_files.h"
#include "engine/turn_names.h"

// The other dead seats seen by the sweep (sweep_seats), each deleted
// where a second look still shows it as judged: so that a room of waiters
// killed together is cleared at once, not one stale time each.
void delete_swept(turn_state* turn, int named) {
  if (!turn->sweep)
    return;
  for (int seat = 1; seat <= ROOM_SEATS; ++seat) {
    seat_watch* watch = &turn->sweep[seat - 1];
    if (seat == named || !watch->dead)
      continue;
    if (turn_file_still_shows(seat_name(*turn, seat), watch->sight.identity))
      delete_file(seat_name(*turn, seat));
    // The others keep their count: one of them is named next.
    watch->dead = false;
    watch->sight.seen = false;
  }
}

// Once the named waiter has missed its renewals for a while, every other
// seat is looked at too, at each look, and a seat unchanged for the stale
// time is marked dead: the waiters of a room are often killed together
// (a job's group, a machine), and judging them only as the naming reaches
// each would hold the queue one stale time per dead seat.  Only then: in
// a room of live waiters nobody looks at seats that are not named.
void sweep_seats(turn_state* turn, int named) {
  if (!turn->sweep) {
    turn->sweep =
        static_cast<seat_watch*>(calloc(ROOM_SEATS, sizeof(seat_watch)));
    if (!turn->sweep)
      return;  // no memory: the dead are judged one at a time
  }
  for (int seat = 1; seat <= ROOM_SEATS; ++seat) {
    seat_watch* watch = &turn->sweep[seat - 1];
    if (seat == named || seat == turn->seat) {
      watch->sight.seen = watch->dead = false;
      continue;
    }
    file_identity found;
    bool known = false;
    if (peek_seat(seat_name(*turn, seat), &found, &known) == PROBE_PRESENT &&
        known) {
      watch->dead = unchanged_long_enough(&watch->sight, found);
    } else {
      watch->sight.seen = watch->dead = false;
    }
  }
}
