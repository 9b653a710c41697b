// Taking and releasing the lock through real files.

#include <libgen.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "contention.h"
#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

// Runs lks in processes of its own against real files in a scratch directory and checks exit
// status, output and what is left on disk. Most cases use run_lks, which returns once the process
// has ended, so a lock file seen afterwards has outlived the run that made it. The contention case
// starts all its shells before waiting for the first. Each test gets a fresh fixture, so none
// meets another's files.
class locking : public testing::Test {
 protected:
  scratch_dir dir;
};

TEST_F(locking, lock_writes_the_program_path_however_it_was_started) {
  std::string program = lks_program_path();
  char file[PATH_MAX];
  ASSERT_TRUE(realpath(lks_program().c_str(), file));
  run_options relative;
  // From the scratch directory up to the root, then down to the file.
  std::string up;
  // One ".." for each slash: /tmp/x has two and gives "../..", and file, being absolute, brings
  // the slash that follows. This reaches the root only because dir.path is absolute and holds no
  // symlink.
  for (char c : dir.path)
    if (c == '/')
      up += up.empty() ? ".." : "/..";
  relative.invoked_as = up + file;
  std::vector<std::pair<const char*, run_options>> ways = {
      {"by full path", {}}, {"by a relative path", relative}};
  if (target_is_posix()) {
    run_options through_link, through_path;
    symlink(program.c_str(), (dir / "lks-link").c_str());
    through_link.invoked_as = "./lks-link";
    // Put first in PATH, so that no installed lks is found before the one under test.
    std::string directory = program.substr(0, program.rfind('/'));
    through_path.invoked_as = "lks";
    through_path.environment = {"PATH=" + directory + ":/usr/bin:/bin"};
    ways.push_back({"through a symlink", through_link});
    ways.push_back({"through PATH", through_path});
  }
  for (const auto& [how, options] : ways) {
    SCOPED_TRACE(how);
    run_result locked = run_lks(dir, {"lock", "job.lck"}, options);
    EXPECT_EQ(locked.status, 0);
    EXPECT_EQ(locked.out, lines("Attempting to lock job.lck.\nLocked.\n"));
    EXPECT_EQ(read_text(dir / "job.lck"), lock_text(program));
    // The file must be gone before the next way starts, or its lock would find job.lck held.
    run_result unlocked = run_lks(dir, {"unlock", "job.lck"});
    EXPECT_EQ(unlocked.status, 0);
    EXPECT_EQ(unlocked.out,
              lines("Attempting to unlock job.lck.\nUnlocked.\n"));
    EXPECT_FALSE(exists(dir / "job.lck"));
  }
}

// Taken over once released: waiting.ends_when_another_process_changes_the_file.
TEST_F(locking, a_held_lock_is_left_alone_until_the_timeout) {
  write_text(dir / "L", "made by someone else\n");
  run_result busy = run_lks(dir, {"-t", "1", "lock", "L"});
  EXPECT_EQ(busy.status, 10);
  EXPECT_EQ(busy.out, lines("Attempting to lock L.\n"));
  EXPECT_GE(busy.seconds, 1.0);
  EXPECT_EQ(read_text(dir / "L"), "made by someone else\n");
}

TEST_F(locking, leading_blanks_name_the_same_file_throughout) {
  run_result locked = run_lks(dir, {"lock", "  X"});
  EXPECT_EQ(locked.status, 0);
  // Three blanks: the message's own and the two of the argument, though the file is plain X.
  EXPECT_EQ(locked.out, lines("Attempting to lock   X.\nLocked.\n"));
  EXPECT_TRUE(exists(dir / "X"));
  EXPECT_EQ(run_lks(dir, {"-t", "-1", "lock", "  X"}).status, 10)
      << "the lock is seen by the next run on the same name";
  run_result unlocked = run_lks(dir, {"unlock", " X"});
  EXPECT_EQ(unlocked.status, 0);
  EXPECT_FALSE(exists(dir / "X"));
}

// Many processes fight over one lock; any overlap or lost update shows.
TEST_F(locking, admits_one_holder_at_a_time) {
  const int WORKERS = 24;
  const int ROUNDS = 4;
  write_text(dir / "counter", "0\n");
  run_options bounded;
  bounded.limit_seconds = 150;
  std::vector<running_lks> workers;
  for (int w = 0; w < WORKERS; ++w)
    workers.push_back(
        start_shell(dir, locker_script("counter.lock", 90, ROUNDS), bounded));
  // All shells must end before the total is checked: 24 workers of 4 rounds make 96.
  for (running_lks& worker : workers)
    EXPECT_EQ(finish_lks(worker).status, 0);
  expect_exclusion(dir, "counter.lock", WORKERS * ROUNDS);
}

}  // namespace
