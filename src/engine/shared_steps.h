// The steps of a shared hold, each one attempt under the guard: a join, a
// leave, and the look that decides what NAME holds.  For shared_hold.cpp's
// loops alone.
#pragma once

#include "engine/guard.h"
#include "engine/lease.h"
#include "engine/lock_actions.h"
#include "engine/lock_request.h"
#include "engine/reasons.h"
#include "engine/shared_hold.h"
#include "engine/turns.h"
#include "platform/file_ops.h"

// What a look at NAME found: nothing, a shared hold's text, anything else
// (a plain lock, a text that could not be read, a link), or no answer.
enum name_state { NAME_ABSENT, NAME_SHARED, NAME_HELD, NAME_UNKNOWN };

struct entry_look {
  probe_answer seen;
  file_identity identity;
  bool known;
};

// How a join or a leave went: done; wait for the next look (NAME held, the
// guard busy); every slot taken; a step failed that may fail for good; a
// join into a hold that it did not make, on a share, that is not in until
// settle_join says so.
enum hold_step { STEP_DONE, STEP_WAIT, STEP_FULL, STEP_FAILED, STEP_UNSETTLED };

struct shared_run {
  const lock_request* request;
  run_voice voice;
  const char* program_name;
  shared_names names;
  turn_state* turn;  // null without -f
  bool with_lease;
  lease_watch name_lease;    // NAME's, whose guard is the join's
  lease_watch* slot_leases;  // under -s, one per slot, on the heap
  entry_look* slot_looks;    // what the last join saw of each slot
  bool keeps;                // a command follows: the hold outlives the loop
  int slot;                  // the slot joined, 1 to N; 0 none
  held_lock slot_lock;       // as the join made it
  int name_handle;           // NAME, kept for renewals; -1 none
  bool kept_for_others;      // the leave kept NAME for slots it saw
  bool slot_left;            // the leave's slot is gone; NAME is decided
  // An empty file at a slot's name, 1 to N (0 none), and since when it has
  // shown what it shows: one unchanged past the guard's bound goes.
  int empty_slot;
  file_sighting empty_seen;
  const char* failed_head;  // the step that failed: "lks: cannot create "
  const char* failed_name;
  guard_state guard;  // guard_name_of(NAME), for every join and leave
  hold_mark hold;     // the mark of the hold joined or left
  hold_mark holder;   // this run's own, in the slot it makes
  bool guard_busy;    // the last leave found the guard in another's hands
  int kept_signal;    // an ending signal taken in a leave's pause, or 0
  bool unrun;         // the command was not run: its leave prints nothing
  // A slot that the run gave up while a look could not tell whether it was
  // still its own: every leave counts it as a holder, so it is dropped at
  // the next join (or by try_drop_stray at the run's end).  0: none.
  int stray_slot;
  held_lock stray_lock;  // as the join made it, its handle closed
  // A NAME that a fresh join made and gave up while its guard was lost:
  // decided again, as a leave decides it, under the next guard.
  bool name_undecided;
  hold_mark undecided_hold;
  hold_mark stray_hold;  // the hold it was made for
};

// What NAME holds, by the one look that decides it: it follows no link,
// and it reads the text through an open of its own, which on a network
// file system is the server's answer where a stat may be the client's
// cache.  Only a regular file whose text reads whole as a shared hold's
// is NAME_SHARED, its hold's mark in *mark.  A "no such file" may come
// from a client's cache: NAME_ABSENT never decides more than that a join
// tries the exclusive create of NAME.
name_state look_at_name(const char* name, entry_look* at, hold_mark* mark);

// A leave holds the ending signals from its first guard until it is done,
// through the guard's failed creates and its drops: the guard leaves them
// to the leave.  let_leave_signals_through ends that hold.
void hold_leave_signals(shared_run* run);
void let_leave_signals_through(shared_run* run);

// Draws this run's own mark, for the slot a join makes.
void draw_holder_mark(shared_run* run);

// One join, under the guard: a stray slot dropped first (where a look still
// cannot tell whose it is, STEP_WAIT, no slot made); a second look at NAME;
// where it is absent, the exclusive create of NAME with a new hold's text,
// and then the slots of earlier holds cleared (only files that hold a
// slot's text of another hold); the lowest free slot, with this hold's
// mark; a last look that NAME is still this hold's.  STEP_DONE with
// run->slot and run->hold set; STEP_WAIT where NAME is held, the create
// found it there, NAME changed meanwhile, or the guard is in the way;
// STEP_FULL; STEP_FAILED with run->failed_head and failed_name.
// STEP_UNSETTLED, run->slot and run->hold set, the guard gone and the
// ending signals still held, for a join into a hold that it did not make
// where the directory shows deletions late (shows_deletions_late): its
// looks at NAME may have been the client's memory of a NAME deleted through
// another mount.
hold_step try_join(shared_run* run);

// After STEP_UNSETTLED, once the client has had time to forget (the
// caller waits): under the guard, a fresh look at NAME, then at the slot.
// STEP_DONE while NAME still reads as the hold's text and the slot is
// still the run's own; otherwise the slot goes, only while it is its own,
// run->slot is 0 again, and STEP_WAIT (or the guard's outcome where the
// guard was not taken).  The ending signals are let through, except
// after STEP_DONE for a command.
hold_step settle_join(shared_run* run);

// An unsettled join given up (an ending signal in its wait): its slot
// goes, only while it is its own, NAME's handle is closed, and run->slot
// is 0 again.  Where a look cannot tell whose the slot is, it becomes the
// run's stray slot.
void give_up_join(shared_run* run);

// At the run's end, a stray slot left, or a NAME left undecided: one try
// under the guard, the
// ending signals held (hold_leave_signals), at dropping it as a join
// would.  STEP_DONE once no stray slot is left; STEP_WAIT while the guard
// is in the way (run->guard_busy) or cannot be made, or a look still
// cannot tell.
hold_step try_drop_stray(shared_run* run);

// One leave of slot, under the guard, the ending signals held
// (hold_leave_signals) until the caller lets them through: the slot goes (own,
// where not null, only while it is the run's own, said on standard output
// unless run->unrun; else only while it holds a slot's text), and NAME too
// where no slot of its hold is left and it still reads as that hold's text.
// STEP_DONE, STEP_WAIT while the guard is in the way or the slot holds another
// text, STEP_FAILED. run->kept_for_others says whether NAME was kept for the
// slots it saw.
hold_step try_leave(shared_run* run, int slot, held_lock* own);

// Once more after a leave that kept NAME: under the guard, NAME goes where
// no slot of its hold is there any more and it reads as that hold's text.
// A guard in the way means another join or leave, which decides itself.
void settle_after_leave(shared_run* run);

// Before the command of a join: whether the slot is still the run's own
// and NAME still its hold's.  Where not, or where a look cannot tell,
// standard error says so and that the command was not run, and
// run->unrun is set: the caller then leaves the hold as after a command
// (the slot only while it is the run's own, NAME where it is its hold's
// and no holder is left), the ending signals that the join kept held
// still held.
bool still_in_hold(shared_run* run);
