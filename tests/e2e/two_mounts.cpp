#include "two_mounts.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "contention.h"
#include "expected_text.h"
#include "lease_across_mounts.h"

std::string server_text(const two_mounts& mounts, const std::string& name) {
  std::vector<std::string> paths = mounts.on_server(name);
  return paths.empty() ? "<missing>" : read_text(paths.front());
}

int server_copies(const two_mounts& mounts, const std::string& name) {
  int copies = 0;
  for (const std::string& path : mounts.on_server(name))
    copies += exists(path);
  return copies;
}

std::vector<two_mount_row> rows_for(const std::vector<two_mount_row>& rows,
                                    const share_traits& traits) {
  std::vector<two_mount_row> applying;
  for (const two_mount_row& row : rows)
    if (!row.applies || row.applies(traits))
      applying.push_back(row);
  return applying;
}

std::string row_name(const testing::TestParamInfo<two_mount_row>& info) {
  return info.param.name;
}

std::vector<running_lks> start_lockers(const scratch_dir& dir,
                                       const two_mounts& mounts,
                                       const std::string& lock, int per_mount,
                                       int rounds) {
  write_text(dir / "counter", "0\n");
  run_options bounded;
  bounded.limit_seconds = 150;
  std::vector<running_lks> workers;
  for (int w = 0; w < 2 * per_mount; ++w)
    workers.push_back(
        start_shell(dir,
                    locker_script(w % 2 ? mounts.on_b(lock) : mounts.on_a(lock),
                                  90, rounds),
                    bounded));
  return workers;
}

void expect_lockers_excluded(const scratch_dir& dir, const two_mounts& mounts,
                             std::vector<running_lks>& workers,
                             const std::string& lock, int holds) {
  for (running_lks& worker : workers)
    EXPECT_EQ(finish_lks(worker).status, 0);
  EXPECT_EQ(read_text(dir / "counter"), std::to_string(holds) + "\n");
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  EXPECT_EQ(server_copies(mounts, lock), 0);
}

const char HELD_TEXT[] = "held through A\n";

namespace {

struct dead_case {
  const char* word;
  const char* name;
};

}  // namespace

void expect_cut_off_mount_to_satisfy_nothing(
    const scratch_dir& dir, const two_mounts& mounts,
    const std::function<bool(std::string& error)>& cut_off) {
  write_text(mounts.on_a("held.lck"), HELD_TEXT);
  std::string error;
  ASSERT_TRUE(cut_off(error)) << error;
  const dead_case cases[] = {
      {"wait", "held.lck"},   {"lock", "held.lck"}, {"waitfor", "held.lck"},
      {"unlock", "held.lck"}, {"wait", "*.lck"},    {"lock", "free.lck"},
      {"waitfor", "*.lck"},
  };
  std::vector<running_lks> runs;
  for (const dead_case& c : cases)
    runs.push_back(start_lks(dir, {"-t", "2", c.word, mounts.on_b(c.name)}));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].word) + " " + cases[i].name);
    run_result r = finish_lks(runs[i]);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, progress_text(cases[i].word, mounts.on_b(cases[i].name)));
    EXPECT_GE(r.seconds, 2.0);
  }
}

namespace {

struct change_case {
  const char* title;
  const char* word;     // run on mount B
  const char* file;     // created or deleted through mount A
  const char* watched;  // the name lks watches, in the same directory
  bool there_before;    // deleted, else created
  bool listed;          // seen only in a fresh listing of the directory
};

// A change is seen at the first probe after it, not when a cache expires
// (sshfs's would answer for up to 20 s).
void a_change_through_one_mount_is_seen_through_the_other(
    const scratch_dir& dir, const two_mounts& mounts) {
  const change_case cases[] = {
      {"a deletion ends wait", "wait", "gone.lck", "gone.lck", true, false},
      {"a creation ends waitfor", "waitfor", "new.lck", "new.lck", false,
       false},
      {"a deletion ends wait on a pattern", "wait", "old.job", "*.job", true,
       false},
      {"a creation ends waitfor on a pattern", "waitfor", "new.job", "*.job",
       false, true},
  };
  for (const change_case& c : cases) {
    if (c.listed && !mounts.traits.fresh_listings)
      continue;
    SCOPED_TRACE(c.title);
    if (c.there_before)
      write_text(mounts.on_a(c.file), "x\n");
    // B looks first, so that its caches hold what it saw.
    EXPECT_EQ(run_lks(dir, {c.there_before ? "waitfor" : "wait",
                            mounts.on_b(c.watched)})
                  .status,
              0);
    running_lks child = start_lks(dir, {c.word, mounts.on_b(c.watched)});
    ASSERT_TRUE(mounts.until_waiting(child)) << "it must wait for the change";
    double changed = now_seconds();
    if (c.there_before)
      EXPECT_EQ(unlink(mounts.on_a(c.file).c_str()), 0);
    else
      write_text(mounts.on_a(c.file), "x\n");
    run_result r = finish_lks(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, progress_text(c.word, mounts.on_b(c.watched)));
    EXPECT_LT(child.started + r.seconds - changed,
              mounts.traits.seen_bound_seconds);
    unlink(mounts.on_a(c.file).c_str());
  }
}

// Each holder checks that it is alone (a local mkdir) and bumps a counter;
// the exclusive creation on the server is what keeps them apart.
void a_lock_excludes_holders_on_both_mounts(const scratch_dir& dir,
                                            const two_mounts& mounts) {
  const int PER_MOUNT = 8;
  const int ROUNDS = 3;
  std::vector<running_lks> workers =
      start_lockers(dir, mounts, "held.lck", PER_MOUNT, ROUNDS);
  expect_lockers_excluded(dir, mounts, workers, "held.lck",
                          2 * PER_MOUNT * ROUNDS);
}

// B sees what the holders on A do only by polling, as another machine
// would; with -f it still gets its turn while they loop, every round.  It
// is named at a release soon after it joins and sees that at its next
// look, about a second in all (GlusterFS's caches last about a second).
// Before -f, a waiter here took 6.5 to 14 s on sshfs and 8.6 to 37 s on
// GlusterFS with the dev build's slower start-up between two holds, and
// with the release build it was still out after 12 s in every round.
const int TURN_BOUND_SECONDS = 6;
void a_waiter_on_one_mount_gets_its_turn_against_holders_on_the_other(
    const scratch_dir& dir, const two_mounts& mounts) {
  ASSERT_EQ(mkdir(mounts.on_a("turns").c_str(), 0755), 0);
  std::vector<std::string> seen = mounts.on_server("turns/turn.lck");
  ASSERT_FALSE(seen.empty());
  expect_turns(dir,
               {seen.front(), mounts.on_a("turns/turn.lck"), false,
                mounts.on_b("turns/turn.lck"), false},
               2, 0.2, 4, TURN_BOUND_SECONDS);
  for (const std::string& copy : mounts.on_server("turns"))
    EXPECT_EQ(entries(copy), std::vector<std::string>{})
        << "nothing left in the shared directory at " << copy;
  EXPECT_EQ(rmdir(mounts.on_a("turns").c_str()), 0);
}

// Two slots shared by the holders of both mounts: each holder counts who
// is inside, in a directory they all share, and never more than two are.
void slots_admit_no_more_holders_than_their_number(const scratch_dir& dir,
                                                   const two_mounts& mounts) {
  const int PER_MOUNT = 6;
  run_options bounded;
  bounded.limit_seconds = 150;
  std::vector<running_lks> workers;
  for (int w = 0; w < 2 * PER_MOUNT; ++w) {
    std::string name =
        w % 2 ? mounts.on_b("slots.lck") : mounts.on_a("slots.lck");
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
  EXPECT_EQ(holds, 2 * PER_MOUNT);
  EXPECT_EQ(server_copies(mounts, "slots.lck.1"), 0);
  EXPECT_EQ(server_copies(mounts, "slots.lck.2"), 0);
}

// A holder's renewals every quarter second show on the other mount only
// as fast as the share's time stamps and caches let them: whole seconds
// on sshfs, a cache of about a second on GlusterFS.  A lease of 1 or 2
// seconds must still never take a living holder for dead.
void a_short_lease_never_breaks_a_living_holder_on_the_other_mount(
    const scratch_dir& dir, const two_mounts& mounts) {
  std::vector<running_lks> holders;
  std::vector<running_lks> waiters;
  for (const char* lease : {"1", "2"}) {
    std::string name = std::string("short") + lease + ".lck";
    holders.push_back(
        start_lks(dir, {"-s", lease, "lock", mounts.on_a(name), "--",
                        lks_program_path(), "-t", "9", "waitfor", "never"}));
    ASSERT_TRUE(
        eventually([&] { return server_copies(mounts, name) > 0; }, 20));
    for (int i = 0; i < 2; ++i)
      waiters.push_back(
          start_lks(dir, {"-s", lease, "-t", "7", "lock", mounts.on_b(name)}));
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

// The renewals of a holder on A reach B's waiter at once, not when a
// client's cache expires (sshfs's lasts 20 s): what B counts is what the
// server shows through the probe's open.  So a living holder is never
// broken; once it is killed, the lock stays unchanged and B's waiter
// breaks it.
void a_lease_renewed_through_one_mount_holds_on_the_other(
    const scratch_dir& dir, const two_mounts& mounts) {
  const std::string b = mounts.on_b("lease.lck");
  const std::string trying = "Attempting to lock " + b + ".\n";
  running_lks holder = start_lks(
      dir, {"-s", "4", "lock", mounts.on_a("lease.lck"), "--", "sh", "-c",
            "echo $$ >command.pid.new; mv command.pid.new command.pid;"
            " exec sleep 60"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "command.pid"); }, 20));
  run_result living = run_lks(dir, {"-s", "4", "-t", "9", "lock", b});
  EXPECT_EQ(living.status, 10);
  EXPECT_EQ(living.out, trying);
  ASSERT_FALSE(has_ended(holder));
  double killed = now_seconds();
  kill(holder.pid, SIGKILL);
  kill(atoi(read_text(dir / "command.pid").c_str()), SIGKILL);
  finish_lks(holder);
  // Both mounts are on this machine, where the holder's end would free
  // its lock at once (holder_test.cpp); a waiter in a pid namespace of its
  // own cannot ask about it, as one on another machine, and counts the
  // lease.
  run_options elsewhere;
  elsewhere.prefix = {"unshare", "-p", "-f", "--mount-proc"};
  run_result dead = run_lks(dir, {"-s", "4", "-t", "60", "lock", b}, elsewhere);
  EXPECT_EQ(dead.status, 0);
  EXPECT_EQ(dead.out, trying + "Removed stale lock " + b + ".\nLocked.\n");
  // The lease counts from the holder's last renewal, at most a second
  // before the kill, whatever the waiters saw of it before.  Where the
  // stamps are coarse it is judged over at least 5 s, from the first look
  // of the waiter that breaks it.
  EXPECT_GE(now_seconds() - killed, 3.0);
  if (mounts.traits.coarse_stamps) {
    EXPECT_GE(dead.seconds, 4.0);
  }
  EXPECT_EQ(server_copies(mounts, "lease.lck"), mounts.traits.copies);
  EXPECT_EQ(server_copies(mounts, "lease.lck.break"), 0);
  unlink(mounts.on_a("lease.lck").c_str());
}

// Through one mount, a file that the other mount put in a lock's place
// shows the old file's attributes for a while: sshfs keeps its inode,
// whole-second times and size for seconds (stat, statx with
// AT_STATX_FORCE_SYNC and fstat of a fresh open alike), and only its
// text, read through a fresh open, is the server's; GlusterFS keeps the
// old attributes for up to a second, and a read of the name fails until
// then.
void a_release_leaves_the_lock_taken_anew_through_the_other_mount(
    const scratch_dir& dir, const two_mounts& mounts) {
  expect_release_to_leave_a_replacement(dir, mounts, 3);
}

void a_holder_stopped_past_its_lease_lets_no_third_holder_in(
    const scratch_dir& dir, const two_mounts& mounts) {
  expect_stopped_holder_to_let_no_third_in(dir, mounts, 2);
}

struct breaker_case {
  const char* title;
  dead_lock_kind kind;
  const char* lease;
  int waiters_per_mount;
  int rounds;
};

void of_the_breakers_on_both_mounts_one_wins(const scratch_dir&,
                                             const two_mounts& mounts) {
  const breaker_case cases[] = {
      {"a lock renewed until its holder was killed", DEAD_AFTER_RENEWALS, "1",
       2, 4},
      // Before the second look asked for the file's size after its own
      // open, two of these breakers on sshfs went in at once in most
      // rounds: the read of the new lock stopped at the dead one's size, 0.
      {"an empty lock an hour old", DEAD_EMPTY, "2", 4, 6},
  };
  for (const breaker_case& c : cases) {
    if (c.kind == DEAD_EMPTY && !mounts.traits.empty_lock_told_apart)
      continue;
    SCOPED_TRACE(c.title);
    expect_one_breaker_to_win(mounts, c.kind, c.lease, c.waiters_per_mount,
                              c.rounds);
  }
}

#define ROW(name)        \
  two_mount_row {        \
#name, name, nullptr \
  }

}  // namespace

const std::vector<two_mount_row>& two_mount_rows() {
  static const std::vector<two_mount_row> rows = {
      ROW(a_change_through_one_mount_is_seen_through_the_other),
      ROW(a_lock_excludes_holders_on_both_mounts),
      ROW(a_waiter_on_one_mount_gets_its_turn_against_holders_on_the_other),
      ROW(slots_admit_no_more_holders_than_their_number),
      ROW(a_short_lease_never_breaks_a_living_holder_on_the_other_mount),
      ROW(a_lease_renewed_through_one_mount_holds_on_the_other),
      ROW(a_release_leaves_the_lock_taken_anew_through_the_other_mount),
      ROW(a_holder_stopped_past_its_lease_lets_no_third_holder_in),
      ROW(of_the_breakers_on_both_mounts_one_wins),
  };
  return rows;
}
