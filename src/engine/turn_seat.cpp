#include "engine/turn_seat.h"

#include "engine/turn_files.h"
#include "engine/turn_names.h"
#include "platform/file_ops.h"

namespace {

// Where a newcomer tries to sit first: at the queue's end, the seat after
// the last one taken round the room, so that the naming, which passes the
// seats in that order from the one served, reaches every waiter seated
// before it; a waiter served and seated again so goes behind them all,
// not ahead of them at the lowest free seat.  The end is found without
// the naming (which a waiter that took the lock deletes a moment before
// it names the next): the free seats lie between the last waiter and the
// one served, so the queue's end is the seat before the longest run of
// free seats.  Each seat is looked at: a look that shows a seat gone a
// moment ago, or one taken a moment ago not yet, as a network client
// may, moves that end by a seat or two, where a walk that stopped at the
// first seat it found would be misled by the one stale seat.
int first_seat_to_try(turn_state* turn) {
  bool taken[ROOM_SEATS];
  bool any = false;
  for (int seat = 1; seat <= ROOM_SEATS; ++seat) {
    // The named seat is the queue's head, whether or not its file shows.
    taken[seat - 1] = seat == turn->head ||
                      probe_file(seat_name(*turn, seat)) != PROBE_ABSENT;
    any |= taken[seat - 1];
  }
  if (!any)
    return 1;
  // Where the seat before the named one is free, the free seats there are
  // those served last, and the queue ends where they begin: waiters that
  // left in the middle of the queue (a timeout) leave a gap ahead of the
  // named seat that may be as long or longer, and sitting there would go
  // ahead of every waiter seated after the gap.
  int behind = turn->head > 0 ? (turn->head + ROOM_SEATS - 2) % ROOM_SEATS : -1;
  if (behind >= 0 && !taken[behind]) {
    int start = behind;
    while (!taken[(start + ROOM_SEATS - 1) % ROOM_SEATS])
      start = (start + ROOM_SEATS - 1) % ROOM_SEATS;
    return start + 1;
  }
  int best = 1;
  int best_length = 0;
  for (int start = 0; start < ROOM_SEATS; ++start) {
    if (taken[start] || !taken[(start + ROOM_SEATS - 1) % ROOM_SEATS])
      continue;
    int length = 0;
    while (length < ROOM_SEATS && !taken[(start + length) % ROOM_SEATS])
      ++length;
    if (length > best_length) {
      best = start + 1;
      best_length = length;
    }
  }
  return best;
}

}  // namespace

// Whether the seat's name still holds this run's file, the one it renews.
bool still_own_seat(turn_state* turn) {
  file_identity own;
  return read_file_identity(turn->seat_handle, &own) &&
         turn_file_still_shows(seat_name(*turn, turn->seat), own);
}

// Deletes this run's seat, and then the naming where it names this seat;
// true when it did.  The seat first: a releaser that named it a moment
// ago finds it gone and takes its naming back, and a judge that finds a
// naming without its seat only starts counting.  Only while the seat's
// name still holds this run's file: a waiter stopped past the stale time
// was judged dead, and the seat and the naming of that number may now be
// a newcomer's.
bool give_up_seat(turn_state* turn) {
  int seat = turn->seat;
  bool own = still_own_seat(turn);
  close_file(turn->seat_handle);
  turn->seat = 0;
  if (!own)
    return false;
  delete_file(seat_name(*turn, seat));
  file_identity naming;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  if (peek_turn_file(turn->next_name, &naming, &known, &kind) !=
          PROBE_PRESENT ||
      !known || named_by(naming, kind) != seat)
    return false;
  delete_file(turn->next_name);
  return true;
}

// Takes a seat (wait_in_room): the first time, from the queue's end;
// once the room was found full, one seat a look.
void take_seat(turn_state* turn) {
  // The first time, every seat from the one after the queue's end, round
  // the room, passing the named seat by; once the room was found full, one
  // seat a look, round the room: a waiter left outside would otherwise try
  // every seat at every look, and a crowd of them would cost many times
  // what as many plain waiters cost.
  int first = turn->next_try % ROOM_SEATS + 1;
  int tries = 1;
  if (turn->room_full) {
    ++turn->next_try;
    // The seat freed last is the one before the named one: its waiter
    // took the lock and gave it up a moment ago, and a seat taken there
    // is at the queue's end.  Woken by the naming written at that turn,
    // a run outside takes it before its holder, still at its command,
    // comes back for a seat: in within one round of the room.
    if (turn->head > 0)
      first = (turn->head + ROOM_SEATS - 2) % ROOM_SEATS + 1;
  } else {
    first = first_seat_to_try(turn);
    tries = ROOM_SEATS;
  }
  for (int step = 0; step < tries; ++step) {
    int seat = (first + step - 1) % ROOM_SEATS + 1;
    // An absent named seat is a dead waiter's, about to be judged: taking
    // its number would name this run out of turn.
    if (seat == turn->head && !turn->room_full)
      continue;
    int handle = create_file_exclusive(seat_name(*turn, seat));
    if (handle >= 0) {
      write_file(handle, SEAT_TEXT, SEAT_TEXT_LENGTH);
      turn->seat = seat;
      turn->seat_handle = handle;
      return;
    }
  }
  turn->room_full = true;
}
