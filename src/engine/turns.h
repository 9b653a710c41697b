// Turns among the runs of -f: a waiting room of numbered seats beside the
// lock, NAME.q.1 to NAME.q.64, each a file that its waiter renews, and the
// naming of the one waiter that may take the lock next, NAME.next, whose
// text holds the number of the named seat, in as many bytes.  Each holds a text
// of its own kind (SEAT_TEXT; the naming's text for its seat), and a file at
// one of these names that holds another text (a lock named NAME.next, a user's
// NAME.q.1) is no seat and no naming: never judged, deleted or named.
// Here the run's calls; the parts they use each in a file of its own:
// turn_names (the names), turn_files (the looks at the files and their
// texts), turn_seat (a seat's choice, keeping and giving up), turn_naming
// (the naming of the next waiter), turn_sweep (the sweep of dead seats)
// and turn_mend (the judging of the named waiter and the naming's mend).
#pragma once

#include <stdint.h>

#include "engine/guard.h"
#include "engine/lock_request.h"
#include "engine/reasons.h"
#include "engine/slots.h"
#include "platform/file_ops.h"
#include "platform/sightings.h"

// The seats of the room; a run that finds them all taken waits outside it,
// polling, until one is free.
const int ROOM_SEATS = 64;

// A seat (or a naming) that has shown one unchanged identity
// for this long on this machine's clock was left by a run that died: a
// waiter renews its seat at every look, at least every poll interval.  Where
// time stamps hold whole seconds only (sshfs), a renewal shows a second
// later at worst, so the wait is the longer COARSE_STAMP_WAIT_MILLISECONDS.
const uint64_t SEAT_STALE_MILLISECONDS = 3000;
const uint64_t COARSE_STAMP_WAIT_MILLISECONDS = 5000;

// What a seat holds, the same for every seat and waiter.  An empty file is
// a seat too: an older lks's, or one whose waiter died before its write.
const char SEAT_TEXT[] =
    "lks seat: a waiter of -f for the lock beside it sits here and renews "
    "it.\r\n";
const size_t SEAT_TEXT_LENGTH = sizeof SEAT_TEXT - 1;

// What the sweep of the room has seen of one seat, and whether it has
// stayed unchanged for the stale time.
struct seat_watch {
  file_sighting sight;
  bool dead;
};

struct turn_state {
  run_voice* voice;  // the run's, for its messages
  bool active;       // -f was given, and its names were made
  bool room;         // lock -f: the room and the naming
  bool namer;        // unlock -f: names the next waiter as it deletes
  char* storage;     // the names below, on the heap
  // NAME.q.1 to NAME.q.64, on the heap: every run without -f sets up and
  // clears this record, and an array here would be most of its work.
  const char** seats;
  const char* next_name;  // NAME.next
  char* guard_name;       // NAME.next.break (guard_name_of), on the heap: held
                          // while a naming is mended
  guard_state guard;      // of guard_name
  const char** watched;   // the lock's names and NAME.next, for the watch
  int watched_count;
  int watch;  // the file watch, or NO_FILE_WATCH
  bool watch_started;
  bool watching_lock;  // the watch takes in the lock's names, not only the
                       // naming
  bool named;          // the last look at the naming named this run's seat
  int seat;            // 1 to ROOM_SEATS once seated, else 0
  int seat_handle;     // the seat's file, kept open for its renewals
  bool contended;      // a naming or the room was seen
  int served;          // the seat this run took the lock from, 0 from none
  int renewals;        // of the seat held
  bool room_full;      // every seat was taken at a try: one seat a look
  int next_try;        // less one, the seat an outside waiter tries next
  file_sighting named_seat;  // the named seat, or a naming without one
  int judged;                // the seat that named_seat is about
  int head;  // the seat named at the last look at the naming, 0 for none,
             // -1 where the look could not tell
  int unchanged_looks;  // in a row, at which the judged file showed no change
  seat_watch* sweep;    // ROOM_SEATS of them on the heap once a sweep began
  bool share_known;     // on_share was asked, at the first mend
  bool on_share;        // the names lie where a look may show a file late
  bool mend_unguarded;  // the guard cannot be made here: mends go without
  // The naming seen at the last look went by this run's own mend, or the
  // run waited a look already for the next one (may_take_turn).
  bool handoff_known;
};

// Sets up turns for the request on its names: the room for lock -f, the
// naming for unlock -f, the watch alone for wait and waitfor -f.  Without
// -f, on a pattern, or when no memory is left for the names, the state
// asks for nothing (active false) and every call below does nothing.
void start_turns(const lock_request& request, const name_set& names,
                 run_voice* voice, turn_state* turn);
// Closes what turns kept open and frees the names.
void end_turns(turn_state* turn);

// Looks at the naming: whether this run may take a free lock now (no one
// is named, or this run's seat is).  A naming whose seat has stayed
// unchanged for SEAT_STALE_MILLISECONDS (or which has, with its seat not to
// be seen) was left by a waiter that died: under the guard, each after a
// second look, its seat and the naming are deleted, with every other seat
// that a sweep of the room found unchanged as long, and the next waiter is
// named.  On a local disk a link, directory or FIFO at the named seat is
// no waiter, and is judged so at once.  Always true without the room.
bool may_take_turn(turn_state* turn);

// A shared holder (-r) may join a hold that is in already, in its turn
// (may_take_turn said so): while this run is named, or nobody waits in the
// room.  Where nobody is named yet others sit in the room, one of them
// may be a plain locker that waits for the shared holders to leave, and
// joining now would pass it by: the next waiter is named, as a release
// names one, and this run joins only where that is its own seat.  Always
// true without the room.
bool may_join_held(turn_state* turn);

// The lock was taken: the watch ends, this run's seat is deleted and then
// its naming, and then, when the room was seen in use, the next waiter is
// named, so that it wakes first when this run lets go.
void turn_taken(turn_state* turn);

// The lock is about to be let go (the release of a command's lock, or
// unlock -f): names the next waiter, in seat order after the one served,
// unless one is named already.
void name_next_at_release(turn_state* turn);

// Before a pause: takes a seat in the room (at the queue's end, the first
// free seat of the longest run of free ones; once the room was found
// full, one seat a look: the one before the named seat, freed at the last
// turn, or round the room where nobody is named) or renews the one held,
// and at every eighth renewal makes sure that the seat's name still holds
// this run's file: a waiter stopped past the stale time may have lost it,
// and then sits down anew.  A run whose look at the naming could not tell
// sits down at a later look.
void wait_in_room(turn_state* turn);

// Renews the seat's time stamps where one is held, between two looks that
// come seconds apart (a -r join's wait to settle on a share): a seat
// unrenewed that long, with a stop of its waiter on top, is judged dead.
void renew_seat(turn_state* turn);

// The pause between two looks, woken early once this run is seated or
// shut out of a full room: by a naming written, and, once the naming
// names this run, by any change of the lock and the naming (without the
// room, by a change of the names waited on).  Leaves the room and ends
// lks when an ending signal came.
void pause_for_turn(turn_state* turn, int milliseconds);

// The run ends without the lock (a timeout, -n, a signal): its seat is
// deleted, and a naming of its seat passed on to the next waiter.
void leave_room(turn_state* turn);
