// lks on a real network file system: one sshfs export mounted twice, as two
// machines share a directory.  A change made through one mount must be seen
// through the other at the next probe, not when a cache expires; a lock must
// exclude holders on both; and a mount that has lost its server must never
// pass for a free lock.  On a local disk, the open with which the probe
// confirms a file must change no answer and touch no FIFO or device.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "contention.h"
#include "expected_text.h"
#include "gtest/gtest.h"
#include "lease_across_mounts.h"
#include "lks_runner.h"
#include "shared_across_mounts.h"
#include "sshfs_share.h"

namespace {

// A change is seen at the first probe after it: within one poll interval,
// plus the probe's round trip.  sshfs's cache would answer for up to 20 s.
const double SEEN_BOUND_SECONDS = 1.5;

class network : public testing::Test {
 protected:
  sshfs_share share;
  scratch_dir dir;

  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "the share is mounted with sshfs, for the Linux build";
    std::string missing = missing_part();
    if (!missing.empty())
      GTEST_SKIP() << missing;
    std::string error;
    ASSERT_TRUE(start_share(share, error)) << error;
  }

  void TearDown() override {
    stop_share(share);
  }

  std::string on_a(const std::string& name) const {
    return share.mount_a + "/" + name;
  }
  std::string on_b(const std::string& name) const {
    return share.mount_b + "/" + name;
  }
  two_mounts mounts() const {
    return {[this](const std::string& name) { return on_a(name); },
            [this](const std::string& name) { return on_b(name); },
            [this](const std::string& name) {
              return read_text(share.exported + "/" + name);
            }};
  }
};

struct change_case {
  const char* title;
  const char* word;     // run on mount B
  const char* file;     // created or deleted through mount A
  const char* watched;  // the name lks watches, in the same directory
  bool there_before;    // deleted, else created
};

TEST_F(network, a_change_through_one_mount_is_seen_through_the_other) {
  const change_case cases[] = {
      {"a deletion ends wait", "wait", "gone.lck", "gone.lck", true},
      {"a creation ends waitfor", "waitfor", "new.lck", "new.lck", false},
      {"a deletion ends wait on a pattern", "wait", "old.job", "*.job", true},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.there_before)
      write_text(on_a(c.file), "x\n");
    // B looks first, so that its cache holds what it saw.
    EXPECT_EQ(
        run_lks(dir, {c.there_before ? "waitfor" : "wait", on_b(c.watched)})
            .status,
        0);
    run_options shown;
    shown.output = OUTPUT_TERMINAL;
    running_lks child = start_lks(dir, {c.word, on_b(c.watched)}, shown);
    // Up to the line end, which the terminal turns into CR LF.
    std::string message = progress_text(c.word, on_b(c.watched));
    message.pop_back();
    EXPECT_NE(read_terminal_until(child, message, 30).find(message),
              std::string::npos);
    EXPECT_FALSE(has_ended(child)) << "it must wait for the change";
    double changed = now_seconds();
    if (c.there_before)
      EXPECT_EQ(unlink(on_a(c.file).c_str()), 0);
    else
      write_text(on_a(c.file), "x\n");
    run_result r = finish_lks(child);
    double seen_after = child.started + r.seconds - changed;
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(seen_after, SEEN_BOUND_SECONDS);
    unlink((share.exported + "/" + c.file).c_str());
  }
}

// Each holder checks that it is alone (a local mkdir) and bumps a counter;
// the exclusive creation on the server is what keeps them apart.
TEST_F(network, a_lock_excludes_holders_on_both_mounts) {
  const int WORKERS_PER_MOUNT = 6;
  const int ROUNDS = 3;
  write_text(dir / "counter", "0\n");
  run_options bounded;
  bounded.limit_seconds = 150;
  std::vector<running_lks> workers;
  for (int w = 0; w < 2 * WORKERS_PER_MOUNT; ++w) {
    std::string name = w % 2 ? on_b("held.lck") : on_a("held.lck");
    workers.push_back(
        start_shell(dir, locker_script(name, 90, ROUNDS), bounded));
  }
  for (running_lks& worker : workers)
    EXPECT_EQ(finish_lks(worker).status, 0);
  EXPECT_EQ(read_text(dir / "counter"),
            std::to_string(2 * WORKERS_PER_MOUNT * ROUNDS) + "\n");
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  EXPECT_FALSE(exists(share.exported + "/held.lck"));
}

// B sees what the holders on A do only by polling, as another machine
// would; with -f it still gets its turn while they loop, every round.  It
// is named at a release soon after it joins and sees that at its next
// look, about a second in all.  Before -f, a waiter here took 6.5 to 14 s
// with this build's slower start-up between two holds, and with the
// release build it was still out after 12 s in every round.
const int TURN_BOUND_SECONDS = 6;
TEST_F(network,
       a_waiter_on_one_mount_gets_its_turn_against_holders_on_the_other) {
  ASSERT_EQ(mkdir((share.exported + "/turns").c_str(), 0755), 0);
  expect_turns(dir,
               {share.exported + "/turns/turn.lck", on_a("turns/turn.lck"),
                false, on_b("turns/turn.lck"), false},
               2, 0.2, 4, TURN_BOUND_SECONDS);
  EXPECT_EQ(entries(share.exported + "/turns"), std::vector<std::string>{})
      << "nothing left in the shared directory";
}

// Two slots shared by the holders of both mounts: each holder counts who
// is inside, in a directory they all share, and never more than two are.
TEST_F(network, slots_admit_no_more_holders_than_their_number) {
  const int WORKERS_PER_MOUNT = 6;
  run_options bounded;
  bounded.limit_seconds = 150;
  std::vector<running_lks> workers;
  for (int w = 0; w < 2 * WORKERS_PER_MOUNT; ++w) {
    std::string name = w % 2 ? on_b("slots.lck") : on_a("slots.lck");
    workers.push_back(
        start_shell(dir,
                    "$LKS -j 2 -t 120 lock '" + name +
                        "' -- sh -c 'mkdir in.$$; ls -d in.* | wc -l >>counts;"
                        " sleep 0.3; rmdir in.$$' >/dev/null ||"
                        " echo \"lock ended with $?\" >>errors",
                    bounded));
  }
  for (running_lks& worker : workers)
    EXPECT_EQ(finish_lks(worker).status, 0);
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  std::string counts = read_text(dir / "counts");
  int holds = 0;
  for (size_t at = 0; at < counts.size(); at = counts.find('\n', at) + 1) {
    EXPECT_LE(atoi(counts.c_str() + at), 2) << counts;
    ++holds;
  }
  EXPECT_EQ(holds, 2 * WORKERS_PER_MOUNT);
  EXPECT_FALSE(exists(share.exported + "/slots.lck.1"));
  EXPECT_FALSE(exists(share.exported + "/slots.lck.2"));
}

struct dead_case {
  const char* word;
  const char* name;
};

// Mount B's sshfs is gone while a lock stands on the server: every call on
// B fails with ENOTCONN, which must read as "cannot tell", so no word ends
// before its timeout and no lock is taken or released.
TEST_F(network, a_dead_mount_satisfies_no_condition) {
  const std::string lock_text = "held by A\n";
  write_text(on_a("held.lck"), lock_text);
  kill_mount_b(share);
  const dead_case cases[] = {
      {"wait", "held.lck"},   {"lock", "held.lck"}, {"waitfor", "held.lck"},
      {"unlock", "held.lck"}, {"wait", "*.lck"},    {"lock", "free.lck"},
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
  EXPECT_EQ(read_text(share.exported + "/held.lck"), lock_text);
  EXPECT_FALSE(exists(share.exported + "/free.lck"));
}

// The lease across the mounts: what B's waiter counts is what the server
// shows through the probe's open, so the renewals of a holder on A reach
// it at once, not when sshfs's cache of 20 s expires; once the holder is
// killed, the lock stays unchanged and B's waiter breaks it.
// sshfs keeps whole seconds: a holder's renewals every quarter second show
// on the other mount only once a second, and a lease of 1 or 2 seconds
// would take a living holder for dead.  Such leases are judged over a
// longer span where the time stamps are that coarse.
TEST_F(network, a_short_lease_never_breaks_a_living_holder_on_the_other_mount) {
  std::vector<running_lks> holders;
  std::vector<running_lks> waiters;
  for (const char* lease : {"1", "2"}) {
    std::string name = std::string("short") + lease + ".lck";
    holders.push_back(
        start_lks(dir, {"-s", lease, "lock", on_a(name), "--",
                        lks_program_path(), "-t", "9", "waitfor", "never"}));
    ASSERT_TRUE(
        eventually([&] { return exists(share.exported + "/" + name); }, 20));
    for (int i = 0; i < 2; ++i)
      waiters.push_back(
          start_lks(dir, {"-s", lease, "-t", "7", "lock", on_b(name)}));
  }
  for (running_lks& waiter : waiters) {
    run_result r = finish_lks(waiter);
    EXPECT_EQ(r.status, 10) << r.out;
    EXPECT_EQ(r.out.find("Removed stale lock"), std::string::npos) << r.out;
  }
  for (running_lks& holder : holders) {
    run_result r = finish_lks(holder);
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.out.find("Unlocked.\n"), std::string::npos) << r.out;
  }
}

TEST_F(network, a_lease_renewed_through_one_mount_holds_on_the_other) {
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
  kill(holder.pid, SIGKILL);
  kill(atoi(read_text(dir / "command.pid").c_str()), SIGKILL);
  finish_lks(holder);
  run_result dead =
      run_lks(dir, {"-s", "4", "-t", "60", "lock", on_b("lease.lck")});
  EXPECT_EQ(dead.status, 0);
  EXPECT_EQ(dead.out, trying + "Removed stale lock " + on_b("lease.lck") +
                          ".\nLocked.\n");
  EXPECT_GE(dead.seconds, 4.0);
  EXPECT_TRUE(exists(share.exported + "/lease.lck"));
  EXPECT_FALSE(exists(share.exported + "/lease.lck.break"));
}

// Through sshfs, a file that the other mount put in a lock's place shows
// the old file's inode, whole-second times and size here for seconds
// (stat, statx with AT_STATX_FORCE_SYNC and fstat of a fresh open alike);
// only its text, read through a fresh open, is the server's.
TEST_F(network, a_release_leaves_the_lock_taken_anew_through_the_other_mount) {
  expect_release_to_leave_a_replacement(dir, mounts(), 3);
}

TEST_F(network, a_holder_stopped_past_its_lease_lets_no_third_holder_in) {
  expect_stopped_holder_to_let_no_third_in(dir, mounts(), 2);
}

TEST_F(network, of_the_breakers_on_both_mounts_one_wins) {
  expect_one_breaker_to_win(mounts(), 2, 4);
}

// Shared holds across the mounts: a slot that one mount made is found by
// the other's leave through an open, which asks the server, not through a
// stat that sshfs answers from its cache for 20 s.
TEST_F(network, readers_on_both_mounts_are_inside_together) {
  expect_readers_on_both_mounts_inside_together(dir, mounts());
}

TEST_F(network, a_writer_on_one_mount_is_never_beside_a_reader_on_the_other) {
  expect_no_writer_beside_a_reader(dir, mounts());
}

TEST_F(network, a_leave_keeps_the_lock_for_a_reader_on_the_other_mount) {
  expect_a_leave_to_keep_the_lock_for_the_other_mount(
      dir, mounts(),
      [](const running_lks& child) { return wait_until_pausing(child, 30); });
}

// The open that confirms a found file, on a local disk: it must never
// change an answer there, nor touch anything but a regular file.
class confirming_open : public testing::Test {
 protected:
  scratch_dir dir;
  scratch_dir traces;  // apart, so that dir holds only what the case made

  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "the open that confirms a file is the Linux build's";
  }
};

TEST_F(confirming_open, a_file_that_may_not_be_read_stays_present) {
  write_text(dir / "closed.lck", "x\n");
  chmod((dir / "closed.lck").c_str(), 0);
  run_options caller;
  if (geteuid() == 0) {
    // Root reads anything: the run must be another user's.
    chmod(dir.path.c_str(), 0755);
    caller.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                     "--clear-groups"};
    if (run_lks(dir, {"-?", "x"}, caller).status != 255)
      GTEST_SKIP() << "user 65534 cannot run " << lks_program()
                   << " through setpriv";
  }
  EXPECT_EQ(run_lks(dir, {"-t", "5", "waitfor", "closed.lck"}, caller).status,
            0);
  EXPECT_EQ(run_lks(dir, {"-t", "-1", "wait", "closed.lck"}, caller).status,
            10);
}

struct opened_case {
  const char* title;
  const char* name;  // as lks is given it
  const char* file;  // the entry it finds
  bool regular;      // present, and the only kind that is opened
};

bool opens(const std::string& trace, const std::string& file) {
  std::istringstream text(read_text(trace));
  for (std::string line; std::getline(text, line);)
    if (line.find("open") != std::string::npos &&
        line.find("\"" + file + "\"") != std::string::npos)
      return true;
  return false;
}

// Opening a FIFO could release a writer blocked on it, opening a device
// could rewind a tape: strace shows which names the probe opens.
TEST_F(confirming_open, only_regular_files_are_opened) {
  if (system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot trace here";
  mkfifo((dir / "pipe").c_str(), 0644);
  symlink("/dev/null", (dir / "device").c_str());
  write_text(dir / "plain", "x\n");
  const opened_case cases[] = {
      {"a FIFO", "pipe", "pipe", false},
      {"a link to a device", "device", "device", false},
      {"a regular file", "plain", "plain", true},
      {"a FIFO a pattern matches", "pip?", "pipe", false},
      {"a link to a device a pattern matches", "dev*", "device", false},
      {"a regular file a pattern matches", "pla*", "plain", true},
  };
  int traced = 0;
  for (const opened_case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string trace = traces / std::to_string(traced++);
    run_options options;
    options.prefix = {"strace", "-f", "-qq", "-e", "trace=open,openat",
                      "-o",     trace};
    // LeakSanitizer cannot run under ptrace; leaks are the dev suite's.
    options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    run_result r = run_lks(dir, {"-t", "-1", "waitfor", c.name}, options);
    EXPECT_EQ(r.status, c.regular ? 0 : 10);
    EXPECT_EQ(opens(trace, c.file), c.regular) << read_text(trace);
  }
}

}  // namespace
