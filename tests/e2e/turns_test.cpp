// -f against real directories: turns among looping holders, waiters that
// die or give up, -f beside -j and -s, and a party without -f.  The rows
// need a POSIX shell and signals, so they run against Linux only.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contention.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

const std::string TRYING = "Attempting to lock L.\n";

class turns : public testing::Test {
 protected:
  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "the rows use a POSIX shell and signals";
  }
  scratch_dir dir;
};

// A waiter that is in the room: running, paused, and its seat there.
running_lks start_seated(const scratch_dir& dir,
                         const std::vector<std::string>& args,
                         const std::string& seat) {
  running_lks waiter = start_lks(dir, args);
  EXPECT_TRUE(wait_until_pausing(waiter, 10));
  EXPECT_TRUE(eventually([&] { return exists(dir / seat); }, 10)) << seat;
  return waiter;
}

// One holder loops with holds of 50 ms, far shorter than the poll; a
// second run arrives while it holds.  From the moment that run has its
// seat, the holder goes first once more at most (twice where its release
// looked at the room a moment before the seat came), and then the
// newcomer's command runs, even where the newcomer looks at the lock only
// a second later, as a poller on another machine would: stopped for a
// second, it wakes early for nothing, and the holder waits for it.
TEST_F(turns, a_looping_holder_goes_first_at_most_once_before_a_waiter) {
  running_lks holder = start_shell(
      dir,
      "while [ ! -e stop ]; do\n"
      "  $LKS -f lock L -- sh -c 'echo H >>order; sleep 0.05' >/dev/null\n"
      "done\n");
  ASSERT_TRUE(eventually(
      [&] { return count_of(read_text(dir / "order"), "H") >= 3; }, 20));
  running_lks waiter =
      start_lks(dir, {"-f", "lock", "L", "--", "sh", "-c", "echo W >>order"});
  ASSERT_TRUE(eventually(
      [&] { return exists(dir / "L.q.1") || has_ended(waiter); }, 20));
  kill(waiter.pid, SIGSTOP);
  // The mark goes in by the same appending as the holders' lines.
  run_result mark = run_lks(
      dir, {"-n", "waitfor", "order", "--", "sh", "-c", "echo seated >>order"});
  EXPECT_EQ(mark.status, 0);
  sleep_seconds(1);
  kill(waiter.pid, SIGCONT);
  run_result waited = finish_lks(waiter);
  write_text(dir / "stop", "");
  EXPECT_EQ(finish_lks(holder).status, 0);
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.out, TRYING + "Locked.\nUnlocked.\n");
  std::string order = read_text(dir / "order");
  size_t seated = order.find("seated\n");
  size_t turn = order.find("W\n");
  ASSERT_NE(seated, std::string::npos) << order;
  ASSERT_NE(turn, std::string::npos) << order;
  ASSERT_LT(seated, turn) << order;
  EXPECT_LE(count_of(order.substr(seated, turn - seated), "H"), 2u) << order;
  EXPECT_EQ(sorted(entries(dir.path)), sorted({"order", "stop"}));
}

struct handoff_row {
  const char* title;
  double gap;  // seconds between the naming and the deletion
};

// The holder names the seated waiter, then deletes the lock a moment
// later, as a holder's release does (a slow one here).  The waiter wakes
// on the naming and then on the deletion: its command starts well before
// the poll interval's end, which only a wake lost between its look at the
// lock and its watch on it would wait for.  Three rounds a row.
const handoff_row HANDOFF_ROWS[] = {
    {"the deletion at once", 0},
    {"the deletion 5 ms after the naming", 0.005},
    {"the deletion 10 ms after the naming", 0.01},
    {"the deletion 20 ms after the naming", 0.02},
};

TEST_F(turns, the_named_waiter_wakes_on_the_deletion_that_follows) {
  for (const handoff_row& row : HANDOFF_ROWS) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(row.title) + ", round " + std::to_string(round));
      write_text(dir / "L", "held by hand\n");
      running_lks waiter = start_seated(
          dir, {"-f", "lock", "L", "--", "sh", "-c", ": >got"}, "L.q.1");
      // The naming of seat 1, as a release writes it.
      write_text(dir / "L.next", "1");
      sleep_seconds(row.gap);
      ASSERT_EQ(unlink((dir / "L").c_str()), 0);
      double freed = now_seconds();
      ASSERT_TRUE(eventually([&] { return exists(dir / "got"); }, 10));
      EXPECT_LT(now_seconds() - freed, 0.3);
      run_result taken = finish_lks(waiter);
      EXPECT_EQ(taken.status, 0);
      EXPECT_EQ(taken.out, TRYING + "Locked.\nUnlocked.\n");
      EXPECT_EQ(entries(dir.path), std::vector<std::string>{"got"});
      unlink((dir / "got").c_str());
    }
  }
}

bool strace_works() {
  static const bool works =
      system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
  return works;
}

// The inotify descriptors that a trace of lks (strace -f) closes between
// the take of the lock L and the first execve after it, the command's.
std::vector<std::string> watches_closed_before_command(
    const std::string& trace) {
  std::istringstream lines(trace);
  std::string line;
  std::set<std::string> open_watches;
  std::vector<std::string> closed;
  bool taken = false;
  while (std::getline(lines, line)) {
    size_t call = line.find(' ');
    if (call == std::string::npos)
      continue;
    std::string rest = line.substr(call + 1);
    if (rest.rfind("inotify_init1(", 0) == 0) {
      size_t result = rest.rfind("= ");
      if (result != std::string::npos)
        open_watches.insert(rest.substr(result + 2));
    } else if (rest.rfind("close(", 0) == 0) {
      std::string fd = rest.substr(6, rest.find_first_of(") <", 6) - 6);
      if (open_watches.erase(fd) && taken)
        closed.push_back(fd);
    } else if (rest.find("\"L\", O_WRONLY|O_CREAT|O_EXCL") !=
               std::string::npos) {
      taken = rest.find("= -1") == std::string::npos;
    } else if (taken && rest.rfind("execve(", 0) == 0) {
      break;
    }
  }
  return closed;
}

// Closing an inotify descriptor waits for the kernel's grace period (tens
// of milliseconds), so none is closed on the way from the take of the
// lock to the command: the watch is only stopped there, and closed later.
TEST_F(turns, no_watch_is_closed_between_the_take_and_the_command) {
  if (!strace_works())
    GTEST_SKIP() << "the row reads the run's calls through strace";
  write_text(dir / "L", "held by hand\n");
  run_options traced;
  std::string trace = dir / "trace";
  traced.prefix = {"strace",
                   "-f",
                   "-qq",
                   "-o",
                   trace,
                   "-e",
                   "trace=inotify_init1,close,openat,execve"};
  traced.limit_seconds = 30;
  // LeakSanitizer cannot work under a tracer and would fail the run.
  traced.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  running_lks waiter =
      start_lks(dir, {"-f", "lock", "L", "--", "sh", "-c", ": >got"}, traced);
  ASSERT_TRUE(eventually([&] { return exists(dir / "L.q.1"); }, 20));
  EXPECT_EQ(run_lks(dir, {"-f", "unlock", "L"}).status, 0);
  run_result taken = finish_lks(waiter);
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.out, TRYING + "Locked.\nUnlocked.\n");
  std::string calls = read_text(trace);
  EXPECT_NE(calls.find("inotify_init1("), std::string::npos) << calls;
  EXPECT_EQ(watches_closed_before_command(calls), std::vector<std::string>{})
      << calls;
  EXPECT_EQ(sorted(entries(dir.path)), sorted({"got", "trace"}));
}

struct death_row {
  const char* title;
  bool named_first;  // the waiter is named before it dies
};

// Two waiters behind a lock held by hand; the first one dies by SIGKILL,
// before or after the release names it.  Its seat stops changing, so
// the second one, after the stale time of at least 3 s, deletes that
// seat and the naming, names itself and takes the lock.  Nothing is left.
const death_row DEATH_ROWS[] = {
    {"a waiter killed while it waits is passed over", false},
    {"a waiter killed once named is passed over", true},
};

TEST_F(turns, a_killed_waiter_holds_the_queue_a_few_seconds_only) {
  for (const death_row& row : DEATH_ROWS) {
    SCOPED_TRACE(row.title);
    write_text(dir / "L", "held by hand\n");
    running_lks first =
        start_seated(dir, {"-f", "lock", "L", "--", "true"}, "L.q.1");
    running_lks second =
        start_seated(dir, {"-f", "lock", "L", "--", "true"}, "L.q.2");
    // A stopped waiter renews nothing and takes nothing, as a dead one.
    kill(first.pid, row.named_first ? SIGSTOP : SIGKILL);
    run_result released = run_lks(dir, {"-f", "unlock", "L"});
    double since = now_seconds();
    EXPECT_EQ(released.status, 0);
    EXPECT_EQ(released.out, "Attempting to unlock L.\nUnlocked.\n");
    EXPECT_TRUE(exists(dir / "L.next")) << "the first waiter is named";
    if (row.named_first)
      kill(first.pid, SIGKILL);
    run_result taken = finish_lks(second);
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.out, TRYING + "Locked.\nUnlocked.\n");
    EXPECT_GE(now_seconds() - since, 2.9);
    EXPECT_EQ(finish_lks(first).status, 128 + SIGKILL);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

// Twenty waiters behind a lock held by hand are killed together, as a
// job's group or a machine's are.  The release names the first of them;
// a newcomer, seated behind them all, sweeps the room once the named seat
// misses its renewals, and clears every dead seat under one stale time
// rather than one each (which would take it a minute): it takes the lock
// well before its own timeout, and nothing is left.
TEST_F(turns, waiters_killed_together_are_cleared_in_one_sweep) {
  write_text(dir / "L", "held by hand\n");
  std::vector<running_lks> dead;
  for (int k = 1; k <= 20; ++k)
    dead.push_back(start_seated(dir, {"-f", "lock", "L", "--", "true"},
                                "L.q." + std::to_string(k)));
  for (running_lks& waiter : dead)
    kill(waiter.pid, SIGKILL);
  for (running_lks& waiter : dead)
    EXPECT_EQ(finish_lks(waiter).status, 128 + SIGKILL);
  EXPECT_EQ(run_lks(dir, {"-f", "unlock", "L"}).status, 0);
  EXPECT_EQ(read_text(dir / "L.next"), "1") << "the first dead one is named";
  double since = now_seconds();
  run_result taken =
      run_lks(dir, {"-f", "-t", "50", "lock", "L", "--", "true"});
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.out, TRYING + "Locked.\nUnlocked.\n");
  EXPECT_GE(now_seconds() - since, 2.9) << "a seat is judged dead after 3 s";
  EXPECT_LT(now_seconds() - since, 20.0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

struct seat_plant_row {
  const char* title;
  bool directory;   // else a FIFO
  bool every_seat;  // else only at the named seat
};

// What no waiter makes, planted at the seats: a directory or a FIFO, which
// lks never deletes.  At every seat it fills the room: the waiter waits
// outside, the release names nobody, and the waiter takes the lock at its
// next look.  At the named seat (a naming of seat 1 written by hand, the
// lock free) it is plainly no waiter on this local disk: the newcomer
// mends the naming at once, not after a stale time, names its own seat
// and takes the lock.  What was planted is left, nothing else.
const seat_plant_row SEAT_PLANT_ROWS[] = {
    {"FIFOs at every seat", false, true},
    {"directories at every seat", true, true},
    {"a FIFO at the named seat", false, false},
    {"a directory at the named seat", true, false},
};

TEST_F(turns, directories_and_fifos_at_seats_are_no_waiters) {
  for (const seat_plant_row& row : SEAT_PLANT_ROWS) {
    SCOPED_TRACE(row.title);
    std::vector<std::string> planted;
    for (int k = 1; k <= (row.every_seat ? 64 : 1); ++k) {
      std::string seat = "L.q." + std::to_string(k);
      std::string at = dir / seat;
      ASSERT_EQ(
          row.directory ? mkdir(at.c_str(), 0777) : mkfifo(at.c_str(), 0666),
          0);
      planted.push_back(seat);
    }
    run_result taken;
    if (row.every_seat) {
      write_text(dir / "L", "held by hand\n");
      running_lks waiter =
          start_lks(dir, {"-f", "-t", "30", "lock", "L", "--", "true"});
      ASSERT_TRUE(wait_until_pausing(waiter, 10));
      EXPECT_EQ(run_lks(dir, {"-f", "unlock", "L"}).status, 0);
      EXPECT_FALSE(exists(dir / "L.next")) << "nobody is named";
      double released = now_seconds();
      taken = finish_lks(waiter);
      EXPECT_LT(now_seconds() - released, 5.0);
    } else {
      write_text(dir / "L.next", "1");
      double since = now_seconds();
      taken = run_lks(dir, {"-f", "-t", "30", "lock", "L", "--", "true"});
      // A stale time would be 3 s; the mend takes two looks.
      EXPECT_LT(now_seconds() - since, 2.5);
    }
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.out, TRYING + "Locked.\nUnlocked.\n");
    EXPECT_EQ(taken.err, "");
    std::sort(planted.begin(), planted.end());
    EXPECT_EQ(sorted(entries(dir.path)), planted);
    for (const std::string& name : planted) {
      std::string path = dir / name;
      if (unlink(path.c_str()) != 0)
        rmdir(path.c_str());
    }
  }
}

struct leave_row {
  const char* title;
  std::vector<std::string> args;
  int signal;  // sent once the waiter is seated; 0: none
  int status;
  double at_least;  // seconds the run lasts at least
};

// A waiter that ends without the lock leaves the room on its way out:
// only the lock held by hand is left, and a release after it names no
// one.
const leave_row LEAVE_ROWS[] = {
    {"a timeout", {"-f", "-t", "1", "lock", "L"}, 0, 10, 1},
    {"SIGTERM", {"-f", "lock", "L"}, SIGTERM, 128 + SIGTERM, 0},
    {"SIGINT, with a command to run",
     {"-f", "lock", "L", "--", "true"},
     SIGINT,
     128 + SIGINT,
     0},
    {"SIGHUP under -j",
     {"-f", "-j", "1", "lock", "L"},
     SIGHUP,
     128 + SIGHUP,
     0},
    {"a real-time signal",
     {"-f", "lock", "L"},
     SIGRTMIN + 1,
     128 + SIGRTMIN + 1,
     0},
};

TEST_F(turns, a_waiter_that_gives_up_leaves_the_room) {
  for (const leave_row& row : LEAVE_ROWS) {
    SCOPED_TRACE(row.title);
    bool slots = row.args[1] == "-j";
    std::string held = slots ? "L.1" : "L";
    write_text(dir / held, "held by hand\n");
    running_lks waiter = start_seated(dir, row.args, "L.q.1");
    if (row.signal)
      kill(waiter.pid, row.signal);
    run_result ended = finish_lks(waiter);
    EXPECT_EQ(ended.status, row.status);
    EXPECT_EQ(ended.out, TRYING);
    EXPECT_GE(ended.seconds, row.at_least);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{held});
    run_result released = run_lks(dir, {"-f", "unlock", held});
    EXPECT_EQ(released.status, 0);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

// A lock deleted by hand names no one: a seated waiter then takes it only
// at its next look, as a waiter on another machine that polls would, and
// is not woken by the deletion.  It renews its seat at each look, so the
// deletion comes right after one, at least a quarter second before the
// next.
TEST_F(turns, a_lock_freed_with_nobody_named_waits_for_the_poll) {
  write_text(dir / "L", "held by hand\n");
  running_lks waiter = start_seated(dir, {"-f", "lock", "L"}, "L.q.1");
  auto renewed_at = [&] {
    struct stat status;
    if (stat((dir / "L.q.1").c_str(), &status) != 0)
      return -1.0;
    return status.st_mtim.tv_sec + status.st_mtim.tv_nsec / 1e9;
  };
  double before = renewed_at();
  ASSERT_TRUE(eventually([&] { return renewed_at() != before; }, 10));
  ASSERT_EQ(unlink((dir / "L").c_str()), 0);
  double freed = now_seconds();
  ASSERT_TRUE(eventually([&] { return exists(dir / "L"); }, 10));
  EXPECT_GE(now_seconds() - freed, 0.25);
  run_result ended = finish_lks(waiter);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, TRYING + "Locked.\n");
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"L"});
}

// A directory busy with other names: the waiter gives its watch up and
// polls, and still takes the lock once it is released.
TEST_F(turns, a_busy_directory_leaves_the_waiter_its_turn) {
  write_text(dir / "L", "held by hand\n");
  running_lks waiter = start_seated(dir, {"-f", "lock", "L"}, "L.q.1");
  running_lks busy = start_shell(dir,
                                 "i=0\n"
                                 "while [ ! -e stop ]; do\n"
                                 "  : >other.$i; rm other.$i; i=$((i + 1))\n"
                                 "done\n");
  sleep_seconds(1.5);
  EXPECT_EQ(run_lks(dir, {"-f", "unlock", "L"}).status, 0);
  run_result taken = finish_lks(waiter);
  write_text(dir / "stop", "");
  EXPECT_EQ(finish_lks(busy).status, 0);
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.out, TRYING + "Locked.\n");
  EXPECT_EQ(sorted(entries(dir.path)), sorted({"L", "stop"}));
}

struct word_row {
  std::vector<std::string> args;
  std::string out;
  int signal;
};

// wait and waitfor with -f end by an ending signal as they do without it,
// their message written out first.
const word_row WORD_ROWS[] = {
    {{"-f", "wait", "F"}, "Waiting for F.\n", SIGTERM},
    {{"-f", "waitfor", "G"}, "Waiting until G.\n", SIGINT},
    {{"-f", "-t", "30", "wait", "F"}, "Waiting for F.\n", SIGHUP},
};

TEST_F(turns, wait_and_waitfor_end_by_a_signal_as_without_f) {
  write_text(dir / "F", "");
  for (const word_row& row : WORD_ROWS) {
    SCOPED_TRACE(row.args[1] + " " + row.args.back());
    running_lks waiter = start_lks(dir, row.args);
    ASSERT_TRUE(wait_until_pausing(waiter, 10));
    kill(waiter.pid, row.signal);
    run_result ended = finish_lks(waiter);
    EXPECT_EQ(ended.status, 128 + row.signal);
    EXPECT_EQ(ended.out, row.out);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"F"});
  }
}

// -n looks once: it never takes a seat, and a free lock is still its own.
TEST_F(turns, n_looks_once_and_leaves_nothing) {
  write_text(dir / "L", "held by hand\n");
  run_result busy = run_lks(dir, {"-f", "-n", "lock", "L"});
  EXPECT_EQ(busy.status, 10);
  EXPECT_EQ(busy.out, TRYING);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"L"});
  run_result released = run_lks(dir, {"-f", "-n", "unlock", "L"});
  EXPECT_EQ(released.status, 0);
  run_result taken = run_lks(dir, {"-f", "-n", "lock", "L"});
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.out, TRYING + "Locked.\n");
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"L"});
}

// A last component of 254 bytes: the seats and the naming beside it are
// named as the guard is then, so that a waiter still sits down and takes
// its turn rather than wait outside the room.
TEST_F(turns, a_long_name_has_seats_that_fit) {
  std::string name(254, 'n');
  write_text(dir / name, "held by hand\n");
  running_lks waiter =
      start_lks(dir, {"-f", "-t", "30", "lock", name, "--", "true"});
  auto seated = [&] {
    for (const std::string& entry : entries(dir.path))
      if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".q.1") == 0)
        return true;
    return false;
  };
  EXPECT_TRUE(eventually(seated, 10)) << "no seat taken";
  EXPECT_EQ(run_lks(dir, {"-n", "unlock", name}).status, 0);
  run_result r = finish_lks(waiter);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Attempting to lock " + name + ".\nLocked.\nUnlocked.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// Nine workers under -f -j 3: never more than three inside, all nine get
// in, and only their own files are left.
TEST_F(turns, go_with_slots) {
  slot_counts counted = run_nine_slot_workers(dir, "-f -j 3 -t 60", 0.3);
  EXPECT_EQ(counted.holds, 9);
  EXPECT_LE(counted.most, 3) << counted.counts;
  EXPECT_EQ(sorted(entries(dir.path)),
            sorted({"counts", "out0", "out1", "out2", "out3", "out4", "out5",
                    "out6", "out7", "out8"}));
}

// A lock left by a holder that died: two -f waiters under a lease of 1 s;
// one of them breaks it, both get their turn, nothing is left.
TEST_F(turns, go_with_a_lease) {
  write_text(dir / "L", "left by a holder that died\n");
  running_lks first = start_lks(
      dir, {"-f", "-s", "1", "-t", "30", "lock", "L", "--", "sleep", "0.2"});
  running_lks second = start_lks(
      dir, {"-f", "-s", "1", "-t", "30", "lock", "L", "--", "sleep", "0.2"});
  run_result one = finish_lks(first);
  run_result two = finish_lks(second);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(two.status, 0);
  std::string both = one.out + two.out;
  EXPECT_EQ(count_of(both, "Removed stale lock L.\n"), 1u) << both;
  EXPECT_EQ(count_of(both, "Locked.\nUnlocked.\n"), 2u) << both;
  EXPECT_GE(std::max(one.seconds, two.seconds), 1.0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// Lockers with -f and lockers without it on one lock, as separate lock
// and unlock runs: one holder at a time, every round counted.
TEST_F(turns, a_party_without_f_is_still_excluded) {
  const int ROUNDS = 6;
  write_text(dir / "counter", "0\n");
  run_options bounded;
  bounded.limit_seconds = 150;
  std::vector<running_lks> workers;
  for (int w = 0; w < 6; ++w)
    workers.push_back(start_shell(
        dir, locker_script(w % 2 ? "L -f" : "L", 90, ROUNDS), bounded));
  for (running_lks& worker : workers)
    EXPECT_EQ(finish_lks(worker).status, 0);
  expect_exclusion(dir, "L", 6 * ROUNDS);
  std::vector<std::string> left = entries(dir.path);
  EXPECT_EQ(left, std::vector<std::string>{"counter"});
}

// wait and waitfor with -f end when the file goes or comes, as without.
TEST_F(turns, wait_and_waitfor_end_on_the_change) {
  write_text(dir / "F", "");
  running_lks gone = start_lks(dir, {"-f", "wait", "F"});
  running_lks come = start_lks(dir, {"-f", "waitfor", "G"});
  ASSERT_TRUE(wait_until_pausing(gone, 10));
  ASSERT_TRUE(wait_until_pausing(come, 10));
  EXPECT_EQ(run_lks(dir, {"unlock", "F"}).status, 0);
  EXPECT_EQ(run_lks(dir, {"lock", "G"}).status, 0);
  run_result waited = finish_lks(gone);
  run_result waited_for = finish_lks(come);
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.out, "Waiting for F.\n");
  EXPECT_EQ(waited_for.status, 0);
  EXPECT_EQ(waited_for.out, "Waiting until G.\n");
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"G"});
}

// Dangling links planted at all 64 seats fill the room: a waiter waits
// outside it.  The release's naming deletes them all as it passes, names
// nobody, and the waiter takes the free lock at its next look, not a
// stale time (3 s) for each link; nothing is left.
TEST_F(turns, links_at_every_seat_are_swept_by_one_release) {
  write_text(dir / "L", "held by hand\n");
  for (int k = 1; k <= 64; ++k)
    ASSERT_EQ(symlink("nowhere", (dir / ("L.q." + std::to_string(k))).c_str()),
              0);
  running_lks waiter =
      start_lks(dir, {"-f", "-t", "30", "lock", "L", "--", "true"});
  ASSERT_TRUE(wait_until_pausing(waiter, 10));
  EXPECT_EQ(run_lks(dir, {"-f", "unlock", "L"}).status, 0);
  double released = now_seconds();
  run_result taken = finish_lks(waiter);
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.out, TRYING + "Locked.\nUnlocked.\n");
  EXPECT_LT(now_seconds() - released, 5.0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

struct naming_blocked_row {
  const char* title;
  bool directory;  // else a FIFO
  std::string err;
};

// A directory or a FIFO at L.next: no waiter can be named, so a -f run
// says so once on standard error, without -v, and takes the lock as
// without -f; what stands there is left.
const naming_blocked_row NAMING_BLOCKED_ROWS[] = {
    {"a directory", true,
     "lks: L.next is a directory: the turns are off, and this run takes the "
     "lock as without -f\n"},
    {"a FIFO", false,
     "lks: L.next is not a file: the turns are off, and this run takes the "
     "lock as without -f\n"},
};

TEST_F(turns, a_directory_or_fifo_at_the_naming_is_said_once) {
  for (const naming_blocked_row& row : NAMING_BLOCKED_ROWS) {
    SCOPED_TRACE(row.title);
    std::string at = dir / "L.next";
    ASSERT_EQ(
        row.directory ? mkdir(at.c_str(), 0777) : mkfifo(at.c_str(), 0666), 0);
    write_text(dir / "L", "held by hand\n");
    running_lks waiter = start_lks(dir, {"-f", "lock", "L", "--", "true"});
    ASSERT_TRUE(wait_until_pausing(waiter, 10));
    sleep_seconds(0.6);  // a second look, which says nothing more
    EXPECT_EQ(run_lks(dir, {"unlock", "L"}).status, 0);
    run_result taken = finish_lks(waiter);
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.out, TRYING + "Locked.\nUnlocked.\n");
    EXPECT_EQ(taken.err, row.err);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"L.next"});
    if (unlink(at.c_str()) != 0)
      rmdir(at.c_str());
  }
}

enum planted_at {
  LINK_AT_SEAT,
  LINK_AT_NAMING,
  FIFO_AT_GUARD,
  DIRECTORY_AT_GUARD
};

struct planted_row {
  const char* title;
  planted_at plant;
  std::string err;                // what -v says
  std::vector<std::string> left;  // sorted
};

// Something that no waiter made stands at a turn's name.  A link is judged
// by itself, never by what it leads to (here a seat that its waiter renews,
// or a file that keeps growing): at a seat it is no waiter and the naming
// deletes it as it passes; at the naming it is taken for stale and deleted; a
// FIFO at the naming's guard is judged and deleted as a guard left by the
// dead, after the guard's stale bound; a directory there, which lks never
// deletes, is said once, and on this local disk the dead waiter's seat and
// naming go without the guard, so that the next run finds nothing stuck.
// No row holds the queue up to its timeout.
const planted_row PLANTED_ROWS[] = {
    {"a link at seat 1, to the waiter's own", LINK_AT_SEAT, "", {}},
    {"a link at the naming, to a growing file",
     LINK_AT_NAMING,
     "",
     {"grow", "stop"}},
    {"a FIFO at the guard, with the named waiter dead",
     FIFO_AT_GUARD,
     "lks: L.next.break was left by a run that is gone: deleted\n",
     {}},
    {"a directory at the guard, with the named waiter dead",
     DIRECTORY_AT_GUARD,
     "lks: L.next.break is a directory: the turns are mended without it\n",
     {"L.next.break"}},
};

TEST_F(turns, what_stands_at_a_turns_name_never_holds_the_queue) {
  const std::vector<std::string> waiter = {"-v",   "-f", "-t", "40",
                                           "lock", "L",  "--", "true"};
  for (const planted_row& row : PLANTED_ROWS) {
    SCOPED_TRACE(row.title);
    run_result taken;
    if (row.plant == LINK_AT_NAMING) {
      running_lks grower = start_shell(dir,
                                       "while [ ! -e stop ]; do\n"
                                       "  echo more >>grow; sleep 0.1\n"
                                       "done\n");
      ASSERT_TRUE(eventually([&] { return exists(dir / "grow"); }, 10));
      ASSERT_EQ(symlink("grow", (dir / "L.next").c_str()), 0);
      taken = run_lks(dir, waiter);
      write_text(dir / "stop", "");
      EXPECT_EQ(finish_lks(grower).status, 0);
    } else {
      write_text(dir / "L", "held by hand\n");
      running_lks dead;
      if (row.plant == LINK_AT_SEAT) {
        ASSERT_EQ(symlink("L.q.2", (dir / "L.q.1").c_str()), 0);
      } else {
        if (row.plant == FIFO_AT_GUARD)
          ASSERT_EQ(mkfifo((dir / "L.next.break").c_str(), 0666), 0);
        else
          ASSERT_EQ(mkdir((dir / "L.next.break").c_str(), 0777), 0);
        dead = start_seated(dir, {"-f", "lock", "L", "--", "true"}, "L.q.1");
      }
      running_lks second = start_seated(dir, waiter, "L.q.2");
      if (row.plant != LINK_AT_SEAT)
        kill(dead.pid, SIGKILL);
      EXPECT_EQ(run_lks(dir, {"-f", "unlock", "L"}).status, 0);
      // The link at seat 1 is deleted by the release's naming, which names
      // seat 2's waiter instead; a waiter's seat 1 is named.
      if (row.plant != LINK_AT_SEAT) {
        EXPECT_TRUE(exists(dir / "L.next")) << "seat 1 is named";
      }
      taken = finish_lks(second);
      if (row.plant != LINK_AT_SEAT) {
        EXPECT_EQ(finish_lks(dead).status, 128 + SIGKILL);
      }
    }
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.out, TRYING + "Locked.\nUnlocked.\n");
    EXPECT_EQ(without_holder_lines(taken.err), row.err);
    EXPECT_EQ(sorted(entries(dir.path)), row.left);
    for (const std::string& name : entries(dir.path)) {
      std::string path = dir / name;
      if (unlink(path.c_str()) != 0)
        rmdir(path.c_str());
    }
  }
}

struct undeletable_row {
  const char* title;
  // What root leaves, by name: a file's text, or "->" and a link's target.
  std::vector<std::pair<std::string, std::string>> plants;
  std::string err;
};

// In a sticky directory open to all (/tmp), root leaves what stands at a
// turn's name and looks like a dead waiter's: the runs, another user's,
// judge it stale but may not delete it, and it would hold the queue for
// good.  A -f run says so once, takes the free lock as without -f, and
// leaves root's files as they are.
const undeletable_row UNDELETABLE_ROWS[] = {
    {"an empty file at the naming",
     {{"L.next", ""}},
     "lks: L.next cannot be deleted: the turns are off, and this run takes "
     "the lock as without -f\n"},
    {"a link at the naming",
     {{"L.next", "->victim"}, {"victim", "precious\n"}},
     "lks: L.next cannot be deleted: the turns are off, and this run takes "
     "the lock as without -f\n"},
    {"a named seat",
     {{"L.next", "1"}, {"L.q.1", ""}},
     "lks: L.q.1 cannot be deleted: the turns are off, and this run takes "
     "the lock as without -f\n"},
    {"a guard left at the naming's mend",
     {{"L.next", "1"}, {"L.next.break", ""}},
     "lks: L.next.break was left by a run that is gone, and cannot be "
     "deleted: Operation not permitted\n"
     "lks: L.next.break cannot be deleted: the turns are off, and this run "
     "takes the lock as without -f\n"},
};

TEST_F(turns, what_may_not_be_deleted_turns_them_off_with_a_word) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run the waiters as another user";
  run_options nobody;
  nobody.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups"};
  for (const undeletable_row& row : UNDELETABLE_ROWS) {
    SCOPED_TRACE(row.title);
    scratch_dir room;
    ASSERT_EQ(chmod(room.path.c_str(), 01777), 0);
    std::vector<std::string> left;
    for (const auto& plant : row.plants) {
      std::string at = room / plant.first;
      if (plant.second.rfind("->", 0) == 0)
        ASSERT_EQ(symlink(plant.second.c_str() + 2, at.c_str()), 0);
      else
        write_text(at, plant.second);
      left.push_back(plant.first);
    }
    double started = now_seconds();
    run_result r =
        run_lks(room, {"-f", "-t", "40", "lock", "L", "--", "true"}, nobody);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, TRYING + "Locked.\nUnlocked.\n");
    EXPECT_EQ(r.err, row.err);
    EXPECT_LT(now_seconds() - started, 35.0);
    EXPECT_EQ(sorted(entries(room.path)), sorted(left));
    if (row.plants.front().second == "->victim") {
      EXPECT_EQ(read_text(room / "victim"), "precious\n");
    }
  }
}

}  // namespace
