// Shared holds (-r N) where a network client's cache stands between two
// mounts of one share: the cases that sshfs and GlusterFS both must pass.
// Readers join and leave through either mount; the file NAME that keeps a
// writer out must stand while any of them is in, whatever one mount's
// cache shows of the slots that the other mount made.
#pragma once

#include <functional>
#include <string>

#include "lease_across_mounts.h"
#include "lks_runner.h"

// True once the child waits in its poll pause (false if it never does).
using waiter_check = std::function<bool(const running_lks&)>;

// Four -r 4 readers, two through each mount, are inside at once; a fifth
// finds the room full; NAME holds the shared text on the server while they
// are in, and once they have left nothing of theirs is there.
void expect_readers_on_both_mounts_inside_together(const scratch_dir& dir,
                                                   const two_mounts& mounts);

// Readers (-r 2) and writers (a plain lock) loop through both mounts for
// a few seconds, each counting itself inside through dir: never a writer
// beside anyone, never more than two readers, both kinds get in, and
// nothing is left; without -f, then with -f for every party.
void expect_no_writer_beside_a_reader(const scratch_dir& dir,
                                      const two_mounts& mounts);

// A reader on each mount; a writer waits.  The reader that leaves first,
// through one mount, must find the other mount's slot and keep NAME: the
// writer still waits.  The second, through the other mount, must find the
// first one's slot gone, though its mount looked at that slot while it
// was there, and delete NAME: the writer gets in.  In both orders, and
// with the second leave at once after the first.
void expect_a_leave_to_keep_the_lock_for_the_other_mount(
    const scratch_dir& dir, const two_mounts& mounts,
    const waiter_check& waits);
