// Shared holds, -r N: up to N holders of one lock at once, where a plain
// lock lets one in.  The holders keep the file NAME together, with the
// shared text in it, and each a slot of its own beside it, NAME.r.1 to
// NAME.r.N.  A join and a leave go under the guard that a lease's break
// takes, guard_name_of(NAME), so that they never cross each other or a
// breaker: a shared holder is never inside while NAME is gone or holds
// another text, and the last to leave deletes NAME.  A plain lock of NAME,
// which knows nothing of -r, waits because NAME exists.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/lock_request.h"

// What NAME holds while shared holders are in: CR LF, and the same bytes
// on every OS and machine, so that every party recognises it by its bytes
// alone.  It never ends as a plain lock's text does (" lockfile.  Do not
// remove."), so that no plain lock passes for a shared one.
const char SHARED_TEXT[] =
    "lks shared lock: held while its holders' files NAME.r.N are there.  Do "
    "not remove.\r\n";
const size_t SHARED_TEXT_LENGTH = sizeof SHARED_TEXT - 1;

// The names of one shared hold; the slots' names are built once, on the
// heap, only for a run of -r.
struct shared_names {
  const char* typed;  // NAME as typed, for the messages
  const char* file;   // NAME as probed, created and deleted
  char* guard;        // guard_name_of(file)
  int count;          // N
  const char** slot_typed;
  const char** slot_files;
  char* own;      // typed NAME, on its own
  char* storage;  // the slots' names (make_numbered_names)
};

// K where name ends in ".r.K" after at least one character, K written as
// lock prints it (decimal, no leading zero) and from 1 to holders; 0
// otherwise.
int shared_slot_of(const char* name, int32_t holders);

// Fills names for the hold of the lock named by the first typed_length
// bytes of typed, with holders slots; the file's name is the typed one
// less its leading blanks.  False when memory runs out; free_shared_names
// gives back what it took.
bool make_shared_names(const char* typed, size_t typed_length, int32_t holders,
                       shared_names* names);
void free_shared_names(shared_names* names);

// Carries out a request under -r.  lock joins: it waits while NAME is held
// by anything but the shared text and while all N slots are taken, then
// takes the lowest free slot (creating NAME with the shared text where it
// was absent) and prints "Locked NAME.r.K.".  unlock, on NAME.r.K, waits
// until that slot exists and leaves: it deletes the slot, prints
// "Unlocked.", and deletes NAME where no other slot is there and NAME
// holds the shared text.  With a command, lock joins, runs it (renewing
// the slot and NAME under -s) and leaves when it ends.  Statuses as
// run_request's.
int run_shared_request(const lock_request& request, const char* program_name);
