// Shared holds (-r N) where a network client's cache stands between two
// mounts of one share: rows that every two-mount fixture runs (see
// two_mounts.h).  Readers join and leave through either mount; the file
// NAME that keeps a writer out must stand while any of them is in, and go
// once the last has left, whatever one mount's cache shows of the slots
// that the other mount made or deleted.
//
// - readers_on_both_mounts_are_inside_together: four -r 4 readers, two
//   through each mount, are inside at once; a fifth through either finds
//   the room full; NAME holds the shared text on the server while they
//   are in, and once they have left nothing of theirs is there.
// - a_writer_on_one_mount_is_never_beside_a_reader_on_the_other: readers
//   (-r 2) and writers (a plain lock) loop through both mounts for a few
//   seconds, each counting itself inside through the local directory:
//   never a writer beside anyone, never more than two readers, both kinds
//   get in, nothing is left; without -f, then with -f for every party.
// - a_leave_keeps_the_lock_for_a_reader_on_the_other_mount: a reader on
//   each mount, each mount having looked at the other's slot, and a
//   writer waiting.  The first leave must find the other mount's slot and
//   keep NAME (the writer still waits); the second, through the other
//   mount, must find the first one's slot gone and delete NAME (the
//   writer gets in).  In both orders, and with the second leave at once
//   after the first.
// - a_reader_never_joins_a_hold_left_through_the_other_mount: B reads
//   the NAME of a hold on A; A's last reader leaves (and a writer takes
//   the lock through A, or nobody does); a reader through B at once must
//   not take B's memory of the old NAME for a hold: beside the writer it
//   does not get in under -n and leaves no slot, and with nobody there it
//   ends in a hold of its own whose NAME the server holds.
// - a_reader_renewing_through_one_mount_holds_until_it_is_killed: a
//   reader on B under -s 2 renews the lock that A's reader made, so that a
//   writer's lease through A never breaks it; once A has left and B's
//   reader is killed, the writer's lease breaks the lock, and the next
//   fresh hold clears the slot that the dead reader left.
#pragma once

#include <vector>

#include "two_mounts.h"

const std::vector<two_mount_row>& shared_rows();
