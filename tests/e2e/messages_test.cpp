// What a wrong or a good command line prints, byte for byte, and how the
// run ends.

#include <iterator>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"
#include "wrong_command_lines.h"

namespace {

struct message_case {
  std::vector<std::string> args;
  std::string out;  // "\n" line ends; made the target's own below
  int status;
  std::string err = "";  // the same
};

// Command lines that the scan accepts, run to their end, and those that it
// answers itself.
const message_case RUNS[] = {
    {{"WAIT", "Absent.Lck"}, "Waiting for Absent.Lck.\n", 0},
    {{"-T", "5", "wait", "Absent"}, "Waiting for Absent.\n", 0},
    {{"lock", "A", "unlock", "B", "-t", "-1", "wait", "Here"},
     "Attempting to lock A.\nAttempting to unlock B.\nWaiting for Here.\n",
     10},
    {{"--help"}, HELP_TEXT, 0},
    {{"-h"}, HELP_TEXT, 0},
    {{"-v", "wait", "Absent"}, "Waiting for Absent.\n", 0},
    {{"--version"}, VERSION_TEXT, 0},
    {{"--VERSION", "lock", "A"}, VERSION_TEXT, 0},
};

TEST(messages, are_exact_and_go_to_stdout_only) {
  std::vector<message_case> cases(std::begin(RUNS), std::end(RUNS));
  for (const wrong_command_line& c : WRONG_COMMAND_LINES)
    cases.push_back({c.args, wrong_output(c, lks_program_path()), 255,
                     fault_output(c) + HINT_TEXT});
  scratch_dir dir;
  write_text(dir / "Here", "");
  for (const message_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = run_lks(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.out == HELP_TEXT) {
      // Its lines end as the target's do; the text is checked with "\n".
      std::string text = r.out;
      if (newline() != "\n")
        for (size_t at; (at = text.find(newline())) != std::string::npos;)
          text.replace(at, newline().size(), "\n");
      EXPECT_TRUE(is_help_text(text)) << r.out;
      EXPECT_EQ(lines(text), r.out);
    } else {
      EXPECT_EQ(r.out, lines(c.out));
    }
    EXPECT_EQ(r.err, lines(c.err));
  }
  // In either letter case: names on Windows ignore it.  A refused -s
  // touched no file either.
  for (const char* name : {"A", "a", "B", "b"})
    EXPECT_FALSE(exists(dir / name)) << "the request's name is the last one";
}

// A value of -t beyond 32 bits keeps its wrapped reading, its status and
// its time, and says what it was taken as.
const message_case VALUES[] = {
    {{"-t", "4294967297", "waitfor", "Absent"},
     "Waiting until Absent.\n",
     10,
     "lks: -t \"4294967297\" is out of range: taken as 1\n"},
};

TEST(messages, say_what_a_value_is_taken_as) {
  scratch_dir dir;
  for (const message_case& c : VALUES) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = run_lks(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_EQ(r.err, lines(c.err));
    EXPECT_GE(r.seconds, 1.0);
  }
}

}  // namespace
