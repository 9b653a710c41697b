// lks lock NAME -- command: the command runs under the lock with lks's
// streams, its status is the run's, and the lock is released however the
// command ended.  The rows that need a POSIX shell or signals run against
// Linux only, those that need cmd against Windows only; the others use lks
// itself as the command, which shows what it received and which files it
// sees, on both.

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "contention.h"
#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

enum applies_to { BOTH, POSIX_ONLY, WINDOWS_ONLY };

bool applies(applies_to where) {
  return where == BOTH || (where == POSIX_ONLY) == target_is_posix();
}

const char* const PLAIN = "plain.txt";  // in every row's directory

struct command_row {
  const char* title;
  applies_to where;
  bool held;  // L exists before the run
  std::vector<std::string> args;
  int status;
  std::string out;                 // "\n" line ends
  std::vector<std::string> files;  // afterwards, besides PLAIN
  // Standard error, "\n" line ends: a command that cannot run names
  // itself and, on a POSIX system, the reason in these words (Windows
  // words its own).
  std::string err = {};
};

const std::string LOCKED = "Attempting to lock L.\nLocked.\n";
const std::string UNLOCKED = "Unlocked.\n";

const command_row ROWS[] = {
    {"the exit code is passed through",
     POSIX_ONLY,
     false,
     {"lock", "L", "--", "sh", "-c", "exit 3"},
     3,
     LOCKED + UNLOCKED,
     {}},
    {"the exit code is passed through",
     WINDOWS_ONLY,
     false,
     {"lock", "L", "--", "cmd", "/c", "exit 3"},
     3,
     LOCKED + UNLOCKED,
     {}},
    {"a status of 10 from the command looks like a timeout",
     BOTH,
     false,
     {"lock", "L", "--", "{lks}", "-t", "-1", "waitfor", "absent"},
     10,
     LOCKED + "Waiting until absent.\n" + UNLOCKED,
     {}},
    {"the lock file exists while the command runs",
     BOTH,
     false,
     {"lock", "L", "--", "{lks}", "-t", "-1", "waitfor", "L"},
     0,
     LOCKED + "Waiting until L.\n" + UNLOCKED,
     {}},
    {"the command gets SIGPIPE at its default: no complaint",
     POSIX_ONLY,
     false,
     {"lock", "L", "--", "sh", "-c", "yes | head -n 1"},
     0,
     LOCKED + "y\n" + UNLOCKED,
     {}},
    {"the arguments reach the command unchanged",
     BOTH,
     false,
     {"lock", "L",          "--",   "{lks}",           "wait", "two words",
      "WAIT", "say \"hi\"", "wait", "back\\slash\\",   "wait", "a\\\\\"b",
      "wait", "",           "wait", "Capital LETTERS", "wait", "tab\there",
      "wait", "end\\\\"},
     0,
     LOCKED +
         "Waiting for two words.\nWaiting for say \"hi\".\n"
         "Waiting for back\\slash\\.\nWaiting for a\\\\\"b.\nWaiting for .\n"
         "Waiting for Capital LETTERS.\nWaiting for tab\there.\n"
         "Waiting for end\\\\.\n" +
         UNLOCKED,
     {}},
    {"a command killed by SIGKILL gives 137, and the lock is released",
     POSIX_ONLY,
     false,
     {"lock", "L", "--", "sh", "-c", "kill -KILL $$"},
     137,
     LOCKED + UNLOCKED,
     {}},
    {"a command not found gives 127, and the lock is released",
     BOTH,
     false,
     {"lock", "L", "--", "no-such-command-for-lks"},
     127,
     LOCKED + UNLOCKED,
     {},
     "lks: cannot run no-such-command-for-lks: No such file or directory\n"},
    {"an empty command name is not found either: 127",
     BOTH,
     false,
     {"lock", "L", "--", "", "x"},
     127,
     LOCKED + UNLOCKED,
     {},
     "lks: cannot run : No such file or directory\n"},
    {"a file that is not executable gives 126, and the lock is released",
     POSIX_ONLY,
     false,
     {"lock", "L", "--", "./plain.txt"},
     126,
     LOCKED + UNLOCKED,
     {},
     "lks: cannot run ./plain.txt: Permission denied\n"},
    {"a file that is not a program gives 126, and the lock is released",
     WINDOWS_ONLY,
     false,
     {"lock", "L", "--", ".\\plain.txt"},
     126,
     LOCKED + UNLOCKED,
     {},
     "lks: cannot run .\\plain.txt: \n"},
    // Under a lease lks starts the command itself, bound to it: the same
    // search, the same statuses and words.
    {"under a lease too, the exit code is passed through",
     POSIX_ONLY,
     false,
     {"-s", "2", "lock", "L", "--", "sh", "-c", "exit 3"},
     3,
     LOCKED + UNLOCKED,
     {}},
    {"under a lease too, a command not found gives 127",
     BOTH,
     false,
     {"-s", "2", "lock", "L", "--", "no-such-command-for-lks"},
     127,
     LOCKED + UNLOCKED,
     {},
     "lks: cannot run no-such-command-for-lks: No such file or directory\n"},
    {"under a lease too, an empty command name is not found",
     BOTH,
     false,
     {"-s", "2", "lock", "L", "--", "", "x"},
     127,
     LOCKED + UNLOCKED,
     {},
     "lks: cannot run : No such file or directory\n"},
    {"under a lease too, a file that is not executable gives 126",
     POSIX_ONLY,
     false,
     {"-s", "2", "lock", "L", "--", "./plain.txt"},
     126,
     LOCKED + UNLOCKED,
     {},
     "lks: cannot run ./plain.txt: Permission denied\n"},
    {"under a lease too, the arguments reach the command unchanged",
     BOTH,
     false,
     {"-s", "2", "lock", "L", "--", "{lks}", "wait", "two words", "wait",
      "say \"hi\"", "wait", ""},
     0,
     LOCKED +
         "Waiting for two words.\nWaiting for say \"hi\".\nWaiting for .\n" +
         UNLOCKED,
     {}},
    {"a timeout gives 10 and the command never runs",
     BOTH,
     true,
     {"-t", "1", "lock", "L", "--", "{lks}", "lock", "ran"},
     10,
     "Attempting to lock L.\n",
     {"L"}},
    {"a lock the command released itself is not waited for",
     BOTH,
     false,
     {"lock", "L", "--", "{lks}", "unlock", "L"},
     0,
     LOCKED + "Attempting to unlock L.\nUnlocked.\n",
     {}},
    {"unlock runs the command once the file is deleted",
     BOTH,
     true,
     {"unlock", "L", "--", "{lks}", "-t", "-1", "wait", "L"},
     0,
     "Attempting to unlock L.\nUnlocked.\nWaiting for L.\n",
     {}},
    {"wait passes the command's status on",
     POSIX_ONLY,
     false,
     {"wait", "L", "--", "sh", "-c", "exit 4"},
     4,
     "Waiting for L.\n",
     {}},
    {"nothing after the two dashes is a command line that ends early",
     BOTH,
     false,
     {"lock", "L", "--"},
     255,
     "Attempting to lock L.\n",  // then the count message and the usage
     {},
     "lks: nothing after \"--\": a command is due there\n"},
};

TEST(command, runs_under_the_lock_and_releases_it) {
  for (const command_row& row : ROWS) {
    if (!applies(row.where))
      continue;
    SCOPED_TRACE(row.title);
    scratch_dir dir;
    write_text(dir / PLAIN, "not a program\n");
    if (row.held)
      write_text(dir / "L", "held by another\n");
    run_result r = run_lks(dir, with_self(row.args));
    std::string out = row.out;
    if (row.status == 255)
      out += too_few_text(lks_program_path());
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, lines(out));
    std::string err = row.status == 255 ? row.err + HINT_TEXT : row.err;
    if (target_is_posix() || row.status == 255) {
      EXPECT_EQ(r.err, lines(err));
    } else if (err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      // The name, then Windows's own words for the reason, on one line.
      std::string head = err.substr(0, err.find(": ", 16) + 2);
      EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
      EXPECT_EQ(count_of(r.err, lines("\n")), 1u) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - newline().size()), newline());
    }
    std::vector<std::string> files = row.files;
    files.insert(files.begin(), PLAIN);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(entries(dir.path), files);
  }
}

struct replacement_row {
  const char* title;
  bool by_lks;  // taken with `lks lock`, the same text as the holder's
};

// Without a lease too, the release deletes only the lock it made: after an
// unlock by hand, the name may hold someone else's lock.  A text of
// another's tells it at once; the same text in a file of another inode
// does too, and where the file system gave the new file the old one's
// inode number, its change time leaves the release in doubt.
TEST(command, a_lock_taken_after_an_unlock_by_hand_is_left) {
  const replacement_row rows[] = {
      {"a lock of another text", false},
      {"a lock taken with lks", true},
  };
  for (const replacement_row& row : rows) {
    SCOPED_TRACE(row.title);
    scratch_dir dir;
    running_lks holder = start_lks(dir, {"lock", "L", "--", lks_program_path(),
                                         "-t", "30", "waitfor", "go"});
    ASSERT_TRUE(eventually([&] { return exists(dir / "L"); }, 20));
    struct stat made;
    ASSERT_EQ(stat((dir / "L").c_str(), &made), 0);
    run_result unlocked = run_lks(dir, {"unlock", "L"});
    EXPECT_EQ(unlocked.out, lines("Attempting to unlock L.\n" + UNLOCKED));
    std::string text = "someone else's\n";
    if (row.by_lks) {
      EXPECT_EQ(run_lks(dir, {"lock", "L"}).out, lines(LOCKED));
      text = read_text(dir / "L");
    } else {
      write_text(dir / "L", text);
    }
    struct stat taken;
    ASSERT_EQ(stat((dir / "L").c_str(), &taken), 0);
    bool reused = taken.st_ino == made.st_ino;
    write_text(dir / "go", "");
    run_result r = finish_lks(holder);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines(LOCKED + "Waiting until go.\nNot unlocked: L " +
                           (row.by_lks && reused ? "may be" : "is") +
                           " another holder's lock now.\n"));
    EXPECT_EQ(read_text(dir / "L"), text);
  }
}

// Through a pipe lks's own messages wait in its buffer until it ends; the
// command's lines must still come between "Locked." and "Unlocked.".
TEST(command, output_keeps_its_order_on_a_pipe) {
  scratch_dir dir;
  running_lks shell = start_shell(dir, "$LKS lock L -- '" + lks_program_path() +
                                           "' wait absent | cat >out.txt");
  EXPECT_EQ(finish_lks(shell).status, 0);
  EXPECT_EQ(read_text(dir / "out.txt"),
            lines(LOCKED + "Waiting for absent.\n" + UNLOCKED));
}

TEST(command, waitfor_runs_the_command_after_the_file_appears) {
  scratch_dir dir;
  running_lks waiter = start_lks(
      dir,
      with_self({"-t", "60", "waitfor", "F", "--", "{lks}", "lock", "ran"}));
  EXPECT_TRUE(wait_until_pausing(waiter, 20)) << "it never waited";
  EXPECT_FALSE(exists(dir / "ran"));
  EXPECT_FALSE(has_ended(waiter));
  write_text(dir / "F", "");
  run_result r = finish_lks(waiter);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            lines("Waiting until F.\nAttempting to lock ran.\nLocked.\n"));
  EXPECT_TRUE(exists(dir / "ran"));
}

// Eight at once, each holding the lock for as long as a command takes:
// two in the section at a time would find the other's directory.
TEST(command, parallel_critical_sections_never_overlap) {
  scratch_dir dir;
  const int RUNS = 8;
  std::string section;
  if (target_is_posix()) {
    write_text(dir / "counter", "0\n");
    section =
        "sh -c 'mkdir holder 2>/dev/null || echo overlap >>errors; sleep 0.2;"
        " n=$(cat counter); echo $((n + 1)) >counter; rmdir holder'";
  } else {
    // cmd's own quoting: no quotes inside, so the path must have no blank.
    section =
        "cmd /c \"(if exist holder (echo overlap>>errors) else (mkdir "
        "holder)) & " +
        lks_program_path() +
        " -t -1 waitfor never >nul & echo x>>tally & rmdir holder & exit 0\"";
  }
  std::string script;
  for (int i = 0; i < RUNS; ++i)
    script += "$LKS -t 120 lock L -- " + section +
              " >/dev/null || echo \"lock ended with $?\" >>errors &\n";
  script += "wait\n";
  run_options bounded;
  bounded.limit_seconds = 150;
  running_lks shell = start_shell(dir, script, bounded);
  EXPECT_EQ(finish_lks(shell).status, 0);
  if (target_is_posix()) {
    expect_exclusion(dir, "L", RUNS);
  } else {
    std::string tally = read_text(dir / "tally");
    EXPECT_EQ(std::count(tally.begin(), tally.end(), 'x'), RUNS) << tally;
    EXPECT_EQ(read_text(dir / "errors"), "<missing>");
    EXPECT_FALSE(exists(dir / "L"));
  }
}

class command_signals : public testing::Test {
 protected:
  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "signals are POSIX cases";
  }
  scratch_dir dir;
};

// lks goes on waiting for the command, which decides for itself how to
// end (here: with 7), and then releases the lock; under a lease too, where
// the command has a group of its own.
TEST_F(command_signals, reach_the_command_and_the_lock_is_released) {
  const std::vector<std::string> leases[] = {{}, {"-s", "2"}};
  for (const std::vector<std::string>& lease : leases)
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(strsignal(signal_number));
      SCOPED_TRACE(lease.empty() ? "without a lease" : "under -s 2");
      unlink((dir / "ready").c_str());
      run_options bounded;
      bounded.limit_seconds = 30;
      std::vector<std::string> args = lease;
      for (const char* word :
           {"lock", "L", "--", "sh", "-c",
            "trap 'echo caught; exit 7' INT TERM HUP QUIT; touch ready;"
            " while :; do sleep 0.1; done"})
        args.push_back(word);
      running_lks holder = start_lks(dir, args, bounded);
      ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
      kill(holder.pid, signal_number);
      run_result r = finish_lks(holder);
      EXPECT_EQ(r.status, 7);
      EXPECT_EQ(r.out, LOCKED + "caught\n" + UNLOCKED);
      EXPECT_FALSE(exists(dir / "L"));
    }
}

// Every signal that ends a process by default and that someone else sends
// to end it, not only the four of a terminal: each reaches the command,
// which dies of it here, and lks still releases the lock.  The real-time
// signals too (SIGRTMIN + 1: the first that musl, which keeps one more for
// itself than glibc, leaves to programs), and those that a fault raises,
// which are no fault of lks's when kill(2) sends them.
TEST_F(command_signals, every_ending_signal_is_passed_on) {
  for (int signal_number :
       {SIGUSR1,      SIGUSR2,      SIGALRM,   SIGVTALRM, SIGPROF,
        SIGXCPU,      SIGXFSZ,      SIGSTKFLT, SIGIO,     SIGPWR,
        SIGRTMIN + 1, SIGRTMIN + 5, SIGRTMAX,  SIGILL,    SIGTRAP,
        SIGABRT,      SIGBUS,       SIGFPE,    SIGSEGV,   SIGSYS}) {
    SCOPED_TRACE(strsignal(signal_number));
    unlink((dir / "ready").c_str());
    run_options bounded;
    bounded.limit_seconds = 30;
    running_lks holder = start_lks(
        dir, {"lock", "L", "--", "sh", "-c", "touch ready; exec sleep 30"},
        bounded);
    ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
    kill(holder.pid, signal_number);
    run_result r = finish_lks(holder);
    EXPECT_EQ(r.status, 128 + signal_number);
    EXPECT_EQ(r.out, LOCKED + UNLOCKED);
    EXPECT_FALSE(exists(dir / "L"));
  }
}

// A script without "#!" is refused by the kernel; lks then runs it with
// /bin/sh, as execvp, env and every shell do, found by its path or on the
// PATH, with its arguments as arguments.
TEST_F(command_signals, a_script_without_an_interpreter_line_runs_with_sh) {
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "-dir").c_str(), 0755), 0);
  const std::string script = "echo \"ran with $# argument: $1\"; exit 3\n";
  for (const char* path :
       {"plain-script", "bin/on-the-path", "-dir/looks-like-options"}) {
    write_text(dir / path, script);
    ASSERT_EQ(chmod((dir / path).c_str(), 0755), 0);
  }
  run_options on_path;
  on_path.environment = {"PATH=" + dir / "bin" + ":/usr/bin:/bin"};
  struct script_row {
    std::vector<std::string> args;
    run_options options;
  };
  const script_row rows[] = {
      {{"lock", "L", "--", "./plain-script", "a; touch ran-by-sh"}, {}},
      {{"lock", "L", "--", "on-the-path", "a; touch ran-by-sh"}, on_path},
      // Given to sh as it stands, the path would be read as its options.
      {{"lock", "L", "--", "-dir/looks-like-options", "a; touch ran-by-sh"},
       {}},
      // Under a lease lks finds and runs it itself, the same way.
      {{"-s", "2", "lock", "L", "--", "on-the-path", "a; touch ran-by-sh"},
       on_path},
      {{"-s", "2", "lock", "L", "--", "-dir/looks-like-options",
        "a; touch ran-by-sh"},
       {}},
  };
  for (const script_row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    run_result r = run_lks(dir, row.args, row.options);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out,
              LOCKED + "ran with 1 argument: a; touch ran-by-sh\n" + UNLOCKED);
    EXPECT_FALSE(exists(dir / "ran-by-sh"));
    EXPECT_FALSE(exists(dir / "L"));
  }
}

// A parent may leave SIGCHLD ignored (some service managers do): the
// command would then be reaped unseen and its status lost, so lks takes
// the signal back to its default, and the command's status is still the
// run's, with a lease to renew or without.
TEST_F(command_signals, keep_the_status_where_the_caller_ignored_sigchld) {
  struct ignored_row {
    std::vector<std::string> args;
    int status;
  };
  const ignored_row rows[] = {
      {{"lock", "L", "--", "sh", "-c", "exit 3"}, 3},
      {{"lock", "L", "--", "sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"-s", "1", "lock", "L", "--", "sh", "-c", "sleep 0.3; exit 3"}, 3},
  };
  run_options ignoring;
  ignoring.prefix = {"env", "--ignore-signal=CHLD"};
  ignoring.limit_seconds = 20;
  for (const ignored_row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    run_result r = run_lks(dir, row.args, ignoring);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, LOCKED + UNLOCKED);
    EXPECT_FALSE(exists(dir / "L"));
  }
}

bool strace_works() {
  static const bool works =
      system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
  return works;
}

// A signal between the taking of the lock and the start of the command
// must not end lks and leave the lock behind: it is passed on to the
// command once that runs, and the lock is released.  strace holds the run
// in that span for two seconds, in the look-up of lks's own path for the
// lock text.
TEST_F(command_signals, one_before_the_command_starts_is_passed_on) {
  if (!strace_works())
    GTEST_SKIP() << "only strace can hold the run between lock and command";
  run_options held;
  held.prefix = {"strace",
                 "-f",
                 "-qq",
                 "-o",
                 "/dev/null",
                 "-e",
                 "trace=readlink",
                 "-e",
                 "inject=readlink:delay_exit=2000000"};
  held.limit_seconds = 30;
  // LeakSanitizer cannot work under a tracer and would fail the run.
  held.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  running_lks holder =
      start_lks(dir, {"lock", "L", "--", "sh", "-c", "exec sleep 20"}, held);
  ASSERT_TRUE(eventually([&] { return exists(dir / "L"); }, 20));
  // The traced lks, strace's one child by now.
  pid_t lks = 0;
  std::ifstream(std::string("/proc/") + std::to_string(holder.pid) + "/task/" +
                std::to_string(holder.pid) + "/children") >>
      lks;
  ASSERT_GT(lks, 0);
  kill(lks, SIGTERM);
  run_result r = finish_lks(holder);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.out, LOCKED + UNLOCKED);
  EXPECT_FALSE(exists(dir / "L"));
}

// Ctrl+C on a terminal goes to lks and the command alike: lks stays to
// release the lock, and the command hears the key once, from the terminal.
TEST_F(command_signals, ctrl_c_on_a_terminal_ends_the_command_not_lks) {
  run_options on_terminal;
  on_terminal.output = OUTPUT_TERMINAL;
  on_terminal.limit_seconds = 30;
  // A session of its own with the terminal as its controlling one, as a
  // shell's foreground job has.
  on_terminal.prefix = {"sh", "-c", "exec setsid -c \"$@\" <&1", "sh"};
  running_lks holder = start_lks(dir,
                                 {"lock", "L", "--", "sh", "-c",
                                  "trap 'echo caught; exit 7' INT; touch ready;"
                                  " while :; do sleep 0.1; done"},
                                 on_terminal);
  ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
  ASSERT_EQ(write(holder.out_fd, "\x03", 1), 1);
  run_result r = finish_lks(holder);
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("caught"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Unlocked."), std::string::npos) << r.out;
  EXPECT_FALSE(exists(dir / "L"));
}

// One Ctrl+C, one SIGINT: the terminal sends it to lks and the command
// alike, and lks must not send the command a second.  Where strace can,
// it holds back any kill that lks makes for half a second, so that such a
// second one comes after the command has taken the first, rather than
// merging with it while it is still pending.
TEST_F(command_signals, ctrl_c_on_a_terminal_reaches_the_command_once) {
  run_options on_terminal;
  on_terminal.output = OUTPUT_TERMINAL;
  on_terminal.limit_seconds = 30;
  if (strace_works()) {
    on_terminal.prefix = {
        "strace",     "-f",        "-qq",
        "-o",         "/dev/null", "-e",
        "trace=kill", "-e",        "inject=kill:delay_enter=500000"};
    on_terminal.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  // The terminal's foreground process group, as a shell's job is.
  for (const char* word : {"sh", "-c", "exec setsid -c \"$@\" <&1", "sh"})
    on_terminal.prefix.push_back(word);
  running_lks holder = start_lks(
      dir, {"lock", "L", "--", LKS_SIGINT_COUNTER, "1.5"}, on_terminal);
  ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
  ASSERT_EQ(write(holder.out_fd, "\x03", 1), 1);
  run_result r = finish_lks(holder);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_text(dir / "received"), "from the terminal\n");
  EXPECT_NE(r.out.find("Unlocked."), std::string::npos) << r.out;
  EXPECT_FALSE(exists(dir / "L"));
}

// Alive, not a zombie: where nothing reaps an orphan, a dead one stays
// listed.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  size_t end = line.rfind(") ");
  return end != std::string::npos && end + 2 < line.size() &&
         line[end + 2] != 'Z' && line[end + 2] != 'X';
}

// Stopped (by a signal), as /proc shows it.
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  size_t end = line.rfind(") ");
  return end != std::string::npos && end + 2 < line.size() &&
         line[end + 2] == 'T';
}

pid_t pid_in(const std::string& path) {
  pid_t pid = 0;
  std::ifstream(path) >> pid;
  return pid;
}

// The parent of a listed process (a zombie too), 0 once it is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return 0;
  size_t end = line.rfind(") ");
  if (end == std::string::npos)
    return 0;
  pid_t parent = 0;
  sscanf(line.c_str() + end + 2, "%*c %d", &parent);
  return parent;
}

// lks's child other than the command (its keeper under a lease), or 0.
pid_t other_child(pid_t parent, pid_t command) {
  DIR* listing = opendir("/proc");
  pid_t found = 0;
  while (dirent* entry = listing ? readdir(listing) : nullptr) {
    pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    if (pid > 0 && pid != command && parent_of(pid) == parent)
      found = pid;
  }
  if (listing)
    closedir(listing);
  return found;
}

// Under a lease the lock is broken once its holder is gone, so the command
// must not outlive lks: a kill -9 of lks ends the command and what it
// started, the grandchild that ignores SIGTERM too, before the lease can
// lapse, and the next holder never runs beside them.  Without a lease
// nobody breaks the lock, and the command runs on as ever.  A keeper killed
// before lks is one that lks takes note of, and the command still ends with
// lks.  The grandchild
// beats into a file; the next holder looks at the beats as it goes in and
// again a second later.  A keeper killed with lks (lks stopped, so that
// it cannot see the keeper's end before its own) leaves the kernel's end
// of the command itself, which here does the beating: SIGTERM, or SIGKILL
// where lks was started with SIGTERM ignored.  A kill by name, as
// killall -9 lks sends it, ends lks alone: the keeper has a name of its
// own, and ends the grandchild too.
TEST_F(command_signals, under_a_lease_the_command_never_outlives_lks) {
  enum keeper_fate {
    KEEPER_LIVES,
    KEEPER_FIRST,     // lks's other child killed before lks, which sees it
    KEEPER_WITH_LKS,  // killed while lks is stopped, then lks
    BY_NAME,          // every "lks" of lks's session killed, as killall -9
  };
  struct outlive_row {
    const char* title;
    std::vector<std::string> lease;
    const char* grandchild;
    bool runs_on;
    keeper_fate keeper;
    const char* before_lks;  // shell words run before lks's exec, if any
  };
  const outlive_row rows[] = {
      {"under -s 2", {"-s", "2"}, "", false, KEEPER_LIVES, nullptr},
      {"under -s 2, a grandchild that ignores SIGTERM",
       {"-s", "2"},
       "trap '' TERM;",
       false,
       KEEPER_LIVES,
       nullptr},
      {"under -s 2, the keeper killed first, then lks",
       {"-s", "2"},
       "",
       false,
       KEEPER_FIRST,
       nullptr},
      {"under -s 2, the keeper and lks killed together",
       {"-s", "2"},
       nullptr,
       false,
       KEEPER_WITH_LKS,
       nullptr},
      {"under -s 2, the keeper and lks killed together, SIGTERM ignored "
       "since before lks",
       {"-s", "2"},
       nullptr,
       false,
       KEEPER_WITH_LKS,
       "trap '' TERM;"},
      {"under -s 2, killed by name (killall -9 lks), which the keeper's "
       "own name escapes",
       {"-s", "2"},
       "",
       false,
       BY_NAME,
       nullptr},
      {"without -s", {}, "", true, KEEPER_LIVES, nullptr},
  };
  for (const outlive_row& row : rows) {
    SCOPED_TRACE(row.title);
    scratch_dir here;
    std::vector<std::string> args = row.lease;
    // No grandchild: the command beats itself.
    std::string script =
        row.grandchild ? std::string("(") + row.grandchild +
                             " while :; do echo x >>beats; sleep 0.1; done) &"
                             " echo $! >grandchild; echo $$ >child; wait"
                       : std::string(
                             "echo $$ >grandchild; echo $$ >child;"
                             " while :; do echo x >>beats; sleep 0.1; done");
    for (const std::string& word :
         {std::string("lock"), std::string("L"), std::string("--"),
          std::string("sh"), std::string("-c"), script})
      args.push_back(word);
    run_options started;
    if (row.before_lks)
      started.prefix = {"sh", "-c",
                        std::string(row.before_lks) + " exec \"$@\"", "sh"};
    // A session of its own, so that the kill by name reaches no lks of
    // another run on the machine.
    if (row.keeper == BY_NAME)
      started.prefix = {"setsid"};
    running_lks holder = start_lks(here, args, started);
    ASSERT_TRUE(eventually(
        [&] {
          return exists(here / "child") && exists(here / "beats") &&
                 pid_in(here / "grandchild") > 0;
        },
        20));
    pid_t child = pid_in(here / "child");
    pid_t grandchild = pid_in(here / "grandchild");
    if (row.keeper == KEEPER_FIRST) {
      pid_t keeper = other_child(holder.pid, child);
      ASSERT_GT(keeper, 0) << "no keeper beside the command";
      kill(keeper, SIGKILL);
      // Collected: lks has seen its end.
      EXPECT_TRUE(
          eventually([&] { return parent_of(keeper) != holder.pid; }, 20))
          << "lks did not notice its keeper's end";
    }
    if (row.keeper == KEEPER_WITH_LKS) {
      pid_t keeper = other_child(holder.pid, child);
      ASSERT_GT(keeper, 0) << "no keeper beside the command";
      kill(holder.pid, SIGSTOP);
      ASSERT_TRUE(eventually([&] { return stopped(holder.pid); }, 20));
      kill(keeper, SIGKILL);
      // Gone (a zombie of the stopped lks): it ends nothing more.
      ASSERT_TRUE(eventually([&] { return !alive(keeper); }, 20));
    }
    if (row.keeper == BY_NAME) {
      ASSERT_EQ(getsid(holder.pid), holder.pid) << "lks leads no session";
      std::string by_name =
          "timeout 20 pkill -KILL -x -s " + std::to_string(holder.pid) + " lks";
      EXPECT_EQ(system(by_name.c_str()), 0) << by_name;
    } else {
      kill(holder.pid, SIGKILL);
    }
    EXPECT_EQ(finish_lks(holder).status, 128 + SIGKILL);
    if (row.runs_on) {
      std::string before = read_text(here / "beats");
      EXPECT_TRUE(eventually(
          [&] { return read_text(here / "beats").size() > before.size() + 2; },
          20))
          << "the command was ended";
      EXPECT_TRUE(alive(child));
      EXPECT_EQ(read_text(here / "L").empty(), false);
      kill(grandchild, SIGKILL);
      kill(child, SIGKILL);
      continue;
    }
    // Within the lease: a breaker could go in no sooner.
    EXPECT_TRUE(
        eventually([&] { return !alive(child) && !alive(grandchild); }, 2))
        << "the command outlived lks";
    run_options bounded;
    bounded.limit_seconds = 40;
    run_result next = run_lks(
        here,
        {"-s", "2", "-t", "30", "lock", "L", "--", "sh", "-c",
         "wc -c <beats >at_entry; sleep 1; wc -c <beats >a_second_later"},
        bounded);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(read_text(here / "at_entry"), read_text(here / "a_second_later"))
        << "the next holder ran beside the command";
    kill(grandchild, SIGKILL);
    kill(child, SIGKILL);
  }
}

// A command with a group of its own on a terminal (under -s) still has
// the terminal: it reads it, Ctrl+C reaches it, and Ctrl+Z stops the job
// of the shell that runs lks, as it stops without -s, until fg goes on with
// it.  The shell is bash with job control, lks a job of its own in front.
TEST_F(command_signals, under_a_lease_the_command_keeps_the_terminal) {
  struct terminal_row {
    const char* title;
    const char* script;
    const char* keys;
    bool stops;  // the job stopped, and fg went on with it
    int status;
    const char* shown;
  };
  const terminal_row rows[] = {
      {"it reads the terminal", "touch ready; read line; echo \"read $line\"",
       "hello\n", false, 0, "read hello"},
      {"Ctrl+C reaches it",
       "trap 'echo caught; exit 7' INT; touch ready; while :; do sleep 0.1; "
       "done",
       "\x03", false, 7, "caught"},
      {"Ctrl+Z stops the job, and fg goes on with it",
       "touch ready; sleep 1; echo went on", "\x1a", true, 0, "went on"},
  };
  // bash takes its terminal from its standard error, lks's the file of
  // the run's.
  write_text(dir / "job.sh",
             "exec 3>&2 2>&1\nset -m\n\"$@\" 2>&3\ns=$?\n"
             "if [ $s = 148 ]; then : >stopped; fg >/dev/null; s=$?; fi\n"
             "exit $s\n");
  for (const terminal_row& row : rows) {
    SCOPED_TRACE(row.title);
    unlink((dir / "ready").c_str());
    unlink((dir / "stopped").c_str());
    run_options on_terminal;
    on_terminal.output = OUTPUT_TERMINAL;
    on_terminal.limit_seconds = 30;
    on_terminal.prefix = {"sh", "-c", "exec setsid -c bash job.sh \"$@\" <&1",
                          "sh"};
    running_lks holder =
        start_lks(dir,
                  {"-s", "2", "lock", "L", "--", "sh", "-c",
                   std::string("echo $PPID >lks-pid; ") + row.script},
                  on_terminal);
    ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
    ASSERT_EQ(write(holder.out_fd, row.keys, strlen(row.keys)),
              static_cast<ssize_t>(strlen(row.keys)));
    // A command that the terminal stopped would keep it open for ever:
    // ended with lks, whose kill ends it, so that the case ends.
    pid_t lks = pid_in(dir / "lks-pid");
    bool ended = eventually([&] { return !alive(lks); }, 20);
    EXPECT_TRUE(ended) << "the command never got the terminal back";
    if (!ended)
      kill(lks, SIGKILL);
    run_result r = finish_lks(holder);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(exists(dir / "stopped"), row.stops);
    EXPECT_NE(r.out.find(row.shown), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Unlocked."), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir / "L"));
  }
}

// A command that the signal ends gives 128 + N; one that lks's caller
// ignored on purpose (nohup) stays ignored for the command.
TEST_F(command_signals, keep_what_the_caller_ignored) {
  const std::vector<std::string> hang_up = {
      "lock", "L", "--", "sh", "-c", "kill -HUP $$; echo alive"};
  run_result plain = run_lks(dir, hang_up);
  EXPECT_EQ(plain.status, 128 + SIGHUP);
  EXPECT_EQ(plain.out, LOCKED + UNLOCKED);
  run_options under_nohup;
  under_nohup.prefix = {"nohup"};
  run_result ignored = run_lks(dir, hang_up, under_nohup);
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.out, LOCKED + "alive\n" + UNLOCKED);
  EXPECT_FALSE(exists(dir / "L"));
}

}  // namespace
