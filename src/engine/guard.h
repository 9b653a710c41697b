// The guard beside a lock, guard_name_of(NAME): a file that one run holds
// for the moment of one step, so that of all runs one at a time takes it:
// the break of a stale lock under -s, a join or a leave of a shared hold
// (-r), the mend of the turns' naming (-f).  The one primitive they all
// take it through: its create, its text, its deletion, and the one rule
// for a guard that a run left behind.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/reasons.h"
#include "platform/file_ops.h"
#include "platform/sightings.h"

// What a guard holds: this prefix, the holder's own mark (GUARD_MARK_DIGITS
// hexadecimal digits drawn afresh for each guard), CR LF.  The prefix says
// what the file is to a person who finds it, and to every lks that judges
// it; the mark tells this guard from the next one under the same name.
const char GUARD_PREFIX[] =
    "lks guard: held for a moment while the lock beside it is broken, joined "
    "or left.  Mark ";
const size_t GUARD_PREFIX_LENGTH = sizeof GUARD_PREFIX - 1;
const size_t GUARD_MARK_DIGITS = 32;
const size_t GUARD_TEXT_LENGTH = GUARD_PREFIX_LENGTH + GUARD_MARK_DIGITS + 2;

// A guard is held for milliseconds, with the ending signals held: one that
// has shown one unchanged identity, its text included, for this long on
// this machine's clock was left by a kill -9 or a crash, with or without
// -s.  Where time stamps hold whole seconds only (sshfs), the longer
// COARSE_STAMP_GUARD_STALE_MILLISECONDS.
const uint64_t GUARD_STALE_MILLISECONDS = 10000;
const uint64_t COARSE_STAMP_GUARD_STALE_MILLISECONDS = 15000;

struct guard_state {
  run_voice* voice;         // the run's, for what the guard says
  const char* name;         // the guard's name, the caller's to keep and free
  const char* consequence;  // what a GUARD_FOREIGN means to the caller
  bool held;                // this run made the guard and has not dropped it
  bool signals_held;        // take_guard holds the ending signals
  // The caller holds the ending signals around every use of the guard (a
  // leave, until it is done), and lets them through itself: take_guard and
  // drop_guard then never let them through.  The hold is not nested.
  bool signals_held_outside;
  char text[GUARD_TEXT_LENGTH];  // the text of the guard this run made
  // What it made, read through its handle, with its text's hash.
  file_identity made;
  bool made_known;  // made's device and inode could be read
  // A guard in the way, as the stale rule counts it; the lease keeps it
  // between runs.
  file_sighting in_way;
  // The last deletion of a guard left behind failed: what stands there may
  // be one that this run may not delete (another owner's, in a sticky
  // directory), and would hold every step back for good.
  bool deletion_failed;
};

// What take_guard found.
enum guard_outcome {
  // This run holds the guard, and the ending signals are held.
  GUARD_TAKEN,
  // Another run's guard, or what may be one, is in the way: try again at
  // the next look.
  GUARD_BUSY,
  // What stands at the name is no guard of lks's (a directory, a file that
  // holds another text) and lks never deletes it: the guard cannot be made
  // while it stands.  Said once on standard error, with the consequence.
  GUARD_FOREIGN,
  // The guard cannot be created and nothing stands at its name:
  // last_failure_reason says why.
  GUARD_FAILED,
};

// Sets up guard for the guard's name, which the caller keeps; holds nothing.
// Consequence (null: "the guard cannot be made") ends the line that a
// GUARD_FOREIGN says: "lks: NAME is a directory: CONSEQUENCE", or "lks:
// NAME is not lks's guard and is left: CONSEQUENCE".
void start_guard(run_voice* voice, const char* name, const char* consequence,
                 guard_state* guard);

// Holds the ending signals, then creates the guard exclusively and writes
// its text with a new mark: GUARD_TAKEN, the signals still held.  Where
// the write failed with nothing written, the empty guard is held as this
// run's; one whose text was cut short, or whose size cannot be read, is
// deleted at once: GUARD_FAILED, last_failure_reason the write's.  Where
// the create fails the signals are let through again (not where they are
// held outside), and what stands at the name is judged by a look that
// follows no link:
// - nothing: the create is tried once more (a guard dropped in between),
//   and where that fails too, GUARD_FAILED;
// - a guard of lks's (its text starts with GUARD_PREFIX, or is a start of
//   it, an empty file too: a maker killed before its write, or an older
//   lks), a link, a FIFO or a device: GUARD_BUSY, and once it has shown
//   one identity, text included, for the stale bound on this machine's
//   clock, it is deleted after a second look that shows it unchanged;
// - a directory, or a regular file with another text: GUARD_FOREIGN,
//   never deleted;
// - a file whose text cannot be read, or a look that cannot tell:
//   GUARD_BUSY, never deleted.
guard_outcome take_guard(guard_state* guard);

// What take_guard does where its create failed, for a caller that made
// its own attempt: judges what stands at the name, and deletes a guard
// left over.  GUARD_BUSY, GUARD_FOREIGN, or GUARD_FAILED where nothing
// stands there.
guard_outcome judge_guard(guard_state* guard);

// Whether the guard's name still holds the file this run made, by the look
// that drop_guard makes, tried again at once (three looks in all) where
// one cannot tell.  GUARD_LOST: another file or none stands there, so a
// run judged this one left over while its holder was stopped past the
// stale bound, and may have acted under its own meanwhile.
enum guard_hold { GUARD_STILL_OWN, GUARD_LOST, GUARD_UNTOLD };
guard_hold guard_still_own(guard_state* guard);

// Gives the guard up: deletes it only while its name still holds the file
// this run made (a look that follows no link shows its text, this run's
// mark, and its device and inode where they were read); a holder stopped
// past the stale bound whose guard was judged left over and taken by
// another leaves the other's guard alone.  Then lets the ending signals
// through, unless keep_signals (a shared join for a command keeps them
// held until the command starts, and the caller lets them through) or
// they are held outside.  Does nothing where the guard is not held.
void drop_guard(guard_state* guard, bool keep_signals);

// Whether text (length bytes, as a look read them) is a guard's, or the
// start of one: the kind of file that take_guard may judge stale.
bool is_guard_text(const char* text, size_t length);
