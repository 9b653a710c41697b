// A command under the lock as lks.exe starts it: a batch file through
// cmd.exe with every argument as text, a bare name from PATH only, the
// arguments as received; and Ctrl+C during a wait.  The cases run lks.exe
// under Wine; other targets skip them.

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

// Each argument on a line of its own, as the script's %1 ... %6 hold it;
// echo. because Wine's echo takes no echo(.
const char RECORDER[] =
    "@echo off\r\n"
    "echo.%1>>args.txt\r\necho.%2>>args.txt\r\necho.%3>>args.txt\r\n"
    "echo.%4>>args.txt\r\necho.%5>>args.txt\r\necho.%6>>args.txt\r\n";

class windows_commands : public testing::Test {
 protected:
  scratch_dir dir;

  void SetUp() override {
    if (!target_is_windows())
      GTEST_SKIP() << WINDOWS_ONLY;
    write_text(dir / "x.bat", RECORDER);
    write_text(dir / "X.CMD", RECORDER);
  }

  run_result lock_running(const std::vector<std::string>& command) {
    std::vector<std::string> args = {"lock", "L", "--"};
    args.insert(args.end(), command.begin(), command.end());
    return run_lks(dir, args);
  }
};

const std::string HELD = "Attempting to lock L.\nLocked.\nUnlocked.\n";

// Every payload tries to make PWNED; cmd.exe must see each as the text of
// one argument: quoted, with a quote inside written twice.  What cmd.exe
// could expand (%NAME%) or what would end its line, lks refuses, and so a
// line longer than the 8191 characters that cmd.exe reads.
TEST_F(windows_commands, a_batch_file_gets_each_argument_as_text) {
  struct payload {
    const char* argument;
    const char* recorded;  // %N as the script sees it
  };
  const payload passed[] = {
      {"a\"&mkdir PWNED&rem \"", "\"a\"\"&mkdir PWNED&rem \"\"\""},
      {"a|mkdir PWNED", "\"a|mkdir PWNED\""},
      {"\"&mkdir PWNED", "\"\"\"&mkdir PWNED\""},
      {"^&mkdir PWNED", "\"^&mkdir PWNED\""},
      {"two words", "\"two words\""},
      {"plain-arg.1", "plain-arg.1"},
  };
  const std::string refused[] = {"%OS%",           "a%PATH:a=b%",
                                 "a\nmkdir PWNED", "a\rmkdir PWNED",
                                 "a\x7f",          std::string(8200, 'a')};
  const char* scripts[] = {".\\x.bat", ".\\X.CMD", ".\\x.bat.", ".\\x.bat "};
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    std::vector<std::string> command = {script};
    std::string expected;
    for (const payload& p : passed) {
      command.push_back(p.argument);
      expected += std::string(p.recorded) + "\r\n";
    }
    run_result r = lock_running(command);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines(HELD));
    EXPECT_EQ(read_text(dir / "args.txt"), expected);
    for (const std::string& argument : refused) {
      SCOPED_TRACE(testing::PrintToString(argument.substr(0, 16)));
      run_result no = lock_running({script, "plain", argument});
      EXPECT_EQ(no.status, 126) << "refused, as a command that cannot run";
      EXPECT_EQ(no.out, lines(HELD)) << "and the lock released";
    }
    EXPECT_EQ(entries(dir.path),
              (std::vector<std::string>{"X.CMD", "args.txt", "x.bat"}))
        << "nothing ran: no PWNED, and the refused ones never started";
    unlink((dir / "args.txt").c_str());
  }
}

// lks.exe itself is the child that shows what it received: waitfor names
// its argument in its message.
TEST_F(windows_commands, a_program_gets_its_arguments_intact) {
  const char* arguments[] = {
      "two words", "x\"y", "tail\\", "a\\\"b c", "x\xce\xb1\xe4\xb8\xad",
      " lead",     "%OS%"};
  for (const char* argument : arguments) {
    SCOPED_TRACE(testing::PrintToString(argument));
    run_result r =
        lock_running({lks_program_path(), "-t", "-1", "waitfor", argument});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, lines("Attempting to lock L.\nLocked.\n" +
                           progress_text("waitfor", argument) + "Unlocked.\n"));
  }
}

// A hostname.exe in the current directory is a copy of lks.exe, which
// without arguments prints its usage and ends with 255; Windows' own
// hostname prints the machine's name and ends with 0.
TEST_F(windows_commands, a_bare_name_is_never_run_from_the_current_directory) {
  write_text(dir / "hostname.exe", read_text(lks_program()));
  run_result system = lock_running({"hostname"});
  EXPECT_EQ(system.status, 0);
  EXPECT_EQ(system.out.find("requires at least two arguments"),
            std::string::npos)
      << system.out;
  run_result planted = lock_running({".\\hostname"});
  EXPECT_EQ(planted.status, 255);
  EXPECT_NE(planted.out.find("requires at least two arguments"),
            std::string::npos)
      << planted.out;
  EXPECT_EQ(lock_running({"x.bat"}).status, 127)
      << "a batch file by a bare name is looked for on PATH only";
  EXPECT_EQ(lock_running({"x"}).status, 127) << ".bat is never added to a name";
}

// Ctrl+C (Wine turns SIGINT into it) during a wait: the messages that
// standard output buffers for a file are written out before the end, with
// Ctrl+C's status, STATUS_CONTROL_C_EXIT, of which Wine keeps the low
// byte.  A -f waiter, whose pause watches the directory too, first gives
// up its seat in the waiting room.
TEST_F(windows_commands, ctrl_c_during_a_wait_writes_out_the_messages) {
  struct ctrl_c_row {
    std::vector<std::string> args;
    const char* word;
    const char* name;
  };
  const ctrl_c_row rows[] = {
      {{"waitfor", "go"}, "waitfor", "go"},
      {{"lock", "held"}, "lock", "held"},
      {{"-f", "waitfor", "go"}, "waitfor", "go"},
      {{"-f", "lock", "held"}, "lock", "held"},
  };
  write_text(dir / "held", "");
  for (const ctrl_c_row& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    running_lks waiter = start_lks(dir, row.args);
    ASSERT_TRUE(wait_until_pausing(waiter, 20));
    if (row.args[0] == "-f" && row.args[1] == "lock") {
      EXPECT_TRUE(exists(dir / "held.q.1")) << "seated";
    }
    kill(waiter.pid, SIGINT);
    run_result r = finish_lks(waiter);
    EXPECT_EQ(r.status, 0xC000013A & 0xFF);
    EXPECT_EQ(r.out, lines(progress_text(row.word, row.name)));
  }
  EXPECT_EQ(entries(dir.path),
            (std::vector<std::string>{"X.CMD", "held", "x.bat"}));
}

}  // namespace
