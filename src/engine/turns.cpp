#include "engine/turns.h"

#include <stdlib.h>

#include "engine/reasons.h"
#include "engine/turn_files.h"
#include "engine/turn_mend.h"
#include "engine/turn_names.h"
#include "engine/turn_naming.h"
#include "engine/turn_seat.h"
#include "platform/file_ops.h"
#include "platform/file_watch.h"

namespace {

// Every this many renewals a waiter makes sure its seat is still its own.
const int SEAT_CHECK_RENEWALS = 8;

// Starts the watch this run's next pause wakes by, or moves it to what it
// must take in now.  In the room only the named waiter wakes when the lock
// goes: it alone may take it then, so waking early gives it no edge over
// a waiter that sees the share from another machine and only polls.  The
// others wake only when the naming changes, which may name them.  A lock
// freed with nobody named (a release without -f, a broken lease) then
// goes to whoever looks first at the pace of the polls, wherever it looks
// from.
void watch_for_turn(turn_state* turn) {
  bool wants_watch =
      turn->room ? turn->seat > 0 || turn->room_full : turn->watched_count > 0;
  bool watch_lock = !turn->room || turn->named;
  if (turn->watch_started && watch_lock != turn->watching_lock) {
    end_file_watch(turn->watch);
    turn->watch_started = false;
  }
  if (wants_watch && !turn->watch_started) {
    int count = watch_lock ? turn->watched_count : 1;
    // A seated waiter that is not named cares only for a new naming,
    // written whole: not for the creations and deletions of the lock and
    // the seats at every turn, which would wake every waiter many times.
    turn->watch = start_file_watch(
        turn->watched + (turn->watched_count - count), count,
        turn->room && !watch_lock ? WATCH_WRITTEN : WATCH_ANY_CHANGE);
    turn->watch_started = true;
    turn->watching_lock = watch_lock;
  }
}

}  // namespace

void start_turns(const lock_request& request, const name_set& names,
                 run_voice* voice, turn_state* turn) {
  // Every run passes here: without -f only the flags that every call
  // below tests first are set, not the whole record.
  turn->active = turn->room = turn->namer = false;
  if (!request.turns)
    return;
  *turn = turn_state{};
  turn->voice = voice;
  turn->watch = NO_FILE_WATCH;
  // A pattern names no one file to take turns on, nor one to watch.
  for (const char* p = request.file_name; *p; ++p)
    if (*p == '*' || *p == '?')
      return;
  if (!make_turn_names(names, turn)) {
    free_turn_names(turn);
    *turn = turn_state{};
    turn->watch = NO_FILE_WATCH;
    return;
  }
  turn->active = true;
  turn->room = takes_lock(request);
  turn->namer = request.take_action && !request.want_absent;
  if (!turn->room && !turn->namer)
    turn->watched_count = names.count;  // the names waited on, no naming
}

void end_turns(turn_state* turn) {
  // Without -f nothing was set up: every run passes here.
  if (!turn->active)
    return;
  if (turn->watch_started)
    end_file_watch(turn->watch);
  if (turn->seat > 0)
    close_file(turn->seat_handle);
  free(turn->sweep);
  free_turn_names(turn);
  *turn = turn_state{};
  turn->watch = NO_FILE_WATCH;
}

bool may_take_turn(turn_state* turn) {
  if (!turn->room)
    return true;
  file_identity naming;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  probe_answer seen = peek_turn_file(turn->next_name, &naming, &known, &kind);
  // A directory or a FIFO, which lks never deletes, stands where the
  // naming is made: nobody can be named, and a waiter would only ever get
  // in at the pace of the polls.  The run says so once, whatever -v, and
  // takes the lock as without -f.
  if (kind == ENTRY_DIRECTORY || kind == ENTRY_OTHER) {
    turns_off(turn, turn->next_name,
              kind == ENTRY_DIRECTORY ? " is a directory" : " is not a file");
    return true;
  }
  int named = seen == PROBE_PRESENT && known ? named_by(naming, kind) : 0;
  int before = turn->head;
  // Another kind's file at the naming's name names nobody.
  if (named < 0)
    seen = PROBE_ABSENT;
  turn->head = seen == PROBE_PRESENT && known && named > 0 ? named : 0;
  if (seen == PROBE_UNKNOWN || (seen == PROBE_PRESENT && !known))
    turn->head = -1;
  turn->named =
      seen == PROBE_PRESENT && known && turn->seat > 0 && named == turn->seat;
  // The number alone may be a newcomer's: a waiter stopped past the stale
  // time lost its seat, and sits down anew.
  if (turn->named && !still_own_seat(turn)) {
    close_file(turn->seat_handle);
    turn->seat = 0;
    turn->named = false;
  }
  if (seen == PROBE_ABSENT) {
    turn->named_seat.seen = false;
    // Another waiter was named at the last look, and the lock is free: a
    // naming that goes then is being handed on (a mend of a dead waiter's
    // naming, a leave), and the next is written a moment later, which wakes
    // this run.  Taking the lock in between would go out of turn: a seated
    // run waits one look first.
    bool handed_on = turn->seat > 0 && !turn->handoff_known && before > 0 &&
                     before != turn->seat;
    turn->handoff_known = handed_on;
    return !handed_on;
  }
  turn->handoff_known = false;
  turn->contended = true;
  if (seen != PROBE_PRESENT || !known)
    return false;
  // Armed before the look at the lock that follows, never after it: a
  // holder names this run and deletes the lock a moment later, and a
  // deletion between that look and a watch started later would be missed
  // until the poll's end.
  if (turn->named) {
    watch_for_turn(turn);
    return true;
  }
  judge_named(turn, naming, named);
  // Turned off by what the judging found: the free lock is taken at this
  // look, as without -f.
  return !turn->room;
}

bool may_join_held(turn_state* turn) {
  if (!turn->room || turn->named)
    return true;
  name_after(turn, turn->served);
  return may_take_turn(turn);
}

void turn_taken(turn_state* turn) {
  if (!turn->room)
    return;
  // Nothing to wake for while the lock is held: the watch would only queue
  // events in the kernel for as long as a command runs.
  if (turn->watch_started)
    end_file_watch(turn->watch);
  turn->watch_started = false;
  turn->watch = NO_FILE_WATCH;
  turn->served = turn->seat;
  if (turn->seat > 0)
    give_up_seat(turn);
  if (turn->contended)
    name_after(turn, turn->served, turn->served > 0);
}

void name_next_at_release(turn_state* turn) {
  if (!turn->room && !turn->namer)
    return;
  if (probe_file(turn->next_name) == PROBE_ABSENT) {
    name_after(turn, turn->served);
    return;
  }
  // A naming of the seat this run was served from, made while a client's
  // cache hid it from this run's looks (NFS's and SMB's "no such file"),
  // names a waiter that is gone: handed on as at the take, unless a
  // newcomer sits there now; otherwise it stays for the next -f run.
  if (turn->served <= 0)
    return;
  file_identity naming;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  if (peek_turn_file(turn->next_name, &naming, &known, &kind) ==
          PROBE_PRESENT &&
      known && named_by(naming, kind) == turn->served &&
      probe_file(seat_name(*turn, turn->served)) == PROBE_ABSENT)
    name_after(turn, turn->served);
}

void wait_in_room(turn_state* turn) {
  if (!turn->room)
    return;
  if (turn->seat > 0) {
    renew_file_times(turn->seat_handle);
    if (++turn->renewals % SEAT_CHECK_RENEWALS != 0 || still_own_seat(turn))
      return;
    // A waiter stopped past the stale time had its seat judged dead and
    // deleted, and perhaps taken by another: it sits down anew.
    close_file(turn->seat_handle);
    turn->seat = 0;
  }
  turn->contended = true;
  // Where the queue ends depends on who is named: a run that could not
  // tell sits down at a later look, rather than ahead of waiters that sit
  // behind a naming it could not see.
  if (turn->head < 0)
    return;
  take_seat(turn);
}

void renew_seat(turn_state* turn) {
  if (turn->room && turn->seat > 0)
    renew_file_times(turn->seat_handle);
}

void pause_for_turn(turn_state* turn, int milliseconds) {
  watch_for_turn(turn);
  int ending = pause_or_wake(turn->watch, milliseconds);
  if (ending == 0)
    return;
  leave_room(turn);
  end_by_signal(ending);
}

void leave_room(turn_state* turn) {
  if (!turn->room || turn->seat == 0)
    return;
  int seat = turn->seat;
  if (give_up_seat(turn))
    name_after(turn, seat, true);
}
