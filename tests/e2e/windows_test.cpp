// What only the Windows build shows: Windows' own directory search (letter
// case, attributes, drives and backslashes), its lock file on disk and a
// console.  The cases run lks.exe under Wine; other targets skip them.

#include <ctype.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"
#include "presence.h"

namespace {

class windows : public testing::Test {
 protected:
  scratch_dir dir;

  void SetUp() override {
    if (!target_is_windows())
      GTEST_SKIP() << WINDOWS_ONLY;
  }

  // Sets attributes as a Windows user would, with the target's attrib.
  void attrib(const std::string& flag, const std::string& name) {
    write_text(dir / name, "");
    run_options command;
    command.invoked_as = "attrib";
    ASSERT_EQ(run_lks(dir, {flag, name}, command).status, 0);
  }

  // Wine keeps the hidden and system attributes in an extended attribute;
  // a file system without them loses both.
  bool attributes_kept(const std::string& name) {
    char value[64];
    return getxattr((dir / name).c_str(), "user.DOSATTRIB", value,
                    sizeof value) > 0;
  }

  // The name as Windows writes it, with Wine's drive for the Unix root.
  std::string windows_path(const std::string& name) {
    return wine_path(dir / name);
  }
};

TEST_F(windows, hidden_and_system_files_never_count) {
  attrib("+h", "hidden");
  attrib("+s", "system");
  for (int i = 0; i < 8; ++i)
    attrib("+h", "h" + std::to_string(i) + ".tmp");
  write_text(dir / "normal.tmp", "");
  if (!attributes_kept("hidden") || !attributes_kept("system"))
    GTEST_SKIP() << "the scratch file system keeps no extended attributes, "
                    "where Wine stores hidden and system";
  const presence_case cases[] = {
      {"a hidden file", "hidden", false},
      {"a system file", "system", false},
      {"only hidden files match", "h*", false},
      {"a normal file among hidden matches", "*.tmp", true},
  };
  for (const presence_case& c : cases)
    expect_presence(dir, c);
}

TEST_F(windows, the_search_is_windows_own) {
  attrib("+r", "read-only");
  mkdir((dir / "directory").c_str(), 0777);
  write_text(dir / "job.lck", "");
  mkdir((dir / "sub").c_str(), 0777);
  write_text(dir / "sub/Inner.Lck", "");
  write_text(dir / ".job.lock", "");
  const presence_case cases[] = {
      {"a read-only file", "read-only", true},
      {"a directory", "directory", false},
      {"a pattern ignores letter case", "*.LCK", true},
      {"a name ignores letter case", "JOB.LCK", true},
      {"a directory in front, with a backslash", "SUB\\inner.lck", true},
      {"a drive in front", windows_path("job.lck"), true},
      {"a wildcard matches a leading dot", "*.lock", true},
      {"a wildcard before the last separator is no pattern", "s*\\inner.lck",
       false},
  };
  for (const presence_case& c : cases)
    expect_presence(dir, c);
}

TEST_F(windows, the_lock_file_holds_one_line_and_answers_to_any_case) {
  run_result locked = run_lks(dir, {"lock", "job.lck"});
  EXPECT_EQ(locked.status, 0);
  EXPECT_EQ(locked.out, "Attempting to lock job.lck.\r\nLocked.\r\n");
  // Written as bytes, not through text mode: CR LF, never CR CR LF.
  std::string program = lks_program_path();
  std::string text = read_text(dir / "job.lck");
  EXPECT_EQ(text, lock_text(program));
  EXPECT_EQ(text.size(), program.size() + 28);
  struct stat status;
  ASSERT_EQ(stat((dir / "job.lck").c_str(), &status), 0);
  EXPECT_NE(status.st_mode & 0200, 0u) << "a lock file is not read-only";

  EXPECT_EQ(run_lks(dir, {"-t", "-1", "lock", "JOB.LCK"}).status, 10)
      << "the lock is seen whatever the letter case";
  run_result unlocked = run_lks(dir, {"unlock", "Job.Lck"});
  EXPECT_EQ(unlocked.status, 0);
  EXPECT_EQ(unlocked.out, "Attempting to unlock Job.Lck.\r\nUnlocked.\r\n");
  EXPECT_FALSE(exists(dir / "job.lck"));
}

// Windows refuses to delete a read-only file: a lasting failure, retried at
// the poll interval until the timeout, and the file stays.
TEST_F(windows, a_read_only_lock_is_never_deleted) {
  attrib("+r", "L");
  run_result r = run_lks(dir, {"-t", "2", "unlock", "L"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, "Attempting to unlock L.\r\n");
  EXPECT_GE(r.seconds, 2.0);
  EXPECT_LT(r.cpu_seconds, 0.5 + start_cpu_allowance())
      << "a spin shows as CPU";
  EXPECT_TRUE(exists(dir / "L"));
}

// Wine shows a Unix symbolic link as the file it leads to, and deleting
// the name would delete that file.  lks.exe asks Wine where its open of
// the name went: a link's target is never deleted, whether it lies beside
// the link, elsewhere under the same name, or differs only in case; a file
// reached through a linked folder is the name's own and goes.
TEST_F(windows, a_unix_link_under_wine_is_never_deleted_through) {
  ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (dir / "linked").c_str()), 0);
  struct link_case {
    const char* target;  // of the link L, from dir
    const char* holder;  // the file that must stay
  };
  const link_case cases[] = {
      {"victim.txt", "victim.txt"},
      {"other/L", "other/L"},
      {"l", "l"},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.target);
    write_text(dir / c.holder, "not a lock\n");
    ASSERT_EQ(symlink(c.target, (dir / "L").c_str()), 0);
    run_result r = run_lks(dir, {"-v", "-n", "unlock", "L"});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "Attempting to unlock L.\r\n");
    EXPECT_EQ(r.err,
              "lks: cannot delete L: a Unix symbolic link, which Wine would "
              "delete through to its target\r\n");
    EXPECT_TRUE(exists(dir / "L"));
    EXPECT_EQ(read_text(dir / c.holder), "not a lock\n");
    ASSERT_EQ(unlink((dir / "L").c_str()), 0);
  }
  write_text(dir / "real/F", "a lock\n");
  run_result through_folder = run_lks(dir, {"-n", "unlock", "linked\\F"});
  EXPECT_EQ(through_folder.status, 0);
  EXPECT_EQ(through_folder.out,
            "Attempting to unlock linked\\F.\r\nUnlocked.\r\n");
  EXPECT_FALSE(exists(dir / "real/F"));
}

// Under Wine a terminal stands in for the console (a character device);
// Wine's console adds escape sequences of its own around what lks writes.
TEST_F(windows, a_console_shows_the_message_while_lks_waits) {
  run_options on_console;
  on_console.output = OUTPUT_TERMINAL;
  running_lks waiter =
      start_lks(dir, {"-t", "30", "waitfor", "go"}, on_console);
  std::string seen = read_terminal_until(waiter, "Waiting until go.", 20);
  EXPECT_NE(seen.find("Waiting until go."), std::string::npos)
      << "seen so far: " << testing::PrintToString(seen);
  EXPECT_FALSE(has_ended(waiter));
  write_text(dir / "go", "");
  EXPECT_EQ(finish_lks(waiter).status, 0);
}

// What the console shows, without Wine's escape sequences (and the blanks
// that it writes as cursor moves).
std::string shown(const std::string& terminal) {
  std::string text;
  for (size_t i = 0; i < terminal.size(); ++i) {
    if (terminal[i] == '\x1b' && i + 1 < terminal.size() &&
        terminal[i + 1] == '[') {
      i += 2;
      while (i < terminal.size() && !isalpha(terminal[i]))
        ++i;
    } else if (terminal[i] != ' ') {
      text += terminal[i];
    }
  }
  return text;
}

// Written in the console's code page, xα中 would show as other characters
// (x╬▒Σ╕¡ in 437); WriteConsoleW shows it as typed.  (Wine's console cannot
// show characters beyond the 16-bit range, so no emoji here.)
TEST_F(windows, a_console_shows_every_character_as_typed) {
  run_options on_console;
  on_console.output = OUTPUT_TERMINAL;
  running_lks waiter =
      start_lks(dir, {"-t", "30", "waitfor", "xα中"}, on_console);
  std::string seen = read_terminal_until(waiter, "中", 20);
  EXPECT_NE(shown(seen).find("Waitinguntilxα中."), std::string::npos)
      << "seen so far: " << testing::PrintToString(seen);
  EXPECT_FALSE(has_ended(waiter));
  write_text(dir / "xα中", "");
  EXPECT_EQ(finish_lks(waiter).status, 0);
}

// A run that ends at once still shows all it wrote before it ends.
TEST_F(windows, a_console_gets_every_message_before_the_run_ends) {
  run_options on_console;
  on_console.output = OUTPUT_TERMINAL;
  run_result r = run_lks(dir, {"-?", "x"}, on_console);
  EXPECT_EQ(r.status, 255);
  std::string usage;
  for (char c : USAGE_TEXT)
    if (c != ' ' && c != '\n')
      usage += c;
  std::string text;
  for (char c : shown(r.out))
    if (c != '\r' && c != '\n')
      text += c;
  EXPECT_NE(text.find(usage), std::string::npos)
      << "shown: " << testing::PrintToString(r.out);
}

// A command started under the lock writes to the same console: lks's own
// lines, which reach the console through its relay, must be on the screen
// before the command's first line, not merely on their way.  So must
// "Unlocked." when unlock runs the command after the deletion.
TEST_F(windows, a_console_shows_the_lock_before_the_command_writes) {
  struct console_order_row {
    const char* word;
    bool held;              // L exists before the run
    const char* before[2];  // shown in this order before the command's line
  };
  const console_order_row rows[] = {
      {"lock", false, {"AttemptingtolockL.", "Locked."}},
      {"unlock", true, {"AttemptingtounlockL.", "Unlocked."}},
  };
  for (const console_order_row& row : rows) {
    SCOPED_TRACE(row.word);
    if (row.held)
      write_text(dir / "L", "");
    run_options on_console;
    on_console.output = OUTPUT_TERMINAL;
    run_result r =
        run_lks(dir, {row.word, "L", "--", lks_program_path(), "--version"},
                on_console);
    EXPECT_EQ(r.status, 0);
    std::string text = shown(r.out);
    size_t attempt = text.find(row.before[0]);
    size_t done = text.find(row.before[1]);
    size_t version = text.find("lks" LKS_EXPECTED_VERSION);
    EXPECT_NE(version, std::string::npos)
        << "shown: " << testing::PrintToString(r.out);
    EXPECT_LT(attempt, done);
    EXPECT_LT(done, version);
    if (!row.held) {
      size_t unlocked = text.find("Unlocked.");
      EXPECT_NE(unlocked, std::string::npos)
          << "shown: " << testing::PrintToString(r.out);
      EXPECT_LT(version, unlocked);
    }
    EXPECT_FALSE(exists(dir / "L"));
  }
}

// The processes whose working directory is path: under Wine a Windows
// process is a Linux one, in the Unix directory of its current one.
std::vector<pid_t> working_in(const std::string& path) {
  std::vector<pid_t> found;
  for (const std::string& entry : entries("/proc")) {
    if (entry.empty() || !isdigit(static_cast<unsigned char>(entry[0])))
      continue;
    char target[4096];
    ssize_t length = readlink(("/proc/" + entry + "/cwd").c_str(), target,
                              sizeof target - 1);
    if (length <= 0)
      continue;
    target[length] = '\0';
    std::string state;
    std::ifstream stat("/proc/" + entry + "/stat");
    std::getline(stat, state);
    size_t end = state.rfind(") ");
    bool zombie = end == std::string::npos || end + 2 >= state.size() ||
                  state[end + 2] == 'Z';
    if (path == target && !zombie)
      found.push_back(static_cast<pid_t>(atoi(entry.c_str())));
  }
  return found;
}

// The lease under Wine: lks.exe killed as a power cut would, while its
// command, lks.exe itself holding a lease of its own (its command's job
// inside the holder's), runs a grandchild that waits for a file and then
// marks its end.  The holder's job ends them with it, so they are gone
// before the lease can lapse, and the mark never comes.
TEST_F(windows,
       a_killed_holder_is_broken_after_the_lease_and_its_command_ended) {
  running_lks holder =
      start_lks(dir, {"-s", "2", "lock", "L", "--", lks_program_path(), "-s",
                      "60", "lock", "M", "--", lks_program_path(), "waitfor",
                      "go", "--", lks_program_path(), "lock", "ended"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "M"); }, 30));
  sleep_seconds(1);  // renewing by now; if not, the case is only weaker
  kill(holder.pid, SIGKILL);
  finish_lks(holder);
  EXPECT_TRUE(eventually([&] { return working_in(dir.path).empty(); }, 20))
      << "the command outlived its holder";
  run_result r = run_lks(dir, {"-s", "2", "-t", "30", "lock", "L"});
  write_text(dir / "go", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(progress_text("lock", "L") +
                         "Removed stale lock L.\nLocked.\n"));
  EXPECT_GE(r.seconds, 2.0);
  EXPECT_TRUE(working_in(dir.path).empty());
  EXPECT_FALSE(exists(dir / "ended"));
}

// The holder's line of lks.exe, and the break of its lock between two
// lks.exe on one machine: the holder killed, its command with it (its
// job, the command holding a lease of its own, as above), a -s 3600
// waiter gets in long before the lease, since Windows has no process of
// the holder's id and creation time any more.
TEST_F(windows, a_killed_holder_is_named_and_broken_long_before_the_lease) {
  running_lks holder =
      start_lks(dir, {"-s", "3600", "lock", "L", "--", lks_program_path(), "-s",
                      "60", "lock", "M", "--", lks_program_path(), "waitfor",
                      "go", "--", lks_program_path(), "lock", "ended"});
  std::string line;
  ASSERT_TRUE(eventually(
      [&] {
        std::string text = exists(dir / "L") ? read_text(dir / "L") : "";
        size_t at = text.find("\r\nHolder pid ");
        if (at != std::string::npos)
          line = text.substr(at + 2);
        return !line.empty() && line.find("\r\n") != std::string::npos;
      },
      30));
  std::string word;
  for (char c : lks_program_path())
    word += c == '\\' ? std::string("\\x5c") : std::string(1, c);
  EXPECT_TRUE(std::regex_match(
      line, std::regex("Holder pid [0-9]+ on [!-~]+ since "
                       "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z "
                       "running [!-~]+; start [1-9][0-9]* machine "
                       "[0-9a-f]{16}-[0-9a-f]{16}\r\n")))
      << line;
  EXPECT_NE(line.find(" running " + word + "; "), std::string::npos) << line;
  // Killed once its command runs in its job, as above.
  ASSERT_TRUE(eventually([&] { return exists(dir / "M"); }, 30));
  sleep_seconds(1);
  kill(holder.pid, SIGKILL);
  finish_lks(holder);
  EXPECT_TRUE(eventually([&] { return working_in(dir.path).empty(); }, 20))
      << "the command outlived its holder";
  run_result r = run_lks(dir, {"-s", "3600", "-t", "60", "lock", "L"});
  write_text(dir / "go", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(progress_text("lock", "L") +
                         "Removed stale lock L.\nLocked.\n"));
  EXPECT_LT(r.seconds, 60.0) << "the lease is an hour";
  EXPECT_FALSE(exists(dir / "ended"));
}

// The manifest that the build embeds: UTF-8 as the ANSI code page, and
// paths past MAX_PATH wherever Windows allows them.  Wine heeds neither, so
// this looks at the file.
TEST_F(windows, the_program_carries_its_manifest) {
  std::string program = read_text(lks_program());
  EXPECT_NE(program.find("UTF-8</activeCodePage>"), std::string::npos);
  EXPECT_NE(program.find("true</longPathAware>"), std::string::npos);
}

// A seated -f waiter watches the lock's directory for a change of the
// lock or the naming: it takes the lock when the Linux holder lets go,
// whether the directory is quiet or busy with other names (there it gives
// the watch up within a pause and polls), and without a spin either way.
TEST_F(windows, a_seated_waiter_gets_its_turn_in_a_quiet_or_busy_directory) {
  struct directory_row {
    const char* title;
    bool busy;
  };
  run_options on_linux;
  on_linux.native = true;
  for (const directory_row& row :
       {directory_row{"quiet", false}, directory_row{"busy", true}}) {
    SCOPED_TRACE(row.title);
    ASSERT_EQ(run_lks(dir, {"-f", "lock", "L"}, on_linux).status, 0);
    std::vector<running_lks> churn;
    if (row.busy)
      churn.push_back(start_shell(
          dir, "while [ ! -e stop ]; do touch other; rm -f other; done"));
    running_lks waiter = start_lks(dir, {"-f", "-t", "30", "lock", "L"});
    EXPECT_TRUE(eventually([&] { return exists(dir / "L.q.1"); }, 20));
    // Long enough that a watch kept in the busy directory, woken by every
    // other name, would show as CPU.
    sleep_seconds(6.0);
    EXPECT_EQ(run_lks(dir, {"-f", "unlock", "L"}, on_linux).status, 0);
    run_result r = finish_lks(waiter);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Attempting to lock L.\r\nLocked.\r\n");
    EXPECT_LT(r.cpu_seconds, 0.5 + start_cpu_allowance())
        << "a spin shows as CPU";
    write_text(dir / "stop", "");
    for (running_lks& c : churn)
      EXPECT_EQ(finish_lks(c).status, 0);
    EXPECT_EQ(read_text(dir / "L"), lock_text(lks_program_path()));
    EXPECT_EQ(run_lks(dir, {"-f", "unlock", "L"}).status, 0);
    unlink((dir / "stop").c_str());
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{})
        << "nothing left, not a seat of the room nor a naming";
  }
}

}  // namespace
