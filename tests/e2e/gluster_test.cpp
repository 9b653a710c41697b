// lks on a distributed file system: one GlusterFS volume of three replicas
// mounted twice, as two machines share a directory.  A lock must exclude
// holders on both mounts, also while a brick dies; a change must be seen
// through the other mount at the next probes; a volume whose bricks are
// all gone must satisfy no word, and one started again must serve lks as
// before; and the lease must hold across the mounts.  The volume takes
// seconds to set up, so all the cases share it, each leaving it whole.

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contention.h"
#include "expected_text.h"
#include "gluster_volume.h"
#include "gtest/gtest.h"
#include "lease_across_mounts.h"
#include "lks_runner.h"
#include "shared_across_mounts.h"

namespace {

// GlusterFS's caches last about a second: a change is seen within that and
// a poll interval.  The bound only catches a hang or a cache that never
// expires.
const double SEEN_BOUND_SECONDS = 10;
const double RECOVERY_BOUND_SECONDS = 60;

const std::string LOCKED = "Locked.\n";
const std::string UNLOCKED = "Unlocked.\n";

class gluster : public testing::Test {
 protected:
  static gluster_volume* volume;
  static std::string missing;      // why this machine cannot run the cases
  static std::string setup_error;  // why the volume did not come up
  scratch_dir dir;

  static void SetUpTestSuite() {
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

  static void TearDownTestSuite() {
    if (volume)
      stop_volume(*volume);
    delete volume;
    volume = nullptr;
  }

  void SetUp() override {
    if (!missing.empty())
      GTEST_SKIP() << missing;
    ASSERT_EQ(setup_error, "");
  }

  static std::string on_a(const std::string& name) {
    return volume->mount_a + "/" + name;
  }
  static std::string on_b(const std::string& name) {
    return volume->mount_b + "/" + name;
  }
  // How many running bricks hold name: the servers' own view, which no
  // client's cache colours (a mount shows a file deleted through the other
  // one for up to a second).  A brick that is down keeps what it held.
  static int bricks_holding(const std::string& name) {
    int holding = 0;
    for (int index = 0; index < BRICKS; ++index)
      holding += brick_runs(*volume, index) &&
                 exists(volume->bricks[index] + "/" + name);
    return holding;
  }

  // Workers half on each mount, each taking the lock rounds times; they
  // synchronise through dir's counter, which is on the local disk.
  std::vector<running_lks> start_workers(const std::string& lock, int each,
                                         int rounds) {
    write_text(dir / "counter", "0\n");
    run_options bounded;
    bounded.limit_seconds = 150;
    std::vector<running_lks> workers;
    for (int w = 0; w < 2 * each; ++w)
      workers.push_back(start_shell(
          dir, locker_script(w % 2 ? on_b(lock) : on_a(lock), 90, rounds),
          bounded));
    return workers;
  }

  static two_mounts mounts() {
    return {on_a, on_b,
            [](const std::string& name) {
              return read_text(volume->bricks[0] + "/" + name);
            },
            true};
  }
  void expect_exclusion(std::vector<running_lks>& workers,
                        const std::string& lock, int holds) {
    for (running_lks& worker : workers)
      EXPECT_EQ(finish_lks(worker).status, 0);
    EXPECT_EQ(read_text(dir / "counter"), std::to_string(holds) + "\n");
    EXPECT_EQ(read_text(dir / "errors"), "<missing>");
    EXPECT_EQ(bricks_holding(lock), 0);
  }
};

gluster_volume* gluster::volume = nullptr;
std::string gluster::missing;
std::string gluster::setup_error;

// B sees what the holders on A do only by polling, as another machine
// would; with -f it still gets its turn while they loop, every round.  It
// is named at a release soon after it joins and sees that at its next
// look, and GlusterFS's caches last about a second.  Before -f, a waiter
// here took 8.6 to 37 s with this build, and with the release build it
// was still out after 12 s in every round.
const int TURN_BOUND_SECONDS = 6;
TEST_F(gluster,
       a_waiter_on_one_mount_gets_its_turn_against_holders_on_the_other) {
  ASSERT_EQ(mkdir(on_a("turns").c_str(), 0755), 0);
  expect_turns(dir,
               {on_a("turns/turn.lck"), on_a("turns/turn.lck"), false,
                on_b("turns/turn.lck"), false},
               2, 0.2, 4, TURN_BOUND_SECONDS);
  for (int index = 0; index < BRICKS; ++index)
    EXPECT_EQ(entries(volume->bricks[index] + "/turns"),
              std::vector<std::string>{})
        << "nothing left on brick " << index;
  EXPECT_EQ(rmdir(on_a("turns").c_str()), 0);
}

// Each holder checks that it is alone (a local mkdir) and bumps a counter;
// the exclusive creation on the bricks is what keeps them apart.
TEST_F(gluster, a_lock_excludes_holders_on_both_mounts) {
  const int EACH = 8;
  const int ROUNDS = 3;
  std::vector<running_lks> workers = start_workers("held.lck", EACH, ROUNDS);
  expect_exclusion(workers, "held.lck", 2 * EACH * ROUNDS);
}

// Replica 3 goes on with two bricks: the creations keep excluding.
TEST_F(gluster, a_lock_still_excludes_once_a_brick_is_killed) {
  const int EACH = 8;
  const int ROUNDS = 3;
  std::vector<running_lks> workers = start_workers("held.lck", EACH, ROUNDS);
  // Mid-run: once a few holders have been counted.
  ASSERT_TRUE(eventually(
      [&] { return atoi(read_text(dir / "counter").c_str()) >= 4; }, 120));
  kill_brick(*volume, 0);
  EXPECT_FALSE(brick_runs(*volume, 0));
  expect_exclusion(workers, "held.lck", 2 * EACH * ROUNDS);
  std::string error;
  ASSERT_TRUE(restart_bricks(*volume, error)) << error;
}

struct change_case {
  const char* title;
  const char* word;     // run on mount B
  const char* file;     // created or deleted through mount A
  const char* watched;  // the name lks watches, in the same directory
  bool there_before;    // deleted, else created
};

TEST_F(gluster, a_change_through_one_mount_is_seen_through_the_other) {
  const change_case cases[] = {
      {"a deletion ends wait", "wait", "gone.lck", "gone.lck", true},
      {"a creation ends waitfor", "waitfor", "new.lck", "new.lck", false},
      {"a deletion ends wait on a pattern", "wait", "old.job", "*.job", true},
      {"a creation ends waitfor on a pattern", "waitfor", "new.job", "*.job",
       false},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.there_before)
      write_text(on_a(c.file), "x\n");
    // B looks first, so that its caches hold what it saw.
    EXPECT_EQ(
        run_lks(dir, {c.there_before ? "waitfor" : "wait", on_b(c.watched)})
            .status,
        0);
    running_lks child = start_lks(dir, {c.word, on_b(c.watched)});
    ASSERT_TRUE(wait_until_pausing(child, 30));
    double changed = now_seconds();
    if (c.there_before)
      EXPECT_EQ(unlink(on_a(c.file).c_str()), 0);
    else
      write_text(on_a(c.file), "x\n");
    run_result r = finish_lks(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, progress_text(c.word, on_b(c.watched)));
    EXPECT_LT(child.started + r.seconds - changed, SEEN_BOUND_SECONDS);
    unlink(on_a(c.file).c_str());
  }
}

struct dead_case {
  const char* word;
  const char* name;
};

// Every brick gone while a lock stands: each call on the mounts fails with
// ENOTCONN, which must read as "cannot tell", so no word ends before its
// timeout and no lock is taken or released.  Then the volume is started
// again, and the mounts serve lks as before.
TEST_F(gluster, a_volume_without_bricks_satisfies_no_condition) {
  const std::string lock_text = "held through A\n";
  write_text(on_a("held.lck"), lock_text);
  for (int index = 0; index < BRICKS; ++index)
    kill_brick(*volume, index);
  // Synchronised on the mounts' own evidence: stat fails on both.
  struct stat seen;
  ASSERT_TRUE(eventually(
      [&] {
        return stat(on_a("held.lck").c_str(), &seen) != 0 &&
               errno == ENOTCONN &&
               stat(on_b("held.lck").c_str(), &seen) != 0 && errno == ENOTCONN;
      },
      RECOVERY_BOUND_SECONDS));
  const dead_case cases[] = {
      {"wait", "held.lck"},   {"lock", "held.lck"}, {"waitfor", "held.lck"},
      {"unlock", "held.lck"}, {"wait", "*.lck"},    {"lock", "free.lck"},
      {"waitfor", "*.lck"},
  };
  std::vector<running_lks> runs;
  for (const dead_case& c : cases)
    runs.push_back(start_lks(dir, {"-t", "2", c.word, on_b(c.name)}));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].word) + " " + cases[i].name);
    run_result r = finish_lks(runs[i]);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, progress_text(cases[i].word, on_b(cases[i].name)));
    EXPECT_GE(r.seconds, 2.0);
  }
  std::string error;
  ASSERT_TRUE(restart_bricks(*volume, error)) << error;
  EXPECT_EQ(read_text(on_b("held.lck")), lock_text);
  EXPECT_EQ(bricks_holding("free.lck"), 0);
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
  EXPECT_EQ(bricks_holding("held.lck"), 0);
}

// The lease across the mounts: the renewals of a holder on A reach B's
// waiter within GlusterFS's caches, so a living holder is never broken;
// once the holder is killed, its lock stays unchanged and B's waiter
// breaks it.
TEST_F(gluster, a_lease_renewed_through_one_mount_holds_on_the_other) {
  const std::string trying = "Attempting to lock " + on_b("lease.lck") + ".\n";
  running_lks holder = start_lks(
      dir, {"-s", "4", "lock", on_a("lease.lck"), "--", "sh", "-c",
            "echo $$ >command.pid.new; mv command.pid.new command.pid;"
            " exec sleep 60"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "command.pid"); }, 20));
  run_result living =
      run_lks(dir, {"-s", "4", "-t", "9", "lock", on_b("lease.lck")});
  EXPECT_EQ(living.status, 10);
  EXPECT_EQ(living.out, trying);
  ASSERT_FALSE(has_ended(holder));
  double killed = now_seconds();
  kill(holder.pid, SIGKILL);
  kill(atoi(read_text(dir / "command.pid").c_str()), SIGKILL);
  finish_lks(holder);
  run_result dead =
      run_lks(dir, {"-s", "4", "-t", "60", "lock", on_b("lease.lck")});
  EXPECT_EQ(dead.status, 0);
  EXPECT_EQ(dead.out, trying + "Removed stale lock " + on_b("lease.lck") +
                          ".\nLocked.\n");
  // The lease counts from the holder's last renewal, at most a second
  // before the kill, whatever the waiters saw of it before.
  EXPECT_GE(now_seconds() - killed, 3.0);
  EXPECT_EQ(bricks_holding("lease.lck"), BRICKS);
  EXPECT_EQ(bricks_holding("lease.lck.break"), 0);
  unlink(on_a("lease.lck").c_str());
}

// A holder on A stopped past its lease is taken for dead, and a waiter on
// B breaks in and takes the lock.  Resumed, the old holder finds its
// command ended and must leave the new holder's lock alone: the new file
// has a new inode number, the same through both mounts.
TEST_F(gluster, a_holder_stopped_past_its_lease_leaves_the_next_ones_lock) {
  running_lks stopped = start_lks(dir, {"-s", "2", "lock", on_a("L"), "--",
                                        "sh", "-c", "touch ready; sleep 1"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
  kill(stopped.pid, SIGSTOP);
  running_lks next = start_lks(
      dir, {"-s", "2", "-t", "60", "lock", on_b("L"), "--", "sh", "-c",
            "touch taken; while [ ! -e done ]; do sleep 0.05; done"});
  bool taken = eventually([&] { return exists(dir / "taken"); }, 60);
  kill(stopped.pid, SIGCONT);
  ASSERT_TRUE(taken);
  run_result r = finish_lks(stopped);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(UNLOCKED), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Not unlocked: " + on_a("L")), std::string::npos)
      << r.out;
  EXPECT_EQ(bricks_holding("L"), BRICKS) << "the new holder's lock was deleted";
  write_text(dir / "done", "");
  r = finish_lks(next);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Attempting to lock " + on_b("L") +
                       ".\nRemoved stale lock " + on_b("L") + ".\n" + LOCKED +
                       UNLOCKED);
  EXPECT_EQ(bricks_holding("L"), 0);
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

// Through GlusterFS, a mount that saw a lock before another mount put a
// new one in its place shows the old one's attributes for up to a second,
// and a read of the name fails until then.
TEST_F(gluster, a_release_leaves_the_lock_taken_anew_through_the_other_mount) {
  expect_release_to_leave_a_replacement(dir, mounts(), 3);
}

TEST_F(gluster, a_holder_stopped_past_its_lease_lets_no_third_holder_in) {
  expect_stopped_holder_to_let_no_third_in(dir, mounts(), 2);
}

TEST_F(gluster, of_the_breakers_on_both_mounts_one_wins) {
  expect_one_breaker_to_win(mounts(), 2, 4);
}

TEST_F(gluster, readers_on_both_mounts_are_inside_together) {
  expect_readers_on_both_mounts_inside_together(dir, mounts());
}

TEST_F(gluster, a_writer_on_one_mount_is_never_beside_a_reader_on_the_other) {
  expect_no_writer_beside_a_reader(dir, mounts());
}

TEST_F(gluster, a_leave_keeps_the_lock_for_a_reader_on_the_other_mount) {
  expect_a_leave_to_keep_the_lock_for_the_other_mount(
      dir, mounts(),
      [](const running_lks& child) { return wait_until_pausing(child, 30); });
}

}  // namespace
