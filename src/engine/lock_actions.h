// Taking and releasing the lock once the wait loop has seen its condition.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/lock_request.h"
#include "engine/reasons.h"
#include "platform/file_ops.h"

// ACTION_NOT_WRITTEN: a lock kept for a command was made, but its text
// could not be written whole; the take failed as a creation that failed
// does.
enum action_outcome { ACTION_DONE, ACTION_RETRY, ACTION_NOT_WRITTEN };

// Creates name exclusively, writes the lock text, which names the
// program's own file (program_path, with program_name as its fallback),
// and prints "Locked." (under -j "Locked %s.\n" with shown, the slot's
// name as typed, so that a script can unlock that slot).  Marked (a lock
// under a lease), the text ends in the mark.  Where the voice's progress
// is off (-q), only a slot's name is printed, alone on its line: the
// script needs it to unlock that slot.  ACTION_RETRY when the file could
// not be created.  A text that could not be written leaves the lock taken,
// as its file is, and is said on standard error:
// "lks: NAME is locked, but its text could not be written: REASON".
action_outcome create_lock_file(run_voice* voice, const char* name,
                                const char* program_name,
                                const char* shown = nullptr,
                                bool marked = false);

// A lock that this run took for its command, as it made it, so that the
// release can tell it from a lock that another holder took under the same
// name meanwhile.
struct held_lock {
  int handle;              // open while the command runs; -1 once closed
  file_identity identity;  // read through the handle after the text
  bool identity_known;
  uint64_t text_hash;  // of the text written into it
  bool marked;         // the text ends in this holder's own mark
};

// The line that a lock taken under a lease carries after the plain text:
// "Lease holder ", 32 hexadecimal digits drawn afresh for each lock, CR LF.
const char MARK_HEAD[] = "Lease holder ";
const size_t MARK_DIGITS = 32;

// As create_lock_file, for a lock kept for a command whose first word is
// word; the text is written before "Locked." is printed, so that a holder
// held up by its output has a whole lock meanwhile.  Marked (under a
// lease), the text gains the mark and the holder's line (engine/holder_line.h)
// and the file stays open, its handle in held->handle; otherwise its
// identity is read and it is closed.  Under -q nothing is printed.  Where
// its text could not be written whole, it is deleted at once, "Locked." is
// not said, and standard error says "lks: cannot write NAME: REASON" (NAME
// shown, or the file's name), and "lks: cannot delete NAME: REASON" where
// the deletion failed too: ACTION_NOT_WRITTEN.
action_outcome create_held_lock_file(run_voice* voice, const char* name,
                                     const char* program_name, bool marked,
                                     held_lock* held,
                                     const char* shown = nullptr,
                                     const char* word = nullptr);

// As create_held_lock_file, printing nothing: a shared hold's slot, whose
// "Locked" waits until the hold is whole.  Where the text could not be
// written whole, the file is closed, for the caller to delete at once:
// ACTION_NOT_WRITTEN, last_failure_reason the write's.
action_outcome create_holder_file(const char* name, const char* program_name,
                                  bool marked, held_lock* held,
                                  const char* word = nullptr);

// Deletes name and prints "Unlocked." (unless the voice's progress is
// off).  ACTION_RETRY when it could not.
action_outcome delete_lock_file(run_voice* voice, const char* name);
