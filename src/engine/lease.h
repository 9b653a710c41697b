// The lease of -s: when a waiter may take a lock for stale, and breaking
// it under a guard file so that of many waiters one breaks it, once.
#pragma once

#include <stdint.h>

#include "engine/guard.h"
#include "engine/holder_line.h"
#include "engine/lock_request.h"
#include "engine/reasons.h"
#include "platform/file_ops.h"
#include "platform/sightings.h"

// A file whose time stamps hold no fraction of a second lives where they
// are coarse (sshfs keeps whole seconds, FAT two): a holder's renewal can
// stay unseen for that step plus its own interval, so a lease shorter than
// this is judged as this long there.
const uint64_t COARSE_STAMP_LEASE_MILLISECONDS = 5000;

// The longest file name that every OS lks runs on takes, in bytes of
// UTF-8: the guard's name is kept within it.
const size_t LONGEST_NAME = 255;

// A holder that keeps its lock for a command renews it at least once a
// second: a lock that stood still for longer has a holder that stopped
// renewing, and only then does a waiter read the holder's line.
const uint64_t RENEWAL_SILENCE_MILLISECONDS = 1500;
// A holder's command, bound to it, is ended at most a second after the
// holder (start_bound_command's grace): a holder found gone on this
// machine has its lock broken once it has been found gone this long, so
// that no command runs beside the one it leaves.
const uint64_t GONE_HOLDER_MILLISECONDS = 1500;

struct lease_watch {
  run_voice* voice;             // the run's, for its messages
  uint64_t stale_milliseconds;  // unchanged this long: stale
  const char* typed_name;       // for the message
  const char* name;             // the lock file
  char* guard_name;             // beside the lock, on the heap
  file_sighting lock;
  guard_state guard;  // of guard_name, held while the lock is broken
  bool recalled;      // the kept sightings have been read in
  bool forgotten;     // the kept sightings have been removed
  // The holder's line of the text in sight (holder_text, its hash; 0:
  // none read), and since when, in the sighting's unchanged time, every
  // look has found that holder gone (gone_from; not gone: false).
  uint64_t holder_text;
  bool holder_named;
  holder_line holder;
  bool gone;
  uint64_t gone_from;
};

// Sets up the watch of one lock file, name (typed_name in messages), for
// a lease of lease_seconds; false when no memory is left for the guard's
// name, and then the run waits without a lease.
bool start_lease_watch(run_voice* voice, const char* typed_name,
                       const char* name, int32_t lease_seconds,
                       lease_watch* watch);
// Ends the watch; a run that gave up while the lock was still in sight
// keeps its sightings for the next run (timed_out).
void end_lease_watch(lease_watch* watch, bool timed_out);

// As start_lease_watch for each of count lock files, files[i] (typed[i]
// in messages), into watches: all of them, or, when memory runs out,
// none, and false.
bool start_lease_watches(run_voice* voice, const char* const* typed,
                         const char* const* files, int count,
                         int32_t lease_seconds, lease_watch* watches);
// As end_lease_watch for each of count watches.
void end_lease_watches(lease_watch* watches, int count, bool timed_out);

// The guard's name for the lock name: the name plus ".break", or, where
// that would pass LONGEST_NAME in its last component, a shortened form of
// it that every lks derives alike.  A new heap string, or null.
char* guard_name_of(const char* name);

enum lease_outcome { LEASE_WAIT, LEASE_BROKEN };

// Takes in what the loop's look at the lock found.  A lock present, whose
// identity is known and unchanged for the lease's length (as this run and
// earlier ones on this machine saw it), is stale; so is one whose text
// names a holder on this machine (find_holder_line, process_state_of)
// that every look has found gone for GONE_HOLDER_MILLISECONDS, the lock
// unchanged meanwhile, where that comes before the lease: under the guard
// (take_guard), the lock is looked at again and deleted only if it still
// shows the same identity, with "Removed stale lock %s.\n" (the typed
// name); then the guard is given up.  A guard in the way is judged by the
// guard's one rule.  LEASE_BROKEN when the lock was deleted: the loop
// probes again at once.
lease_outcome watch_lease(lease_watch* watch, probe_answer seen,
                          const file_identity& identity, bool known);

// The guard of the lock's name (guard_name_of) could not be created: it is
// judged by the guard's one rule (judge_guard).
void judge_break_guard(lease_watch* watch);

// The loop has taken the lock: what was kept of the one before is removed.
void lease_lock_taken(lease_watch* watch);

// Whether the file has now shown the same identity for stale_milliseconds
// across unbroken sightings, as *sight keeps them; any change starts the
// count again.  The lease's locks, the guards and the turns' seats alike.
bool unchanged_for(file_sighting* sight, const file_identity& identity,
                   uint64_t stale_milliseconds);
// As unchanged_for, the time itself: how long the file has shown this
// identity, 0 at a first sight or after a change.
uint64_t unchanged_milliseconds(file_sighting* sight,
                                const file_identity& identity, bool* fresh);

// Whether two identities show the same file unchanged, its text too.
bool same_identity(const file_identity& a, const file_identity& b);
