// lks on a distributed file system: one GlusterFS volume of three replicas
// mounted twice, as two machines share a directory.  The cases of both
// mounts are two_mounts.cpp's rows, run here on the volume; here besides:
// a lock must exclude holders on both mounts while a brick dies, a volume
// whose bricks are all gone must satisfy no word and one started again
// must serve lks as before, and the servers listen on the loopback only.
// The volume takes seconds to set up, so all the cases share it, each
// leaving it whole.

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gluster_volume.h"
#include "gtest/gtest.h"
#include "lks_runner.h"
#include "shared_across_mounts.h"
#include "two_mounts.h"

namespace {

// GlusterFS's caches last about a second: a change is seen within that and
// a poll interval.  The bound only catches a hang or a cache that never
// expires.
const share_traits GLUSTERFS = {
    10,      // seen_bound_seconds
    false,   // coarse_stamps
    true,    // release_may_doubt
    true,    // fresh_listings
    BRICKS,  // copies: a brick each
    false,   // empty_lock_told_apart
};
const double RECOVERY_BOUND_SECONDS = 60;

const std::string LOCKED = "Locked.\n";
const std::string UNLOCKED = "Unlocked.\n";

// The volume, set up once for all the cases of the program.
gluster_volume* volume = nullptr;
std::string missing;      // why this machine cannot run the cases
std::string setup_error;  // why the volume did not come up

class volume_environment : public testing::Environment {
 public:
  void SetUp() override {
    if (!target_is_posix()) {
      missing =
          "the volume is mounted with GlusterFS's FUSE client, for the "
          "Linux build";
      return;
    }
    missing = missing_gluster_part();
    if (!missing.empty())
      return;
    volume = new gluster_volume;
    start_volume(*volume, setup_error);
  }

  void TearDown() override {
    if (volume)
      stop_volume(*volume);
    delete volume;
    volume = nullptr;
  }
};

testing::Environment* const VOLUME_ENVIRONMENT =
    testing::AddGlobalTestEnvironment(new volume_environment);

std::string on_a(const std::string& name) {
  return volume->mount_a + "/" + name;
}
std::string on_b(const std::string& name) {
  return volume->mount_b + "/" + name;
}

// The name on each running brick: the servers' own view, which no
// client's cache colours (a mount shows a file deleted through the other
// one for up to a second).  A brick that is down keeps what it held.
std::vector<std::string> on_bricks(const std::string& name) {
  std::vector<std::string> paths;
  for (int index = 0; index < BRICKS; ++index)
    if (brick_runs(*volume, index))
      paths.push_back(volume->bricks[index] + "/" + name);
  return paths;
}

two_mounts mounts() {
  return {GLUSTERFS, on_a, on_b, on_bricks, [](const running_lks& child) {
            return wait_until_pausing(child, 30);
          }};
}

class gluster : public testing::Test {
 protected:
  scratch_dir dir;

  void SetUp() override {
    if (!missing.empty())
      GTEST_SKIP() << missing;
    ASSERT_EQ(setup_error, "");
  }
};

class gluster_rows : public gluster,
                     public testing::WithParamInterface<two_mount_row> {};

TEST_P(gluster_rows, row) {
  GetParam().run(dir, mounts());
}

RUN_TWO_MOUNT_ROWS(two_mounts, gluster_rows, two_mount_rows(), GLUSTERFS);
RUN_TWO_MOUNT_ROWS(shared, gluster_rows, shared_rows(), GLUSTERFS);

// Replica 3 goes on with two bricks: the creations keep excluding.
TEST_F(gluster, a_lock_still_excludes_once_a_brick_is_killed) {
  const int PER_MOUNT = 8;
  const int ROUNDS = 3;
  std::vector<running_lks> workers =
      start_lockers(dir, mounts(), "held.lck", PER_MOUNT, ROUNDS);
  // Mid-run: once a few holders have been counted.
  ASSERT_TRUE(eventually(
      [&] { return atoi(read_text(dir / "counter").c_str()) >= 4; }, 120));
  kill_brick(*volume, 0);
  EXPECT_FALSE(brick_runs(*volume, 0));
  expect_lockers_excluded(dir, mounts(), workers, "held.lck",
                          2 * PER_MOUNT * ROUNDS);
  std::string error;
  ASSERT_TRUE(restart_bricks(*volume, error)) << error;
}

// Every brick gone while a lock stands; then the volume is started again,
// and the mounts serve lks as before.
TEST_F(gluster, a_volume_without_bricks_satisfies_no_condition) {
  expect_cut_off_mount_to_satisfy_nothing(
      dir, mounts(), [](std::string& error) {
        for (int index = 0; index < BRICKS; ++index)
          kill_brick(*volume, index);
        // Synchronised on the mounts' own evidence: stat fails on both.
        struct stat seen;
        if (eventually(
                [&] {
                  return stat(on_a("held.lck").c_str(), &seen) != 0 &&
                         errno == ENOTCONN &&
                         stat(on_b("held.lck").c_str(), &seen) != 0 &&
                         errno == ENOTCONN;
                },
                RECOVERY_BOUND_SECONDS))
          return true;
        error = "the mounts still answer with every brick killed";
        return false;
      });
  std::string error;
  ASSERT_TRUE(restart_bricks(*volume, error)) << error;
  EXPECT_EQ(read_text(on_b("held.lck")), HELD_TEXT);
  EXPECT_EQ(server_copies(mounts(), "free.lck"), 0);
  // The volume back: what each word does across the mounts.
  const std::string held = on_b("held.lck");
  EXPECT_EQ(run_lks(dir, {"-t", "2", "lock", held}).status, 10);
  run_result freed = run_lks(dir, {"-t", "5", "unlock", held});
  EXPECT_EQ(freed.status, 0);
  EXPECT_EQ(freed.out, progress_text("unlock", held) + UNLOCKED);
  EXPECT_EQ(run_lks(dir, {"-t", "5", "wait", on_a("held.lck")}).status, 0);
  run_result taken = run_lks(dir, {"-t", "5", "lock", on_a("held.lck")});
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.out, progress_text("lock", on_a("held.lck")) + LOCKED);
  EXPECT_EQ(run_lks(dir, {"-t", "5", "waitfor", held}).status, 0);
  EXPECT_EQ(run_lks(dir, {"-t", "5", "unlock", held}).status, 0);
  EXPECT_EQ(server_copies(mounts(), "held.lck"), 0);
}

// The volume's servers listen on the loopback address of the bricks and
// nowhere else: a test run must open no port to the machine's network.
TEST_F(gluster, every_server_listens_on_the_loopback_only) {
  std::vector<std::string> addresses = listening_addresses(*volume);
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.2:24007"),
            addresses.end())
      << "glusterd itself was not found; listening: "
      << testing::PrintToString(addresses);
  for (const std::string& address : addresses)
    EXPECT_EQ(address.compare(0, 10, "127.0.0.2:"), 0) << address;
  // glusterd and one brick each, at least.
  EXPECT_GE(addresses.size(), static_cast<size_t>(1 + BRICKS))
      << testing::PrintToString(addresses);
}

}  // namespace
