// The lease where a network client's cache stands between two mounts of
// one share: the cases that sshfs and GlusterFS both must pass.  Through
// one mount, a lock that another mount put in the place of an old one can
// show the old one's attributes for seconds; neither a holder's release
// nor a breaker's second look may take it for the old one.
#pragma once

#include "lks_runner.h"
#include "two_mounts.h"

// A holder on A runs its command under -s 5; through B, someone unlocks by
// hand and takes the lock anew (a plain lock, then one under a lease).  A's
// release must leave that lock and say so, rounds times for each.
void expect_release_to_leave_a_replacement(const scratch_dir& dir,
                                           const two_mounts& mounts,
                                           int rounds);

// A holder on A, stopped past its lease of 2 s, is broken by a waiter on
// B, which then holds the lock for its command; resumed, the old holder
// must leave that lock, and a third waiter must not get in while the new
// holder runs, rounds times.
void expect_stopped_holder_to_let_no_third_in(const scratch_dir& dir,
                                              const two_mounts& mounts,
                                              int rounds);

// How a dead holder left its lock.
enum dead_lock_kind {
  // Its holder renewed it through A under -s 1 until it was killed.
  DEAD_AFTER_RENEWALS,
  // Its writer died right after the create, an hour ago: the file holds
  // no text, so an old look at it and a new lock's file before its text
  // is written read alike.
  DEAD_EMPTY,
};

// One dead lock of kind and waiters half on each mount under -s lease,
// each holding the lock for 2 s: exactly one breaks it and the holders
// that follow never overlap, on rounds locks at once.  A breaker that
// judged the lock that replaced the dead one by the dead one's cached
// attributes, or by a read that the cached size cut short, would break in
// on a holder still at work.
void expect_one_breaker_to_win(const two_mounts& mounts, dead_lock_kind kind,
                               const char* lease, int waiters_per_mount,
                               int rounds);
