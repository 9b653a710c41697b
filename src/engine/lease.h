// The lease of -s: when a waiter may take a lock for stale, and breaking
// it under a guard file so that of many waiters one breaks it, once.
#pragma once

#include <stdint.h>

#include "engine/lock_request.h"
#include "platform/file_ops.h"

// One file as this waiter has seen it: what it showed, and since when (on
// the waiter's own steady clock) it has shown exactly that.
struct lease_sight {
  bool seen;
  file_identity identity;
  uint64_t since_milliseconds;
};

struct lease_watch {
  uint64_t stale_milliseconds;  // unchanged this long: stale
  const char* typed_name;       // for the message
  const char* name;             // the lock file
  char* guard_name;             // the name plus ".break", on the heap
  lease_sight lock;
  lease_sight guard;
};

// Sets up the watch for a request that has_lease; false when no memory is
// left for the guard's name, and then the run waits without a lease.
bool start_lease_watch(const lock_request& request, lease_watch* watch);
void end_lease_watch(lease_watch* watch);

enum lease_outcome { LEASE_WAIT, LEASE_BROKEN };

// Takes in what the loop's look at the lock found.  A lock present, whose
// identity is known and unchanged for the lease's length, is stale: under
// the guard, created exclusively, the lock is looked at again and deleted
// only if it still shows the same identity, with "Removed stale lock %s.\n"
// (the typed name); then the guard is deleted.  Where the guard exists, it
// is judged in turn and deleted, after a second look, once it has stayed
// unchanged for the lease's length.  LEASE_BROKEN when the lock was
// deleted: the loop probes again at once.
lease_outcome watch_lease(lease_watch* watch, probe_answer seen,
                          const file_identity& identity, bool known);

// Whether two identities show the same file unchanged.
bool same_identity(const file_identity& a, const file_identity& b);
