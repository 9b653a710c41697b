// Why a wait goes on when no other holder is the cause, said on standard
// error once for each reason, so that a silent status 10 can be told from
// a lock that is merely busy.  A lasting failure (a name that cannot be
// created or deleted, a file system that could not be asked) is said in
// every run; what is no failure (a lock judged stale, a guard in the way)
// only under -v.
#pragma once

#include <stdint.h>

#include "engine/lock_request.h"

// What one run says, and what it has said so far: every step that speaks
// is handed its run's voice, so that many runs can share one process (the
// simulation does) and none hears another's.
struct run_voice {
  bool progress;  // "Locked.", "Unlocked.", "Removed stale lock": unless -q
  bool details;   // the lines of tell_detail: only under -v
  // The lines said so far, by their hash: a wait that fails the same way
  // every half second says so once.
  uint64_t said[32];
  int said_count;
};

// The voice of a run of request: silent progress under -q, details under -v.
run_voice voice_for(const lock_request& request);

// Writes the parts, one after another, on standard error: in one write
// where they fit, so that another process's writes do not tear the line.
void say_line(const char* const* parts, int count);

// A lasting failure: says head, name and tail, then ": " and reason when
// there is one, on one line of standard error; a line said before in this
// run is not said again.
void tell_reason(run_voice* voice, const char* head, const char* name,
                 const char* tail, const char* reason);

// As tell_reason, for what is no failure: said only under -v.
void tell_detail(run_voice* voice, const char* head, const char* name,
                 const char* tail, const char* reason);

// Under -v, for a lock that is there: once it has been there for a while
// by its time stamp, says since when (local time), and that -s frees the
// lock of a holder that died, unless leased says the request has a lease.
void tell_age(run_voice* voice, const char* file, const char* typed,
              bool leased);

// Under -v, at the first look that finds a lock there: says who holds it
// and since when, from its holder's line (engine/holder_line.h), or, for a
// text without one, since when by the file's time, and that its text
// names no holder.
void tell_holder(run_voice* voice, const char* file, const char* typed);
