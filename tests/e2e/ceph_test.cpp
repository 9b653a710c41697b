// lks on CephFS: one file system mounted twice with ceph-fuse, each mount a
// client with its own cache and capabilities, as two machines share a
// directory.  The cases of both mounts are two_mounts.cpp's rows, run here
// on the cluster; here besides: a mount whose client died must satisfy no
// word, and the daemons listen on the loopback only.  The cluster takes seconds
// to set up, so all the cases of a run share it, each leaving it whole; ctest
// runs the cases in shards side by side, each shard with a cluster of its own
// (its slot of ports).

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ceph_cluster.h"
#include "gtest/gtest.h"
#include "lks_runner.h"
#include "shared_across_mounts.h"
#include "two_mounts.h"

namespace {

// Measured: a deletion or a creation through one mount shows through the
// other at its first look, 2 to 4 ms after it, and time stamps keep their
// nanoseconds: the MDS recalls a client's capabilities before another one
// changes the file.  The bound only catches a cache that answers instead.
const share_traits CEPHFS = {
    1.5,    // seen_bound_seconds: a poll interval and a round trip
    false,  // coarse_stamps
    false,  // release_may_doubt
    true,   // fresh_listings
    1,      // copies: one file system, seen through the server's mount
    true,   // empty_lock_told_apart
};

// The cluster, set up once for all the cases of the program.
ceph_cluster* cluster = nullptr;
std::string missing;      // why this machine cannot run the cases
std::string setup_error;  // why the cluster did not come up

class cluster_environment : public testing::Environment {
 public:
  void SetUp() override {
    if (!target_is_posix()) {
      missing =
          "the file system is mounted with ceph-fuse, for the Linux build";
      return;
    }
    missing = missing_ceph_part();
    if (!missing.empty())
      return;
    // A shard's cluster uses the ports of the shard's own slot.
    const char* shard = getenv("GTEST_SHARD_INDEX");
    cluster = new ceph_cluster;
    start_cluster(*cluster, shard ? atoi(shard) % 10 : 0, setup_error);
  }

  void TearDown() override {
    if (cluster)
      stop_cluster(*cluster);
    delete cluster;
    cluster = nullptr;
  }
};

testing::Environment* const CLUSTER_ENVIRONMENT =
    testing::AddGlobalTestEnvironment(new cluster_environment);

std::string on_a(const std::string& name) {
  return cluster->mount_a + "/" + name;
}
std::string on_b(const std::string& name) {
  return cluster->mount_b + "/" + name;
}
std::vector<std::string> on_server(const std::string& name) {
  return {cluster->mount_server + "/" + name};
}

two_mounts mounts() {
  return {CEPHFS, on_a, on_b, on_server, [](const running_lks& child) {
            return wait_until_pausing(child, 30);
          }};
}

class ceph : public testing::Test {
 protected:
  scratch_dir dir;

  void SetUp() override {
    if (!missing.empty())
      GTEST_SKIP() << missing;
    ASSERT_EQ(setup_error, "");
  }
};

class ceph_rows : public ceph,
                  public testing::WithParamInterface<two_mount_row> {};

TEST_P(ceph_rows, row) {
  GetParam().run(dir, mounts());
}

RUN_TWO_MOUNT_ROWS(two_mounts, ceph_rows, two_mount_rows(), CEPHFS);
RUN_TWO_MOUNT_ROWS(shared, ceph_rows, shared_rows(), CEPHFS);

// Mount B's ceph-fuse is gone while a lock stands; then B is mounted again
// with a fresh client, for the cases that follow.
TEST_F(ceph, a_dead_mount_satisfies_no_condition) {
  expect_cut_off_mount_to_satisfy_nothing(dir, mounts(), [](std::string&) {
    kill_mount_b(*cluster);
    return true;
  });
  EXPECT_EQ(server_text(mounts(), "held.lck"), HELD_TEXT);
  EXPECT_EQ(server_copies(mounts(), "free.lck"), 0);
  std::string error;
  ASSERT_TRUE(remount_b(*cluster, error)) << error;
  EXPECT_EQ(read_text(on_b("held.lck")), HELD_TEXT);
  unlink(on_a("held.lck").c_str());
}

// Every daemon listens on the cluster's loopback address and nowhere
// else: a test run must open no port to the machine's network.
TEST_F(ceph, every_daemon_listens_on_the_loopback_only) {
  std::vector<std::string> addresses = listening_addresses(*cluster);
  std::string monitor = "127.0.0.4:" + std::to_string(3300 + cluster->slot);
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), monitor),
            addresses.end())
      << "the monitor was not found; listening: "
      << testing::PrintToString(addresses);
  for (const std::string& address : addresses)
    EXPECT_EQ(address.compare(0, 10, "127.0.0.4:"), 0) << address;
  // The monitor, the OSD's public and cluster sides and the MDS, at least.
  EXPECT_GE(addresses.size(), static_cast<size_t>(4))
      << testing::PrintToString(addresses);
}

}  // namespace
