// Who holds a lock: the holder's line that a command's lock carries under
// -s, what -v says of it, and the break of a lock whose holder has ended
// on the waiter's own machine, which is certain or not made.  The rows
// that read /proc and kill processes run against Linux only; the others
// against lks.exe too (its break: windows_test.cpp).

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

const std::string TRYING = "Attempting to lock L.\n";
const std::string BROKEN = "Removed stale lock L.\n";
const std::string LOCKED = "Locked.\n";
const std::string UNLOCKED = "Unlocked.\n";
const char* const NATIVE_ONLY =
    "the holder's process is read through Linux's /proc";

// A process's start in clock ticks after the boot, as /proc shows it.
unsigned long long start_of(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos)
    return 0;
  const char* field = stat.c_str() + at + 2;
  for (int i = 3; i < 22 && field; ++i) {
    field = strchr(field, ' ');
    if (field)
      ++field;
  }
  return field ? strtoull(field, nullptr, 10) : 0;
}

// This boot and this pid namespace, as lks names its machine.
std::string own_machine() {
  std::string boot = read_text("/proc/sys/kernel/random/boot_id");
  boot = boot.substr(0, boot.find('\n'));
  struct stat space;
  if (stat("/proc/self/ns/pid", &space) != 0)
    return "";
  std::string machine = boot + ":" + std::to_string(space.st_ino);
  if (stat("/proc/self/ns/time", &space) == 0)
    machine += ":" + std::to_string(space.st_ino);
  return machine;
}

std::string host_name() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

// The holder's line of the lock at path, without its CR LF; "" if none.
std::string holder_line_of(const std::string& path) {
  std::string text = read_text(path);
  size_t at = text.find("\r\nHolder pid ");
  if (at == std::string::npos)
    return "";
  size_t end = text.find("\r\n", at + 2);
  return text.substr(at + 2, end == std::string::npos ? end : end - at - 2);
}

std::string holder_line(pid_t pid, const std::string& host,
                        const std::string& stamp, const std::string& word,
                        unsigned long long start, const std::string& machine) {
  return "Holder pid " + std::to_string(pid) + " on " + host + " since " +
         stamp + " running " + word + "; start " + std::to_string(start) +
         " machine " + machine;
}

// A lock as lks writes one for a command under a lease, with line as its
// holder's line.
void write_held_lock(const std::string& path, const std::string& line) {
  write_text(path, lks_program_path() +
                       " lockfile.  Do not remove.\r\nLease holder "
                       "0123456789abcdef0123456789abcdef\r\n" +
                       line + "\r\n");
}

// A process that lives until it is killed, and one that has ended: its id
// is free until the machine hands it out again.
pid_t start_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "120", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void stop_sleeper(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool cannot_read_proc() {
  return !target_is_posix() || own_machine().empty() || start_of(getpid()) == 0;
}

// kill -9 of a -s 3600 holder's lks: the waiter on its machine gets in
// long before the lease, and only once the holder's command, which
// ignores SIGTERM, has been ended by its keeper: nothing beats in the
// file while the waiter's command runs.
TEST(holder, a_killed_holder_is_broken_long_before_the_lease) {
  if (cannot_read_proc())
    GTEST_SKIP() << NATIVE_ONLY;
  scratch_dir dir;
  running_lks holder = start_lks(
      dir, {"-s", "3600", "lock", "L", "--", "sh", "-c",
            "trap '' TERM; while :; do echo beat >>beats; sleep 0.05; done"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "beats"); }, 20));
  EXPECT_NE(holder_line_of(dir / "L"), "");
  kill(holder.pid, SIGKILL);
  EXPECT_EQ(finish_lks(holder).status, 128 + SIGKILL);
  run_result r =
      run_lks(dir, {"-s", "3600", "-t", "30", "lock", "L", "--", "sh", "-c",
                    "a=$(wc -c <beats); sleep 0.5; b=$(wc -c <beats);"
                    " [ \"$a\" = \"$b\" ] && echo alone || echo beside"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, TRYING + BROKEN + LOCKED + "alone\n" + UNLOCKED);
  EXPECT_LT(r.seconds, 30.0) << "the lease is an hour";
  EXPECT_FALSE(exists(dir / "L"));
  EXPECT_FALSE(exists(dir / "L.break"));
}

// Forged holder's lines, each beside a real process or none: a waiter
// breaks the lock only where the holder has certainly ended on this
// machine, and leaves it, by the lease of an hour, everywhere else.
TEST(holder, only_a_holder_certainly_gone_from_this_machine_is_broken) {
  if (cannot_read_proc())
    GTEST_SKIP() << NATIVE_ONLY;
  pid_t living = start_sleeper();
  pid_t ended = start_sleeper();
  stop_sleeper(ended);
  ASSERT_TRUE(eventually([&] { return start_of(living) != 0; }, 10));
  unsigned long long start = start_of(living);
  std::string machine = own_machine();
  std::string other_boot = "00000000-0000-0000-0000-000000000000" +
                           machine.substr(machine.find(':'));
  std::string other_space = machine.substr(0, machine.find(':')) + ":1";
  struct forged_case {
    const char* title;
    pid_t pid;
    unsigned long long start;
    std::string machine;
    bool broken;
  };
  const forged_case cases[] = {
      {"a living holder", living, start, machine, false},
      {"its id, started at another moment: reused, the holder gone", living,
       start + 1, machine, true},
      {"an id that no process has", ended, start, machine, true},
      {"a living holder's id on another boot", living, start + 1, other_boot,
       false},
      {"a living holder's id in another pid namespace", living, start + 1,
       other_space, false},
      {"a machine that lks could not name", ended, 0, "-", false},
  };
  std::vector<scratch_dir> dirs(sizeof cases / sizeof cases[0]);
  std::vector<running_lks> waiters;
  for (size_t i = 0; i < dirs.size(); ++i) {
    const forged_case& c = cases[i];
    write_held_lock(dirs[i] / "L",
                    holder_line(c.pid, "build7", "2027-01-01T00:00:00Z",
                                "./deploy.sh", c.start, c.machine));
    waiters.push_back(
        start_lks(dirs[i], {"-s", "3600", "-t", "8", "lock", "L"}));
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    run_result r = finish_lks(waiters[i]);
    EXPECT_EQ(r.status, cases[i].broken ? 0 : 10);
    EXPECT_EQ(r.out, cases[i].broken ? TRYING + BROKEN + LOCKED : TRYING);
    if (!cases[i].broken) {
      EXPECT_GE(r.seconds, 8.0);
    }
    EXPECT_TRUE(exists(dirs[i] / "L"));
  }
  stop_sleeper(living);
}

// A holder in a pid namespace of its own names itself by that namespace's
// ids (it is pid 1 there, as init is here): the waiter outside cannot ask
// about it, and the lease alone decides.
TEST(holder, a_holder_in_another_pid_namespace_is_left_to_the_lease) {
  if (cannot_read_proc())
    GTEST_SKIP() << NATIVE_ONLY;
  scratch_dir dir;
  write_text(dir / "there", "");
  run_result probe = run_lks(
      dir, {"-n", "waitfor", "there"},
      {OUTPUT_FILE, "", {}, 20, {"unshare", "-p", "-f", "--mount-proc"}});
  if (probe.status != 0)
    GTEST_SKIP() << "this machine lets no process make a pid namespace "
                    "(unshare -p -f --mount-proc): "
                 << probe.err;
  running_lks holder = start_lks(
      dir, {"-s", "3600", "lock", "L", "--", "sh", "-c", "echo >up; sleep 60"},
      {OUTPUT_FILE, "", {}, 60, {"unshare", "-p", "-f", "--mount-proc"}});
  ASSERT_TRUE(eventually([&] { return exists(dir / "up"); }, 20));
  std::string line = holder_line_of(dir / "L");
  EXPECT_EQ(line.compare(0, 13, "Holder pid 1 "), 0) << line;
  EXPECT_EQ(line.find(own_machine()), std::string::npos) << line;
  // The namespace ends with its first process, lks (unshare's child), and
  // all in it.
  std::string task = "/proc/" + std::to_string(holder.pid) + "/task/" +
                     std::to_string(holder.pid) + "/children";
  pid_t first = atoi(read_text(task).c_str());
  ASSERT_GT(first, 0);
  kill(first, SIGKILL);
  finish_lks(holder);
  run_result r = run_lks(dir, {"-s", "3600", "-t", "6", "lock", "L"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, TRYING);
  EXPECT_GE(r.seconds, 6.0);
  EXPECT_TRUE(exists(dir / "L"));
}

// A waiter in a time namespace of its own (unshare -T, a restored
// checkpoint) reads every start time in /proc shifted by its offset, so a
// living holder would look like one whose id was handed out again: the
// namespace is part of the machine, and the lease alone decides.  The
// holder is stopped, so that it renews nothing.
TEST(holder, a_waiter_in_another_time_namespace_leaves_it_to_the_lease) {
  if (cannot_read_proc())
    GTEST_SKIP() << NATIVE_ONLY;
  const std::vector<std::string> SHIFTED = {"unshare", "-T", "--boottime",
                                            "100000", "-f"};
  scratch_dir dir;
  write_text(dir / "there", "");
  run_result probe = run_lks(dir, {"-n", "waitfor", "there"},
                             {OUTPUT_FILE, "", {}, 20, SHIFTED});
  if (probe.status != 0)
    GTEST_SKIP() << "this machine lets no process make a time namespace "
                    "(unshare -T): "
                 << probe.err;
  running_lks holder = start_lks(
      dir, {"-s", "60", "lock", "L", "--", "sh", "-c", "echo >up; sleep 12"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "up"); }, 20));
  kill(holder.pid, SIGSTOP);
  run_result r = run_lks(dir, {"-s", "60", "-t", "6", "lock", "L"},
                         {OUTPUT_FILE, "", {}, 30, SHIFTED});
  kill(holder.pid, SIGCONT);
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, TRYING);
  EXPECT_GE(r.seconds, 6.0);
  EXPECT_TRUE(exists(dir / "L"));
  finish_lks(holder);
}

// A plain lock under -s outlives its lks by design: its text names no
// process, and a waiter leaves it until the lease has run.
TEST(holder, a_plain_lock_under_a_lease_names_no_process_and_waits_for_it) {
  scratch_dir dir;
  EXPECT_EQ(run_lks(dir, {"-s", "3600", "lock", "L"}).status, 0);
  EXPECT_EQ(read_text(dir / "L").find("Holder"), std::string::npos);
  run_result r = run_lks(dir, {"-s", "3600", "-t", "5", "lock", "L"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, lines(TRYING));
  EXPECT_GE(r.seconds, 5.0);
  EXPECT_TRUE(exists(dir / "L"));
}

// "HH:MM:SS (N s)" of the calendar second at, in UTC, for N from low to
// high: the ages a run may count.
std::vector<std::string> since_texts(time_t at, int low, int high) {
  struct tm when;
  gmtime_r(&at, &when);
  char clock[16];
  strftime(clock, sizeof clock, "%H:%M:%S", &when);
  std::vector<std::string> texts;
  for (int age = low; age <= high; ++age)
    texts.push_back(std::string(clock) + " (" + std::to_string(age) + " s)");
  return texts;
}

time_t stamp_seconds(const std::string& stamp) {
  struct tm when = {};
  strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &when);
  return timegm(&when);
}

bool one_of(const std::string& text, const std::vector<std::string>& texts) {
  for (const std::string& candidate : texts)
    if (text == candidate)
      return true;
  return false;
}

// The holder's line and -v's words for it, byte for byte, for a plain
// word and for a program whose name would write a line of its own and
// move a terminal's cursor: what reaches the file and the screen is its
// escapes.
TEST(holder, the_line_and_v_say_who_holds_the_lock_and_since_when) {
  if (cannot_read_proc())
    GTEST_SKIP() << NATIVE_ONLY;
  struct word_case {
    std::string program;  // made in the scratch directory
    std::string written;  // as the line and -v show it
  };
  const word_case cases[] = {
      {"deploy.sh", "./deploy.sh"},
      {"x\x1b[2J\r\nHolder pid 1; start 1 machine y",
       "./x\\x1b[2J\\x0d\\x0aHolder\\x20pid\\x201\\x3b\\x20start\\x201\\x20"
       "machine\\x20y"},
  };
  for (const word_case& c : cases) {
    SCOPED_TRACE(c.written);
    scratch_dir dir;
    write_text(dir / c.program, "#!/bin/sh\necho >up\nexec sleep 60\n");
    chmod((dir / c.program).c_str(), 0755);
    running_lks holder =
        start_lks(dir, {"-s", "3600", "lock", "L", "--", "./" + c.program});
    ASSERT_TRUE(eventually([&] { return exists(dir / "up"); }, 20));
    std::string line = holder_line_of(dir / "L");
    std::string stamp = line.substr(line.find(" since ") + 7, 20);
    EXPECT_EQ(line, holder_line(holder.pid, host_name(), stamp, c.written,
                                start_of(holder.pid), own_machine()));
    run_result r = run_lks(dir, {"-v", "-t", "2", "lock", "L"},
                           {OUTPUT_FILE, "", {"TZ=UTC"}, 60, {}});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, TRYING);
    std::string head = "lks: L is held by pid " + std::to_string(holder.pid) +
                       " on " + host_name() + " since ";
    std::string tail = ", running " + c.written + "\n";
    ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
    ASSERT_GT(r.err.size(), head.size() + tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    std::string since =
        r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
    EXPECT_TRUE(one_of(since, since_texts(stamp_seconds(stamp), 0, 20)))
        << since;
    kill(holder.pid, SIGTERM);
    finish_lks(holder);
  }
}

// A lock with no holder's line: since when by the file's time, and that
// its text names nobody.
TEST(holder, v_says_when_a_lock_that_names_no_holder_was_last_changed) {
  scratch_dir dir;
  EXPECT_EQ(run_lks(dir, {"lock", "L"}).status, 0);
  struct utimbuf old;
  old.actime = old.modtime = time(nullptr) - 30;
  ASSERT_EQ(utime((dir / "L").c_str(), &old), 0);
  run_result r = run_lks(dir, {"-v", "-t", "2", "lock", "L"},
                         {OUTPUT_FILE, "", {"TZ=UTC"}, 60, {}});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, lines(TRYING));
  // lks.exe ends its lines on standard error as Windows does.
  std::string err = r.err;
  if (target_is_windows() && err.size() >= 2 &&
      err.compare(err.size() - 2, 2, "\r\n") == 0)
    err.erase(err.size() - 2, 1);
  bool matched = false;
  for (const std::string& since : since_texts(old.modtime, 30, 50))
    matched |=
        err == "lks: L is held since " + since + "; its text names no holder\n";
  EXPECT_TRUE(matched) << r.err;
}

}  // namespace
