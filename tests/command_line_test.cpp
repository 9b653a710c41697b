// Command lines in, request fields, printed text and status out.

#include "app/command_line.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"

namespace {

const char* const PROGRAM = "/opt/lks";

const std::string USAGE = USAGE_TEXT;
const std::string TOO_FEW = too_few_text(PROGRAM);
const std::string WORD_ERROR = WORD_ERROR_TEXT;

struct scan_result {
  int status;
  std::string out;
  lock_request request;
  std::vector<std::string> argv_after;
};

scan_result scan(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {PROGRAM};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : storage)
    argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  scan_result result;
  result.request = {nullptr, false, false, 0};
  testing::internal::CaptureStdout();
  result.status = scan_command_line(static_cast<int>(storage.size()),
                                    argv.data(), PROGRAM, &result.request);
  fflush(stdout);
  result.out = testing::internal::GetCapturedStdout();
  for (const char* argument : argv)
    if (argument)
      result.argv_after.push_back(argument);
  if (result.request.file_name)  // points into storage, gone after return
    result.argv_after.push_back(std::string("name=") +
                                result.request.file_name);
  return result;
}

struct accepted_case {
  std::vector<std::string> args;
  std::string out;
  const char* name;
  bool want_absent;
  bool take_action;
  int32_t timeout;
};

const accepted_case ACCEPTED[] = {
    {{"wait", "A"}, "Waiting for A.\n", "A", true, false, 0},
    {{"waitfor", "A"}, "Waiting until A.\n", "A", false, false, 0},
    {{"lock", "A"}, "Attempting to lock A.\n", "A", true, true, 0},
    {{"unlock", "A"}, "Attempting to unlock A.\n", "A", false, true, 0},
    {{"WAIT", "Job.Lck"}, "Waiting for Job.Lck.\n", "Job.Lck", true, false, 0},
    {{"-T", "5", "waitfor", "A"}, "Waiting until A.\n", "A", false, false, 5},
    {{"-timeout", "5", "waitfor", "A"},
     "Waiting until A.\n",
     "A",
     false,
     false,
     5},
    {{"-t", "10", "-t", "20", "lock", "A"},
     "Attempting to lock A.\n",
     "A",
     true,
     true,
     20},
    {{"-t", "abc", "wait", "A"}, "Waiting for A.\n", "A", true, false, 0},
    {{"wait", "A", "-t", "-5"}, "Waiting for A.\n", "A", true, false, -5},
    {{"lock", "A", "unlock", "B"},
     "Attempting to lock A.\nAttempting to unlock B.\n",
     "B",
     true,
     true,
     0},
    {{"unlock", "A", "wait", "B"},
     "Attempting to unlock A.\nWaiting for B.\n",
     "B",
     true,
     true,
     0},
    {{"wait", "-?"}, "Waiting for -?.\n", "-?", true, false, 0},
    {{"wait", " Q"}, "Waiting for  Q.\n", " Q", true, false, 0},
};

// The progress line is put together in a buffer of 256 bytes: names that
// fill it exactly, pass it by one, or far exceed it print the same bytes.
TEST(scan_command_line, prints_names_of_any_length_whole) {
  struct long_name_case {
    const char* word;
    std::string head;
    size_t length;
  };
  const long_name_case cases[] = {
      {"wait", "Waiting for ", 242},
      {"wait", "Waiting for ", 243},
      {"unlock", "Attempting to unlock ", 233},
      {"unlock", "Attempting to unlock ", 234},
      {"waitfor", "Waiting until ", 5000},
  };
  for (const long_name_case& c : cases) {
    std::string name(c.length, 'n');
    SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.length));
    scan_result r = scan({c.word, name});
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.out, c.head + name + ".\n");
  }
}

TEST(scan_command_line, accepts_requests) {
  for (const accepted_case& c : ACCEPTED) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.out, c.out);
    ASSERT_NE(r.request.file_name, nullptr);
    EXPECT_EQ(r.argv_after.back(), std::string("name=") + c.name);
    EXPECT_EQ(r.request.want_absent, c.want_absent);
    EXPECT_EQ(r.request.take_action, c.take_action);
    EXPECT_EQ(r.request.timeout_seconds, c.timeout);
  }
}

struct rejected_case {
  std::vector<std::string> args;
  std::string out;
};

const rejected_case REJECTED[] = {
    {{}, TOO_FEW},
    {{"wait"}, TOO_FEW},
    {{"-?"}, TOO_FEW},
    {{"-?", "A"}, USAGE},
    {{"-?x", "A"}, USAGE},
    {{"-x", "wait", "A"}, WORD_ERROR},
    {{"-", "wait", "A"}, WORD_ERROR},
    {{"waits", "A"}, WORD_ERROR},
    {{"-t5", "wait", "A"}, WORD_ERROR},
    {{"wait", "A", "extra"}, "Waiting for A.\n" + WORD_ERROR},
    {{"wait", "A", "-?"}, "Waiting for A.\n" + USAGE},
    // The command line ends where a name or a value is due, or holds no
    // command word at all.
    {{"wait", "A", "lock"}, "Waiting for A.\n" + TOO_FEW},
    {{"-t", "5", "wait", "A", "-t"}, "Waiting for A.\n" + TOO_FEW},
    {{"-t", "5"}, TOO_FEW},
    {{"-t", "5", "-t", "6"}, TOO_FEW},
};

TEST(scan_command_line, rejects_wrong_command_lines) {
  for (const rejected_case& c : REJECTED) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_BAD_USAGE);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(scan_command_line, lowers_only_the_arguments_read_as_words) {
  scan_result r = scan({"-T", "ABC", "LOCK", "Job.LCK", "WaitFor", "X"});
  std::vector<std::string> expected = {"/opt/lks", "-t",      "ABC", "lock",
                                       "Job.LCK",  "waitfor", "X",   "name=X"};
  EXPECT_EQ(r.argv_after, expected);
}

TEST(convert_timeout, reads_sign_digits_and_wraps_around) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"30", 30},
      {" +7s", 7},
      {"\t\n\v\f\r 12", 12},
      {"007", 7},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"- 5", 0},
      {"--5", 0},
      {"-5", -5},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"4294967301", 5},
      {"99999999999", 1215752191},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert_timeout(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
