// lks.exe under Wine and this build's Linux lks on one directory (Wine's
// drive Z: is the Unix root): one lock between them, whichever side takes
// it and whichever releases it.  The lock's name is not ASCII, so that
// both sides must mean the same bytes by it.

#include <unistd.h>

#include <string>
#include <vector>

#include "contention.h"
#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

const char LOCK_NAME[] = "zähler.lock";

class cross_os : public testing::Test {
 protected:
  scratch_dir dir;
  run_options on_linux;
  run_options on_windows;

  void SetUp() override {
    if (!target_is_windows())
      GTEST_SKIP() << WINDOWS_ONLY;
    on_linux.native = true;
  }
};

TEST_F(cross_os, a_lock_taken_on_one_side_is_released_on_the_other) {
  struct handover {
    const char* title;
    bool taker_on_linux;
  };
  for (const handover& h : {handover{"Linux takes, Windows releases", true},
                            handover{"Windows takes, Linux releases", false}}) {
    SCOPED_TRACE(h.title);
    const run_options& taker = h.taker_on_linux ? on_linux : on_windows;
    const run_options& other = h.taker_on_linux ? on_windows : on_linux;
    EXPECT_EQ(run_lks(dir, {"-t", "5", "lock", LOCK_NAME}, taker).status, 0);
    std::string program =
        h.taker_on_linux ? native_lks_program() : lks_program_path();
    EXPECT_EQ(read_text(dir / LOCK_NAME), lock_text(program));
    EXPECT_EQ(run_lks(dir, {"-t", "-1", "lock", LOCK_NAME}, other).status, 10)
        << "the other side sees the lock held";
    EXPECT_EQ(run_lks(dir, {"-t", "5", "unlock", LOCK_NAME}, other).status, 0);
    EXPECT_FALSE(exists(dir / LOCK_NAME));
  }
}

// Each holder checks that it is alone (see locker_script); half of the
// lockers are lks.exe, half the Linux lks.
TEST_F(cross_os, linux_and_windows_peers_exclude_each_other) {
  const int EACH_SIDE = 6;
  const int ROUNDS = 10;
  write_text(dir / "counter", "0\n");
  run_options bounded;
  bounded.limit_seconds = 240;
  std::string script = locker_script(LOCK_NAME, 180, ROUNDS);
  std::string native_script = "LKS='" + native_lks_program() + "'\n" + script;
  std::vector<running_lks> lockers;
  for (int i = 0; i < EACH_SIDE; ++i) {
    lockers.push_back(start_shell(dir, script, bounded));
    lockers.push_back(start_shell(dir, native_script, bounded));
  }
  for (running_lks& locker : lockers)
    EXPECT_EQ(finish_lks(locker).status, 0);
  expect_exclusion(dir, LOCK_NAME, 2 * EACH_SIDE * ROUNDS);
}

// With -f, lks.exe and the Linux lks take turns: a waiter on either side
// gets in while two holders on the other take the lock again and again.
// It goes after each of them at most once, 2 s here; before -f a lks.exe
// waiter saw the lock free only in the Linux holders' few milliseconds
// between two holds and was still out after 6 s in half the rounds.
const int TURN_BOUND_SECONDS = 6;
TEST_F(cross_os, linux_and_windows_waiters_take_turns) {
  struct sides {
    const char* title;
    bool holders_on_linux;
  };
  for (const sides& s : {sides{"Linux holders, a Windows waiter", true},
                         sides{"Windows holders, a Linux waiter", false}}) {
    SCOPED_TRACE(s.title);
    expect_turns(dir,
                 {dir / LOCK_NAME, LOCK_NAME, s.holders_on_linux, LOCK_NAME,
                  !s.holders_on_linux},
                 2, 1.0, 3, TURN_BOUND_SECONDS);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{})
        << "nothing left, not a seat of the room nor a naming";
  }
}

// Readers of one lock on both sides at once: the first to join makes the
// lock, with the same text whichever side it is, the second joins beside
// it, a writer on either side finds the lock held, and the leaves, in the
// other order, leave nothing.
TEST_F(cross_os, linux_and_windows_readers_are_inside_together) {
  struct joining {
    const char* title;
    bool first_on_linux;
  };
  const std::string lock = LOCK_NAME;
  for (const joining& j : {joining{"Linux joins first", true},
                           joining{"Windows joins first", false}}) {
    SCOPED_TRACE(j.title);
    const run_options& first = j.first_on_linux ? on_linux : on_windows;
    const run_options& second = j.first_on_linux ? on_windows : on_linux;
    // This build's own lks ends its lines as Linux does.
    auto as_written = [](const run_options& side, const std::string& text) {
      return side.native ? text : lines(text);
    };
    run_result joined =
        run_lks(dir, {"-r", "2", "-t", "5", "lock", lock}, first);
    EXPECT_EQ(joined.status, 0);
    EXPECT_EQ(joined.out, as_written(first, progress_text("lock", lock) +
                                                "Locked " + lock + ".r.1.\n"));
    EXPECT_TRUE(is_shared_hold_text(read_text(dir / LOCK_NAME)));
    joined = run_lks(dir, {"-r", "2", "-t", "5", "lock", lock}, second);
    EXPECT_EQ(joined.status, 0);
    EXPECT_EQ(joined.out, as_written(second, progress_text("lock", lock) +
                                                 "Locked " + lock + ".r.2.\n"));
    EXPECT_EQ(entries(dir.path),
              (std::vector<std::string>{lock, lock + ".r.1", lock + ".r.2"}));
    for (const run_options* writer : {&on_linux, &on_windows})
      EXPECT_EQ(run_lks(dir, {"-n", "lock", lock}, *writer).status, 10)
          << "a writer got in beside the readers";
    run_result left =
        run_lks(dir, {"-r", "2", "-t", "5", "unlock", lock + ".r.1"}, second);
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(left.out,
              as_written(second, progress_text("unlock", lock + ".r.1") +
                                     "Unlocked.\n"));
    EXPECT_TRUE(is_shared_hold_text(read_text(dir / LOCK_NAME)))
        << "the lock went while a reader was in";
    left = run_lks(dir, {"-r", "2", "-t", "5", "unlock", lock + ".r.2"}, first);
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{})
        << "the last leave left something";
  }
}

// lks.exe's "T." is the file T that Linux's "T" names: a reader of each
// must find the other's slot, or the last to leave on one side deletes T
// with the other inside.  Once lks.exe's slot was "T..r.1", which Linux's
// reader never looked for.
TEST_F(cross_os, one_lock_spelt_two_ways_has_one_set_of_slots) {
  run_result windows_reader =
      run_lks(dir, {"-r", "4", "-t", "5", "lock", "T."}, on_windows);
  EXPECT_EQ(windows_reader.status, 0);
  EXPECT_EQ(windows_reader.out,
            lines(progress_text("lock", "T.") + "Locked T.r.1.\n"));
  run_result linux_reader =
      run_lks(dir, {"-r", "4", "-t", "5", "lock", "T"}, on_linux);
  EXPECT_EQ(linux_reader.status, 0);
  EXPECT_EQ(linux_reader.out, progress_text("lock", "T") + "Locked T.r.2.\n");
  EXPECT_EQ(entries(dir.path),
            (std::vector<std::string>{"T", "T.r.1", "T.r.2"}));
  // The Linux reader leaves by the name it printed.
  size_t at = linux_reader.out.find("Locked ");
  ASSERT_NE(at, std::string::npos);
  std::string held = linux_reader.out.substr(at + 7);
  held.resize(held.size() - 2);  // ".\n"
  EXPECT_EQ(
      run_lks(dir, {"-r", "4", "-t", "5", "unlock", held}, on_linux).status, 0);
  EXPECT_TRUE(exists(dir / "T")) << "left while lks.exe's reader was inside";
  for (const run_options* writer : {&on_linux, &on_windows})
    EXPECT_EQ(run_lks(dir, {"-n", "lock", "T"}, *writer).status, 10)
        << "a writer got in beside the reader";
  EXPECT_EQ(run_lks(dir, {"-r", "4", "-t", "5", "unlock", "T.r.1"}, on_windows)
                .status,
            0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// A writer on one side waits for a reader on the other and gets in once
// it has left, by the plain lock that knows nothing of readers.
TEST_F(cross_os, a_writer_waits_for_a_reader_on_the_other_side) {
  struct sides {
    const char* title;
    bool reader_on_windows;
  };
  const std::string lock = LOCK_NAME;
  for (const sides& s : {sides{"a Windows reader, a Linux writer", true},
                         sides{"a Linux reader, a Windows writer", false}}) {
    SCOPED_TRACE(s.title);
    const run_options& reading = s.reader_on_windows ? on_windows : on_linux;
    const run_options& writing = s.reader_on_windows ? on_linux : on_windows;
    EXPECT_EQ(
        run_lks(dir, {"-r", "4", "-t", "5", "lock", lock}, reading).status, 0);
    running_lks writer = start_lks(dir, {"-t", "30", "lock", lock}, writing);
    ASSERT_TRUE(wait_until_pausing(writer, 30));
    EXPECT_FALSE(has_ended(writer));
    double left = now_seconds();
    EXPECT_EQ(
        run_lks(dir, {"-r", "4", "-t", "5", "unlock", lock + ".r.1"}, reading)
            .status,
        0);
    run_result taken = finish_lks(writer);
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.out,
              writing.native
                  ? progress_text("lock", lock) + "Locked.\n"
                  : lines(progress_text("lock", lock) + "Locked.\n"));
    // Within a few polls of the leave: only a hang breaks this bound.
    EXPECT_LT(writer.started + taken.seconds - left, 20.0);
    EXPECT_EQ(read_text(dir / LOCK_NAME),
              lock_text(s.reader_on_windows ? native_lks_program()
                                            : lks_program_path()));
    EXPECT_EQ(run_lks(dir, {"-t", "5", "unlock", lock}, writing).status, 0);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

// Under a lease, a reader renews the lock as well as its slot, also where
// the other side made the lock: a writer under the same lease on the
// other side must not take it for dead while the reader is in.
TEST_F(cross_os, a_reader_under_a_lease_keeps_the_other_sides_lock_fresh) {
  struct sides {
    const char* title;
    bool renewer_on_windows;
  };
  const std::string lock = LOCK_NAME;
  for (const sides& s :
       {sides{"Linux makes the lock, Windows renews it", true},
        sides{"Windows makes the lock, Linux renews it", false}}) {
    SCOPED_TRACE(s.title);
    const run_options& renewing = s.renewer_on_windows ? on_windows : on_linux;
    const run_options& other = s.renewer_on_windows ? on_linux : on_windows;
    auto as_written = [](const run_options& side, const std::string& text) {
      return side.native ? text : lines(text);
    };
    EXPECT_EQ(run_lks(dir, {"-r", "2", "-t", "5", "lock", lock}, other).status,
              0);
    const std::string program =
        renewing.native ? native_lks_program() : lks_program_path();
    running_lks reader =
        start_lks(dir,
                  {"-s", "2", "-r", "2", "-t", "5", "lock", lock, "--", program,
                   "-t", "60", "waitfor", "go"},
                  renewing);
    ASSERT_TRUE(eventually([&] { return exists(dir / (lock + ".r.2")); }, 30));
    // Three times the lease: a lock that nobody renewed would be broken.
    run_result writer =
        run_lks(dir, {"-s", "2", "-t", "6", "lock", lock}, other);
    EXPECT_EQ(writer.status, 10);
    EXPECT_EQ(writer.out, as_written(other, progress_text("lock", lock)))
        << "the writer broke a lock that a reader renewed";
    EXPECT_TRUE(is_shared_hold_text(read_text(dir / LOCK_NAME)));
    write_text(dir / "go", "");
    run_result read = finish_lks(reader);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(
        read.out,
        as_written(renewing, progress_text("lock", lock) + "Locked " + lock +
                                 ".r.2.\n" + progress_text("waitfor", "go") +
                                 "Unlocked.\n"));
    EXPECT_EQ(read.err, "") << "the reader could not renew the lock";
    EXPECT_EQ(
        run_lks(dir, {"-r", "2", "-t", "5", "unlock", lock + ".r.1"}, other)
            .status,
        0);
    unlink((dir / "go").c_str());
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

}  // namespace
