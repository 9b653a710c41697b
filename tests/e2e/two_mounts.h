// The cases of one share mounted twice, as two machines share a directory:
// written once, run by every fixture that mounts a share (sshfs in
// network_test.cpp, GlusterFS in gluster_test.cpp), each with the rows
// that apply to it.  A row sees the share only through two_mounts; what
// the file systems do differently is said in share_traits.
//
// A file of rows plugs in with a table of two_mount_row, as
// two_mount_rows() is, and one line in each fixture's file:
//   RUN_TWO_MOUNT_ROWS(writers, network_rows, writer_rows(), SSHFS);
//   RUN_TWO_MOUNT_ROWS(writers, gluster_rows, writer_rows(), GLUSTERFS);
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lks_runner.h"

// What a row must know of the file system beneath the two mounts.
struct share_traits {
  // A change through one mount is seen through the other within a poll
  // interval and this; the bound only catches a cache that answers instead.
  double seen_bound_seconds;
  // Time stamps in whole seconds (sshfs): the lease of a lock there is
  // judged over COARSE_STAMP_LEASE_MILLISECONDS at least.
  bool coarse_stamps;
  // GlusterFS: for up to a second after a replacement through B, the
  // release's read of the name through A fails, and the release leaves the
  // lock as one that "may be" another holder's rather than one that is.
  bool release_may_doubt;
  // A read of a directory through one mount shows a file created through
  // the other at once.  sshfs keeps its listings for 20 s: a pattern sees
  // a creation there that late (doc/network.md).
  bool fresh_listings;
  int copies;  // of each file on the server: 1, or a brick each replica
  // A lock that another mount put in the place of an empty one is told
  // from it by a breaker's second look: sshfs, where the look asks for
  // the open file's attributes again.  Not yet GlusterFS: there two
  // breakers broke such a lock, in one round of six, in 2 of 5 runs.
  bool empty_lock_told_apart;
};

// One share mounted twice, and what its server holds.
struct two_mounts {
  share_traits traits;
  std::function<std::string(const std::string&)> on_a;  // a name through A
  std::function<std::string(const std::string&)> on_b;  // ... through B
  // The name's paths on the server's own disks, one for each copy whose
  // server runs: the view that no client's cache colours.
  std::function<std::vector<std::string>(const std::string&)> on_server;
  // Waits until a child of start_lks waits in its poll pause, having
  // looked through its mount once; false if it never does.
  std::function<bool(const running_lks&)> until_waiting;
};

// The text of name as the server keeps it (its first copy), "<missing>"
// when gone.
std::string server_text(const two_mounts& mounts, const std::string& name);
// How many of the running copies hold name.
int server_copies(const two_mounts& mounts, const std::string& name);

// A case that every share it applies to runs as it stands.
struct two_mount_row {
  const char* name;  // the case's name in the test listing
  void (*run)(const scratch_dir& dir, const two_mounts& mounts);
  bool (*applies)(const share_traits& traits);  // null: to every share
};

// The rows that apply to a share with traits.
std::vector<two_mount_row> rows_for(const std::vector<two_mount_row>& rows,
                                    const share_traits& traits);
std::string row_name(const testing::TestParamInfo<two_mount_row>& info);
inline void PrintTo(const two_mount_row& row, std::ostream* out) {
  *out << row.name;
}

// The fixture runs each row of rows that applies to traits as a test
// group/fixture.row/NAME; the fixture derives from testing::Test and
// testing::WithParamInterface<two_mount_row>, and its TEST_P runs the row.
#define RUN_TWO_MOUNT_ROWS(group, fixture, rows, traits) \
  INSTANTIATE_TEST_SUITE_P(                              \
      group, fixture, testing::ValuesIn(rows_for((rows), (traits))), row_name)

// Changes across the mounts, exclusion, slots and turns, and the lease as
// each mount sees the other's holder.
const std::vector<two_mount_row>& two_mount_rows();

// Workers half on each mount, each taking the lock rounds times and
// checking that it holds it alone; they count their holds in dir's
// "counter", on the local disk.  Then expect_lockers_excluded sees them end.
std::vector<running_lks> start_lockers(const scratch_dir& dir,
                                       const two_mounts& mounts,
                                       const std::string& lock, int per_mount,
                                       int rounds);
// Every worker ended well, every hold counted once, no lock left on any
// running copy.
void expect_lockers_excluded(const scratch_dir& dir, const two_mounts& mounts,
                             std::vector<running_lks>& workers,
                             const std::string& lock, int holds);

// The text that expect_cut_off_mount_to_satisfy_nothing leaves in
// "held.lck", and the name it never takes, "free.lck".
extern const char HELD_TEXT[];

// A lock, "held.lck", stands through A; then cut_off takes the server away
// from B (false, with the reason in error, if B never lost it), so that
// every call through B fails with ENOTCONN: that must read as "cannot
// tell", so no word through B ends before its timeout, and none takes or
// releases a lock.  What the server keeps is the fixture's to check, once
// it can read it again.
void expect_cut_off_mount_to_satisfy_nothing(
    const scratch_dir& dir, const two_mounts& mounts,
    const std::function<bool(std::string& error)>& cut_off);
