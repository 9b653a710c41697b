// Shared holds, -r N: up to N holders of one lock at once, where a plain
// lock lets one in.  The holders keep the file NAME together, with their
// hold's text in it (its own mark), and each a slot of its own beside it,
// NAME.r.1 to NAME.r.N, with a slot's text.  A join and a leave go under
// the guard (engine/guard.h) that a lease's break takes, so that they
// never cross each other or a breaker: a shared holder is never inside
// while NAME is gone or holds another text, and the last to leave deletes
// NAME.  A join or a leave held up past the guard's stale bound goes on
// only while its hold's NAME and its slot are still its own.  A plain lock
// of NAME, which knows nothing of -r, waits because NAME exists.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/lock_request.h"

// What NAME holds while shared holders are in: this prefix, the hold's own
// mark (HOLD_MARK_DIGITS hexadecimal digits, drawn by the join that made
// NAME), CR LF.  The prefix, CR LF and the same bytes on every OS and
// machine, tells every party that the hold is shared; it never ends as a
// plain lock's text does (" lockfile.  Do not remove."), so that no plain
// lock passes for a shared one.  The mark tells this hold's NAME from the
// next one's under the same name: a join or a leave held up past the
// guard's stale bound goes on only while NAME is still its hold's, and a
// leave deletes only its own hold's NAME.
const char SHARED_PREFIX[] =
    "lks shared lock: held while its holders' files NAME.r.N are there.  Do "
    "not remove.\r\nHold ";
const size_t SHARED_PREFIX_LENGTH = sizeof SHARED_PREFIX - 1;
const size_t HOLD_MARK_DIGITS = 32;
const size_t SHARED_TEXT_LENGTH = SHARED_PREFIX_LENGTH + HOLD_MARK_DIGITS + 2;

// What a slot NAME.r.K holds: this prefix, the mark of the hold it belongs
// to, CR LF, SLOT_HOLDER_HEAD, its holder's own mark, CR LF.  A text of its
// own kind: a join clears as left over, and a leave counts as a holder or
// deletes as its own, only a file that holds it, never a user's file or
// another lock (a lock named NAME.r.1 of -j 2 lock NAME.r) that stands at
// a slot's name.
const char SLOT_PREFIX[] =
    "lks shared slot: one holder's part of the shared lock beside it.  Do "
    "not remove.\r\nHold ";
const size_t SLOT_PREFIX_LENGTH = sizeof SLOT_PREFIX - 1;
const char SLOT_HOLDER_HEAD[] = "Holder ";
const size_t SLOT_HOLDER_HEAD_LENGTH = sizeof SLOT_HOLDER_HEAD - 1;
const size_t SLOT_TEXT_LENGTH = SLOT_PREFIX_LENGTH + HOLD_MARK_DIGITS + 2 +
                                SLOT_HOLDER_HEAD_LENGTH + HOLD_MARK_DIGITS + 2;

// One hold's mark, or one holder's, as its digits stand in the text.
struct hold_mark {
  char digits[HOLD_MARK_DIGITS];
};

// Whether the length bytes of text are NAME's text of a shared hold, whose
// mark goes to *mark.
bool read_shared_text(const char* text, size_t length, hold_mark* mark);
// Whether they are a slot's text, whose hold's mark goes to *hold.
bool read_slot_text(const char* text, size_t length, hold_mark* hold);

// The longest a leave waits for a guard that another run holds: longer
// than the guard's stale bound (GUARD_STALE_MILLISECONDS and its coarse
// form), so that a guard left by a kill -9 goes first; past it the leave
// says so and ends, leaving its slot and NAME.
const uint64_t LEAVE_GUARD_MILLISECONDS = 30000;

// The names of one shared hold; the slots' names are built once, on the
// heap, only for a run of -r.  A slot's name as typed is always NAME.r.K;
// its file's name is shortened, as the guard's is, where its last
// component would pass LONGEST_NAME.
struct shared_names {
  const char* typed;  // NAME as typed, for the messages
  const char* file;   // NAME as probed, created and deleted
  char* guard;        // guard_name_of(file)
  int count;          // N
  const char** slot_typed;
  const char** slot_files;
  char* own;        // typed NAME, on its own
  char* storage;    // the slots' names (make_numbered_names)
  char* shortened;  // the shortened slots' file names, or null
};

// K where name ends in ".r.K" after at least one character, K written as
// lock prints it (decimal, no leading zero) and from 1 to holders; 0
// otherwise.
int shared_slot_of(const char* name, int32_t holders);

// Fills names for the hold of the lock named by the first typed_length
// bytes of typed, as given, with holders slots; the file's name is the
// typed one less its leading blanks.  False when memory runs out;
// free_shared_names gives back what it took.
bool make_shared_names(const char* typed, size_t typed_length, int32_t holders,
                       shared_names* names);
void free_shared_names(shared_names* names);

// Carries out a request under -r.  lock joins: it waits while NAME holds
// anything but a hold's text and while all N slots are taken, then takes
// the lowest free slot (creating NAME exclusively with a new hold's text
// where it was absent) and prints "Locked NAME.r.K.".  unlock, on
// NAME.r.K, waits until that slot exists with a slot's text and leaves: it
// deletes the slot, prints "Unlocked.", and deletes NAME where no other
// slot of its hold is there and NAME still holds that hold's text.  With a
// command, lock joins, looks again at its slot and NAME (where either is
// no longer its own, or a look cannot tell, it says so, leaves its hold
// and ends with 10, the command not run), runs it (renewing the slot and NAME
// under -s) and leaves when it ends, the ending signals held until the leave is
// done.  A leave waits at most LEAVE_GUARD_MILLISECONDS for a guard in the way.
// Statuses as run_request's.
int run_shared_request(const lock_request& request, const char* program_name);
