// A lock that a run took for its command, told from one that another
// holder put under the same name meanwhile, and released only while it is
// the run's own.
#pragma once

#include "engine/lock_actions.h"

enum lock_owner { LOCK_GONE, LOCK_OWN, LOCK_OTHERS, LOCK_IN_DOUBT };

// Whose lock the name holds now: gone, this run's own (held, as it made
// it), another holder's, or in doubt where a look could not tell.
lock_owner owner_of(const char* name, const held_lock& held);

// Looks at the name (again at once, up to three looks in all, while a look
// cannot ask: EIO, ESTALE), then closes held's handle, and deletes the
// name, with "Unlocked.", only where the last look found the run's own lock
// (between that look and the deletion, only the look's close and the
// handle's);
// otherwise says "Not unlocked: %s is another holder's lock now.\n"
// (typed_name), or "... may be another holder's lock now.\n" where in
// doubt, and leaves it.
void release_own_lock(run_voice* voice, const char* typed_name,
                      const char* name, held_lock* held);

// Whether a lock kept open under a lease is still the run's own before its
// command starts, looked at as the release looks; where it is not, the
// handle is closed, the file left, and standard error says
// "lks: %s is no longer this run's lock: the command was not run\n", or,
// where no look could tell, "lks: cannot tell whether %s is still this
// run's lock: the command was not run\n" (typed_name).  Always true for a
// lock not kept open.
bool still_held(const char* typed_name, const char* name, held_lock* held);
