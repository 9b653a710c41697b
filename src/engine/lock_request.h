// The request that the command line yields and the waiting engine carries out.
#pragma once

#include <stdint.h>

// Process exit statuses; scripts test them, so their values never change.
const int EXIT_DONE = 0;
const int EXIT_TIMED_OUT = 10;
const int EXIT_BAD_USAGE = 255;

struct lock_request {
  const char* file_name;    // as typed, case kept; null until a word names it
  bool want_absent;         // wait and lock: the file must not exist
  bool take_action;         // lock and unlock: create or delete it then
  int32_t timeout_seconds;  // 0: wait without end
  // The arguments after "--", ended by a null entry as the OS ends the
  // argument vector: a command to run once the request is carried out.
  // Null when the command line names none.
  char** command;
  // -s: a lock seen unchanged for this many seconds of the waiter's own
  // clock may be broken, and a command's holder renews its lock meanwhile.
  // 0 or negative: no lease.  Last, with its default, so that a request
  // written without it has none.
  int32_t lease_seconds = 0;
  // -j: at most this many holders at once, through the slots NAME.1 to
  // NAME.N; 0: the one file NAME.
  int32_t slots = 0;
  // -r: a shared hold, one of at most this many at once, each through a
  // slot NAME.r.K beside the file NAME that they hold together
  // (engine/shared_hold.h); 0: none.
  int32_t shared = 0;
  // -v: why the wait goes on, when no other holder is the cause, said on
  // standard error once for each reason.
  bool verbose = false;
  // -f: lock's waiters take turns through a waiting room beside the lock
  // (engine/turns.h), and a waiter may wake early where a change shows.
  bool turns = false;
  // -q: no progress messages on standard output ("Waiting for...",
  // "Locked.", "Unlocked.", "Removed stale lock..."); what goes wrong is
  // still said.
  bool quiet = false;
};

// Whether the request is lock: it waits for the file to be gone and then
// creates it.
inline bool takes_lock(const lock_request& request) {
  return request.want_absent && request.take_action;
}

// Whether the request takes a lock under a lease: only lock reads -s.
inline bool has_lease(const lock_request& request) {
  return takes_lock(request) && request.lease_seconds > 0;
}

// The name that is probed, created and deleted: the typed name less its
// leading blanks.  All three steps must use the same name, or a lock taken
// on " X" could never be seen or released by the next run on " X".
// make_names (engine/slots.h) also cuts off the end that the file system
// does not store, which every name beside the lock is built without.
inline const char* lock_file_name(const lock_request& request) {
  const char* name = request.file_name;
  while (*name == ' ')
    ++name;
  return name;
}
