// Many processes on one name: one holder at a time, every waiter ends, and
// a long wait holds nothing open between its probes.

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contention.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

class load : public testing::Test {
 protected:
  scratch_dir dir;
};

// Watchers only look: each wait or waitfor ends with 0 or, when the name
// did not change in time, 10; anything else is an error.
const char WATCHER_SCRIPT[] =
    "while [ ! -e done ]; do\n"
    "  for word in waitfor wait; do\n"
    "    $LKS -t 1 $word N >/dev/null\n"
    "    s=$?\n"
    "    [ $s -eq 0 ] || [ $s -eq 10 ] || echo \"$word ended with $s\" "
    ">>errors\n"
    "  done\n"
    "done\n";

// Lockers take turns while watchers only look: one holder at a time, every
// hold counted, and the watchers disturb neither.
TEST_F(load, contenders_take_turns_while_others_watch) {
  if (start_allowance() > 0)
    GTEST_SKIP() << "too many emulated starts for a bounded run; "
                    "locking.admits_one_holder_at_a_time covers that build";
  struct load_case {
    const char* title;
    int lockers;
    int rounds;
    int watchers;
  };
  const load_case cases[] = {
      {"sixty-four contenders", 64, 3, 0},
      {"sixteen contenders and eight watchers", 16, 4, 8},
  };
  for (const load_case& c : cases) {
    SCOPED_TRACE(c.title);
    scratch_dir dir;
    write_text(dir / "counter", "0\n");
    run_options bounded;
    bounded.limit_seconds = 240;
    std::vector<running_lks> lockers, watchers;
    for (int w = 0; w < c.watchers; ++w)
      watchers.push_back(start_shell(dir, WATCHER_SCRIPT, bounded));
    // Spread over one poll interval: started in step, they would probe in
    // step and pass the lock on about once per interval.
    for (int l = 0; l < c.lockers; ++l) {
      lockers.push_back(
          start_shell(dir, locker_script("N", 120, c.rounds), bounded));
      sleep_seconds(0.5 / c.lockers);
    }
    for (running_lks& locker : lockers)
      EXPECT_EQ(finish_lks(locker).status, 0);
    write_text(dir / "done", "");
    for (running_lks& watcher : watchers)
      EXPECT_EQ(finish_lks(watcher).status, 0);
    expect_exclusion(dir, "N", c.lockers * c.rounds);
  }
}

bool is_running(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  size_t end_of_name = stat.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < stat.size() &&
         stat[end_of_name + 2] != 'Z';
}

bool runs_lks(pid_t pid) {
  char target[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 && std::string(target, length) == lks_program_path();
}

TEST_F(load, five_hundred_waiters_all_end_when_the_file_appears) {
  if (!target_is_posix() || start_allowance() > 0)
    GTEST_SKIP() << "counts native processes through /proc";
  const int WAITERS = 500;
  const std::string script =
      "i=0\n"
      "while [ $i -lt " +
      std::to_string(WAITERS) +
      " ]; do\n"
      "  $LKS -t 120 waitfor go >/dev/null &\n"
      "  echo $! >>pids\n"
      "  i=$((i + 1))\n"
      "done\n"
      "failed=0\n"
      "for p in $(cat pids); do wait $p || failed=$((failed + 1)); done\n"
      "echo $failed >failed\n";
  run_options bounded;
  bounded.limit_seconds = 200;
  running_lks shell = start_shell(dir, script, bounded);
  std::vector<pid_t> pids;
  bool all_started = eventually(
      [&] {
        std::istringstream listed(read_text(dir / "pids"));
        pids.clear();
        for (pid_t pid; listed >> pid;)
          pids.push_back(pid);
        return static_cast<int>(pids.size()) == WAITERS;
      },
      120);
  ASSERT_TRUE(all_started) << pids.size() << " started";
  bool all_exec = eventually(
      [&] {
        for (pid_t pid : pids)
          if (!runs_lks(pid))
            return false;
        return true;
      },
      60);
  EXPECT_TRUE(all_exec);
  sleep_seconds(0.7);  // at least one probe each, most likely
  int early = 0;
  for (pid_t pid : pids)
    early += !is_running(pid);
  EXPECT_EQ(early, 0) << "ended before the file was there";

  write_text(dir / "go", "");
  double appeared = now_seconds();
  run_result r = finish_lks(shell);
  EXPECT_EQ(r.status, 0);
  EXPECT_LT(now_seconds() - appeared, 60.0) << "only a hang takes this long";
  EXPECT_EQ(read_text(dir / "failed"), "0\n");
  int left = 0;
  for (pid_t pid : pids)
    if (kill(pid, 0) == 0 && runs_lks(pid)) {
      ++left;
      kill(pid, SIGKILL);
    }
  EXPECT_EQ(left, 0) << "still running after the shell ended";
}

std::set<std::string> open_descriptors(pid_t pid) {
  std::set<std::string> found;
  std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : entries(directory)) {
    char target[4096];
    ssize_t length =
        readlink((directory + "/" + fd).c_str(), target, sizeof target - 1);
    found.insert(fd + " " + std::string(target, length > 0 ? length : 0));
  }
  return found;
}

// Each probe of a pattern reads the whole directory and looks at every
// entry that matches; whatever it opens must be closed again before the
// pause, probe after probe.
TEST_F(load, a_long_pattern_wait_keeps_no_descriptor_open) {
  if (!target_is_posix() || start_allowance() > 0)
    GTEST_SKIP() << "reads a native process's /proc/PID/fd";
  mkdir((dir / "big").c_str(), 0777);
  for (int i = 0; i < 2000; ++i)
    write_text(dir / ("big/f" + std::to_string(i)), "");
  for (int i = 0; i < 200; ++i) {  // matches, but never a regular file
    mkdir((dir / ("big/d" + std::to_string(i) + ".never")).c_str(), 0777);
    symlink("nowhere",
            (dir / ("big/l" + std::to_string(i) + ".never")).c_str());
  }
  running_lks waiter = start_lks(dir, {"-t", "60", "waitfor", "big/*.never"});
  ASSERT_TRUE(eventually([&] { return runs_lks(waiter.pid); }, 30));
  sleep_seconds(0.3);
  // Sampled between and during probes: at rest the set is the same from
  // first to last, and a probe adds at most its one directory.
  std::vector<std::set<std::string>> samples;
  double until = now_seconds() + 4.0;
  while (now_seconds() < until && !has_ended(waiter)) {
    samples.push_back(open_descriptors(waiter.pid));
    usleep(5000);
  }
  ASSERT_FALSE(has_ended(waiter)) << "the pattern matched nothing regular";
  ASSERT_GT(samples.size(), 100u);
  auto smallest = [&](size_t from, size_t to) {
    std::set<std::string> rest = samples[from];
    for (size_t i = from; i < to; ++i)
      if (samples[i].size() < rest.size())
        rest = samples[i];
    return rest;
  };
  size_t tenth = samples.size() / 10;
  std::set<std::string> early = smallest(0, tenth);
  std::set<std::string> late = smallest(samples.size() - tenth, samples.size());
  EXPECT_EQ(early, late);
  EXPECT_EQ(early.size(), 3u) << "only the three standard streams at rest: "
                              << testing::PrintToString(early);
  for (const std::set<std::string>& sample : samples)
    EXPECT_LE(sample.size(), early.size() + 1);

  write_text(dir / "big/found.never", "");
  run_result r = finish_lks(waiter);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
