// Waiting for a file to appear or vanish, against real files.

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"
#include "presence.h"

namespace {

class waiting : public testing::Test {
 protected:
  scratch_dir dir;
};

bool strace_works() {
  static const bool works =
      system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
  return works;
}

// When each probe of name began, from a trace of strace -ttt: its stat of
// the name (a following fstat names a descriptor, not the name).
std::vector<double> probe_times(const std::string& trace,
                                const std::string& name) {
  std::istringstream text(read_text(trace));
  std::vector<double> times;
  for (std::string line; std::getline(text, line);)
    if (line.find("stat") != std::string::npos &&
        line.find('"' + name + '"') != std::string::npos)
      times.push_back(std::stod(line));
  return times;
}

TEST_F(waiting, counts_only_regular_files_as_present) {
  write_text(dir / "file", "x");
  write_text(dir / ".job.lock", "");
  write_text(dir / "read-only", "");
  chmod((dir / "read-only").c_str(), 0444);
  mkdir((dir / "directory").c_str(), 0777);
  write_text(dir / "plain", "");
  const presence_case cases[] = {
      {"a regular file", "file", true},
      {"a name starting with a dot", ".job.lock", true},
      {"a read-only file", "read-only", true},
      {"a path in front", "directory/../file", true},
      {"a directory", "directory", false},
      {"nothing", "missing", false},
      {"a missing directory", "no-such-dir/file", false},
      {"below a regular file", "plain/file", false},
      {"an empty name", "", false},
      {"a name far too long", std::string(5000, 'n'), false},
  };
  for (const presence_case& c : cases)
    expect_presence(dir, c);
}

TEST_F(waiting, follows_symlinks_and_ignores_special_files) {
  if (!target_is_posix())
    GTEST_SKIP() << "symlinks and FIFOs are POSIX cases";
  write_text(dir / "target", "");
  symlink("target", (dir / "link").c_str());
  symlink("nowhere", (dir / "dangling").c_str());
  symlink("dir", (dir / "dir-link").c_str());
  mkdir((dir / "dir").c_str(), 0777);
  mkfifo((dir / "fifo").c_str(), 0666);
  const presence_case cases[] = {
      {"a link to a file", "link", true},
      {"a dangling link", "dangling", false},
      {"a link to a directory", "dir-link", false},
      {"a FIFO", "fifo", false},
      {"a character device", "/dev/null", false},
  };
  for (const presence_case& c : cases)
    expect_presence(dir, c);
}

TEST_F(waiting, matches_wildcards_in_the_last_component) {
  mkdir((dir / "d").c_str(), 0777);
  mkdir((dir / "d/sub.lck").c_str(), 0777);
  write_text(dir / "d/.hidden.lck", "");
  write_text(dir / "d/job.LCK", "");
  write_text(dir / "d/a[1]", "");
  mkdir((dir / "x*").c_str(), 0777);
  write_text(dir / "x*/inner", "");
  const presence_case cases[] = {
      {"star over a run", "d/*.LCK", true},
      {"star over nothing", "d/job*.LCK", true},
      {"question mark over one", "d/jo?.LCK", true},
      {"several stars", "d/*o*L*", true},
      {"brackets are literal", "d/a[1]", true},
      {"a bracket in a pattern is literal", "d/?[1]", true},
      {"a directory matches but never counts", "d/sub*", false},
      {"and a literal wildcard directory must exist", "?*/inner", false},
      {"a pattern below a missing directory", "none/*", false},
      {"only a directory matches here", "?", false},
  };
  for (const presence_case& c : cases)
    expect_presence(dir, c);
  if (!target_is_posix())
    return;  // Windows' own search has other rules: windows_test.cpp
  const presence_case posix_cases[] = {
      {"matching is case-sensitive", "d/*.lck", false},
      {"a wildcard does not match a leading dot", "d/*hidden.lck", false},
      {"question mark wants one character", "d/job.LCK?", false},
      {"wildcards before the last slash are literal", "x*/inner", true},
  };
  for (const presence_case& c : posix_cases)
    expect_presence(dir, c);
}

TEST_F(waiting, a_leading_dot_in_the_pattern_finds_dot_files) {
  write_text(dir / ".job.lock", "");
  expect_presence(dir, {"an explicit dot", ".*.lock", true});
}

// Another process changes the file while lks waits: the run ends soon
// after, having done its work on the file.
TEST_F(waiting, ends_when_another_process_changes_the_file) {
  struct change_case {
    const char* title;
    const char* before;  // the text of L before the run; nullptr: no L
    std::vector<std::string> args;
    void (*change)(const scratch_dir& dir);
    std::string out;
    std::string after;  // the text of L at the end
  };
  auto create = [](const scratch_dir& dir) { write_text(dir / "L", ""); };
  auto remove = [](const scratch_dir& dir) { unlink((dir / "L").c_str()); };
  auto unlock = [](const scratch_dir& dir) {
    EXPECT_EQ(run_lks(dir, {"unlock", "L"}).status, 0) << "no owner check";
  };
  const change_case cases[] = {
      {"waitfor, another creates the file",
       nullptr,
       {"-t", "30", "waitfor", "L"},
       create,
       "Waiting until L.\n",
       ""},
      {"wait, another deletes the file",
       "x",
       {"-t", "30", "wait", "L"},
       remove,
       "Waiting for L.\n",
       "<missing>"},
      {"lock, another unlocks the lock",
       "made by someone else\n",
       {"-t", "30", "lock", "L"},
       unlock,
       "Attempting to lock L.\nLocked.\n",
       lock_text(lks_program_path())},
      {"unlock, another creates the file",
       nullptr,
       {"-t", "30", "unlock", "L"},
       create,
       "Attempting to unlock L.\nUnlocked.\n",
       "<missing>"},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.title);
    unlink((dir / "L").c_str());
    if (c.before)
      write_text(dir / "L", c.before);
    running_lks waiter = start_lks(dir, c.args);
    EXPECT_TRUE(wait_until_pausing(waiter, 20)) << "it never waited";
    EXPECT_FALSE(has_ended(waiter));
    c.change(dir);
    double changed = now_seconds();
    run_result r = finish_lks(waiter);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_EQ(read_text(dir / "L"), c.after);
    EXPECT_LT(now_seconds() - changed, 5.0) << "one poll interval is enough";
  }
}

// The pace from below as well as from above: a waiter looks every 500 ms,
// so a handoff never waits longer than that, and a waiter gets every look
// it is owed.  strace stamps each look; every word waits the same way.
TEST_F(waiting, looks_every_half_second) {
  if (!target_is_posix())
    GTEST_SKIP() << "strace follows a Linux process";
  if (!strace_works())
    GTEST_SKIP() << "strace cannot trace here";
  write_text(dir / "held", "held by another\n");
  struct pace_case {
    const char* word;
    const char* name;
  };
  const pace_case cases[] = {
      {"waitfor", "never"},
      {"unlock", "never"},
      {"wait", "held"},
      {"lock", "held"},
  };
  scratch_dir traces;  // apart, so that dir holds only what the case made
  std::vector<running_lks> waiters;
  for (const pace_case& c : cases) {
    run_options traced;
    traced.prefix = {"strace", "-ttt", "-qq", "-o",          traces / c.word,
                     "-P",     c.name, "-e",  "trace=%%stat"};
    // LeakSanitizer cannot run under ptrace; leaks are the dev suite's.
    traced.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    waiters.push_back(start_lks(dir, {"-t", "3", c.word, c.name}, traced));
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    const pace_case& c = cases[i];
    SCOPED_TRACE(std::string(c.word) + " " + c.name);
    run_result r = finish_lks(waiters[i]);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, lines(progress_text(c.word, c.name)));
    std::vector<double> looks = probe_times(traces / c.word, c.name);
    // A 3 s timeout gives up after more than 3 s: seven looks at least.
    EXPECT_GE(looks.size(), 7u) << "too few looks for the time waited";
    for (size_t k = 1; k < looks.size(); ++k) {
      double gap = looks[k] - looks[k - 1];
      EXPECT_GE(gap, 0.4) << "look " << k << " came too soon";
      EXPECT_LE(gap, 0.7) << "look " << k << " came too late";
    }
  }
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"held"});
}

TEST_F(waiting, a_timeout_ends_with_10_after_it_has_passed) {
  run_result r = run_lks(dir, {"-t", "1", "waitfor", "never"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, lines("Waiting until never.\n"));
  EXPECT_GE(r.seconds, 1.0);
  EXPECT_LT(r.seconds, 10.0 + start_allowance());
}

TEST_F(waiting, a_negative_timeout_gives_up_after_one_probe) {
  run_result r = run_lks(dir, {"-t", "-5", "waitfor", "never"});
  EXPECT_EQ(r.status, 10);
  EXPECT_LT(r.seconds, immediate_bound());
}

// The deadline is the calendar's seconds plus the timeout, in 32 bits that
// wrap around, as the README and the man page say: past 2147483647 a value
// wraps to a negative one, and a negative one whose size is above the
// calendar's seconds puts the deadline decades ahead.
TEST_F(waiting, a_timeout_wraps_around_with_the_calendar) {
  run_result wrapped = run_lks(dir, {"-t", "3000000000", "waitfor", "never"});
  EXPECT_EQ(wrapped.status, 10);
  EXPECT_LT(wrapped.seconds, immediate_bound());

  std::vector<std::string> far = {"-t", "-2000000000", "waitfor", "go"};
  if (time(nullptr) >= 2000000000) {  // from May 2033 on
    EXPECT_EQ(run_lks(dir, far).status, 10) << "its size is below the clock";
    return;
  }
  running_lks waiter = start_lks(dir, far);
  EXPECT_TRUE(wait_until_pausing(waiter, 20)) << "it never waited";
  sleep_seconds(1.0);
  EXPECT_FALSE(has_ended(waiter)) << "the deadline is decades ahead";
  write_text(dir / "go", "");
  run_result r = finish_lks(waiter);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines("Waiting until go.\n"));
}

// Standard output is written line by line to a terminal, so a person sees
// what lks waits for while it waits; a file or a pipe gets each message
// when it is complete too (below).
TEST_F(waiting, shows_its_message_on_a_terminal_while_it_waits) {
  if (!target_is_posix())
    GTEST_SKIP() << "pseudo-terminals are a POSIX case";
  run_options on_terminal;
  on_terminal.output = OUTPUT_TERMINAL;
  running_lks waiter =
      start_lks(dir, {"-t", "30", "waitfor", "go"}, on_terminal);
  std::string seen = read_terminal_until(waiter, "\n", 20);
  EXPECT_NE(seen.find('\n'), std::string::npos) << "seen so far: " << seen;
  EXPECT_FALSE(has_ended(waiter));
  write_text(dir / "go", "");
  run_result r = finish_lks(waiter);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(seen + r.out, "Waiting until go.\r\n");  // the terminal's CR LF
}

// A CI log is a file: it shows the message while lks waits, not only
// once the wait is over, and a run killed meanwhile leaves it there.
TEST_F(waiting, writes_each_message_to_a_file_when_it_is_complete) {
  running_lks waiter = start_lks(dir, {"-t", "30", "waitfor", "go"});
  // Pausing, it has written its message and found no file.
  ASSERT_TRUE(wait_until_pausing(waiter, 20)) << "it never waited";
  EXPECT_FALSE(has_ended(waiter));
  struct stat status;
  ASSERT_EQ(fstat(waiter.out_fd, &status), 0);
  EXPECT_EQ(status.st_size,
            static_cast<off_t>(lines("Waiting until go.\n").size()))
      << "the message, whole, while it waits";
  write_text(dir / "go", "");
  run_result r = finish_lks(waiter);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines("Waiting until go.\n"));
}

}  // namespace
