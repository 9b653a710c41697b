// What a wrong or a good command line prints, byte for byte, and how the
// run ends.

#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

struct message_case {
  std::vector<std::string> args;
  std::string out;  // "\n" line ends; made the target's own below
  int status;
};

TEST(messages, are_exact_and_go_to_stdout_only) {
  const std::string too_few = too_few_text(lks_program_path());
  const message_case cases[] = {
      {{}, too_few, 255},
      {{"wait"}, too_few, 255},
      {{"-?"}, too_few, 255},
      {{"-?", "A"}, USAGE_TEXT, 255},
      {{"-x", "wait", "A"}, WORD_ERROR_TEXT, 255},
      {{"wait", "A", "extra"}, "Waiting for A.\n" + WORD_ERROR_TEXT, 255},
      {{"-t5", "wait", "A"}, WORD_ERROR_TEXT, 255},
      {{"wait", "A", "lock"}, "Waiting for A.\n" + too_few, 255},
      {{"-t", "5"}, too_few, 255},
      {{"--help"}, USAGE_TEXT, 0},
      {{"--version"}, VERSION_TEXT, 0},
      {{"--VERSION", "lock", "A"}, VERSION_TEXT, 0},
      {{"wait", "A", "--help"}, "Waiting for A.\n" + WORD_ERROR_TEXT, 255},
      {{"WAIT", "Absent.Lck"}, "Waiting for Absent.Lck.\n", 0},
      {{"-T", "5", "wait", "Absent"}, "Waiting for Absent.\n", 0},
      {{"lock", "A", "unlock", "B", "-t", "-1", "wait", "Here"},
       "Attempting to lock A.\nAttempting to unlock B.\nWaiting for Here.\n",
       10},
  };
  scratch_dir dir;
  write_text(dir / "Here", "");
  for (const message_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    run_result r = run_lks(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_EQ(r.err, "");
  }
  // In either letter case: names on Windows ignore it.
  for (const char* name : {"A", "a", "B", "b"})
    EXPECT_FALSE(exists(dir / name)) << "the request's name is the last one";
}

}  // namespace
