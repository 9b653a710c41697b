// What a lease waiter has seen of a lock, kept between runs on this
// machine, so that runs that look once each (cron's) can still watch a
// lock stay unchanged for the lease's length.  One implementation per OS;
// tests link a scripted fake instead.
#pragma once

#include <stdint.h>

#include "platform/file_ops.h"

// One file as a waiter has seen it: what it showed, and since when, on
// steady_milliseconds, it has shown exactly that.
struct file_sighting {
  bool seen;
  file_identity identity;
  uint64_t since_milliseconds;
};

// What an earlier run of this user's on this machine, since its last
// start, last saw of the lock name and of its guard; false when nothing is
// kept (none kept, one from before a restart, or no private place for it).
bool recall_sightings(const char* name, file_sighting* lock,
                      file_sighting* guard);

// Keeps the sightings of name for the next run, in the user's own private
// directory, never in the lock's.  A failure is not reported: the next run
// then only counts from its own first sight.
void remember_sightings(const char* name, const file_sighting& lock,
                        const file_sighting& guard);

// Removes what is kept of name, if anything is.
void forget_sightings(const char* name);
