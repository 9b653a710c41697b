#include "engine/turn_mend.h"

#include "engine/lease.h"
#include "engine/turn_files.h"
#include "engine/turn_names.h"
#include "engine/turn_naming.h"
#include "engine/turn_sweep.h"
#include "platform/file_ops.h"

namespace {

const char TURNS_OFF[] =
    "the turns are off, and this run takes the lock as without -f";

// A guard left behind whose deletion failed and which still stands: no
// mend can ever be guarded while it does.  The guard has said why it
// stays; the turns are off for the run.
bool guard_refused(turn_state* turn) {
  if (!turn->guard.deletion_failed)
    return false;
  turn->guard.deletion_failed = false;
  file_identity found;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  if (look_without_following(turn->guard_name, &found, &known, &kind) !=
      PROBE_PRESENT)
    return false;
  turns_off(turn, turn->guard_name, " cannot be deleted");
  return true;
}

// Takes the naming's guard for a mend: true with the guard held (guarded),
// or where the mend goes without it.  A guard in the way is judged by the
// guard's one rule.  What lks never deletes there (a directory, another
// kind's file) would leave the dead waiter named for good, and every run
// after it waiting out its stale time: where a look is the truth the mend
// goes on without the guard, said once, since the second looks still keep
// it from deleting what changed, and two judges that meet at most delete a
// fresh naming that the later one makes again.  On a share, where one look
// decides no deletion, the turns are off for the run instead, and this run
// takes the lock as without -f: the exclusive creation still lets one
// holder in at once.
bool guard_mend(turn_state* turn, bool* guarded) {
  *guarded = false;
  if (turn->mend_unguarded)
    return true;
  if (!turn->share_known) {
    turn->on_share = shows_deletions_late(turn->next_name);
    turn->share_known = true;
  }
  turn->guard.consequence =
      turn->on_share ? "the turns cannot be mended, and this run takes the "
                       "lock as without -f"
                     : "the turns are mended without it";
  guard_outcome guard = take_guard(&turn->guard);
  *guarded = guard == GUARD_TAKEN;
  if (guard == GUARD_FOREIGN && turn->on_share) {
    leave_room(turn);
    turn->room = false;
    return false;
  }
  if (guard == GUARD_FOREIGN)
    turn->mend_unguarded = true;
  else if (guard == GUARD_BUSY && guard_refused(turn))
    return false;
  return guard == GUARD_FOREIGN || *guarded;
}

// The named waiter is gone: its seat has stayed unchanged for the stale
// time (seat_seen), or the naming has while its seat was not to be seen.
// Under the guard, and only where a second look shows each file as it was
// judged, the seat and the naming are deleted, with every other seat that
// the sweep found dead, and the seat after it named.  What a look cannot
// tell stays.
void mend_naming(turn_state* turn, int named, const file_identity& naming,
                 bool seat_seen) {
  bool guarded = false;
  if (!guard_mend(turn, &guarded))
    return;
  judged_deletion seat_gone = JUDGED_DELETED;
  if (seat_seen)
    seat_gone =
        delete_judged(seat_name(*turn, named), turn->named_seat.identity);
  judged_deletion naming_gone = seat_gone == JUDGED_DELETED
                                    ? delete_judged(turn->next_name, naming)
                                    : JUDGED_CHANGED;
  if (naming_gone == JUDGED_DELETED) {
    delete_swept(turn, named);
    name_after(turn, named);
    turn->handoff_known = true;
  }
  if (guarded)
    drop_guard(&turn->guard, false);
  turn->named_seat.seen = false;
  turn->unchanged_looks = 0;
  // Left standing, the dead waiter's seat or its naming would hold the
  // queue for good.
  if (seat_gone == JUDGED_REFUSED)
    turns_off(turn, seat_name(*turn, named), " cannot be deleted");
  else if (naming_gone == JUDGED_REFUSED)
    turns_off(turn, turn->next_name, " cannot be deleted");
}

// What stands at the named seat is no waiter, and a look here is the
// truth (a local disk): a link, a directory or a FIFO, which no waiter
// makes.  On a share a cached look may show what a waiter's seat has
// replaced, so there the stale time decides, as for a dead waiter.
bool plainly_no_waiter(const char* seat, probe_answer seen, entry_kind kind) {
  bool foreign = (seen == PROBE_PRESENT && kind == ENTRY_LINK) ||
                 kind == ENTRY_DIRECTORY || kind == ENTRY_OTHER;
  return foreign && !shows_deletions_late(seat);
}

// Counts the looks in a row at which the judged file showed the same
// identity; the sweep starts after SWEEP_AFTER_LOOKS of them.
void count_unchanged(turn_state* turn, const file_identity& identity) {
  if (turn->named_seat.seen &&
      same_identity(turn->named_seat.identity, identity))
    ++turn->unchanged_looks;
  else
    turn->unchanged_looks = 0;
}

}  // namespace

// What stands at name keeps anyone from being named for good, and lks
// cannot or may not remove it: a waiter would only ever get in at the pace
// of the polls, or never.  Said once, whatever -v; the run leaves the room
// and takes the lock as without -f, still excluding every other holder.
void turns_off(turn_state* turn, const char* name, const char* why) {
  tell_reason(turn->voice, "lks: ", name, why, TURNS_OFF);
  leave_room(turn);
  turn->room = false;
}

// Judges the waiter that the naming names, seat named, or the naming
// itself where it names no seat (a link).
void judge_named(turn_state* turn, const file_identity& naming, int named) {
  if (named != turn->judged) {
    turn->judged = named;
    turn->named_seat.seen = false;
    turn->unchanged_looks = 0;
    // The sweep has watched this seat already: its count goes on.
    if (turn->sweep && named > 0 && turn->sweep[named - 1].sight.seen) {
      turn->named_seat = turn->sweep[named - 1].sight;
      turn->unchanged_looks = SWEEP_AFTER_LOOKS;
    }
  }
  file_identity seat;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  probe_answer seen = PROBE_ABSENT;
  if (named > 0) {
    const char* name = seat_name(*turn, named);
    seen = peek_turn_file(name, &seat, &known, &kind);
    if (plainly_no_waiter(name, seen, kind)) {
      turn->named_seat.identity = seat;
      mend_naming(turn, named, naming, seen == PROBE_PRESENT && known);
      return;
    }
    if (seen == PROBE_PRESENT && known && !is_seat_file(seat, kind)) {
      seen = PROBE_ABSENT;
      known = false;
    }
  }
  // No seat to judge: the naming itself is, since a look may miss a seat
  // that a fresh one would find, and a waiter that took the lock and gave
  // up its seat deletes the naming a moment later.
  if (seen == PROBE_ABSENT) {
    count_unchanged(turn, naming);
    bool stale = unchanged_long_enough(&turn->named_seat, naming);
    if (turn->unchanged_looks >= SWEEP_AFTER_LOOKS)
      sweep_seats(turn, named);
    if (stale)
      mend_naming(turn, named, naming, false);
    return;
  }
  if (seen != PROBE_PRESENT || !known) {
    turn->named_seat.seen = false;
    turn->unchanged_looks = 0;
    return;
  }
  count_unchanged(turn, seat);
  bool stale = unchanged_long_enough(&turn->named_seat, seat);
  if (turn->unchanged_looks >= SWEEP_AFTER_LOOKS)
    sweep_seats(turn, named);
  if (stale)
    mend_naming(turn, named, naming, true);
}
