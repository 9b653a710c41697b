// Command lines in, request fields, printed text and status out.

#include "app/command_line.h"

#include <stdio.h>

#include <iterator>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "wrong_command_lines.h"

namespace {

const char* const PROGRAM = "/opt/lks";

const std::string USAGE = USAGE_TEXT;
const std::string TOO_FEW = too_few_text(PROGRAM);
const std::string WORD_ERROR = WORD_ERROR_TEXT;
const std::string VERSION = VERSION_TEXT;

struct scan_result {
  int status;
  std::string out;
  std::string err;
  lock_request request;
  std::vector<std::string> argv_after;
  bool has_command = false;
  std::vector<std::string> command;  // up to the null entry
};

scan_result scan(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {PROGRAM};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& argument : storage)
    argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  scan_result result;
  result.request = {nullptr, false, false, 0, nullptr};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.status = scan_command_line(static_cast<int>(storage.size()),
                                    argv.data(), PROGRAM, &result.request);
  fflush(stdout);
  result.err = testing::internal::GetCapturedStderr();
  result.out = testing::internal::GetCapturedStdout();
  for (const char* argument : argv)
    if (argument)
      result.argv_after.push_back(argument);
  if (result.request.command) {  // points into argv, gone after return
    result.has_command = true;
    for (char** word = result.request.command; *word; ++word)
      result.command.push_back(*word);
  }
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
    // -n looks once, as -t -1 does; it takes no value, and the later of
    // -n and -t counts.
    {{"-n", "lock", "A"}, "Attempting to lock A.\n", "A", true, true, -1},
    {{"-N", "-t", "5", "lock", "A"},
     "Attempting to lock A.\n",
     "A",
     true,
     true,
     5},
    {{"-t", "5", "-nowait", "lock", "A"},
     "Attempting to lock A.\n",
     "A",
     true,
     true,
     -1},
    {{"lock", "A", "-n"}, "Attempting to lock A.\n", "A", true, true, -1},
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
    EXPECT_FALSE(r.has_command);
  }
}

struct command_case {
  std::vector<std::string> args;
  std::string out;
  const char* name;
  bool want_absent;
  bool take_action;
  std::vector<std::string> command;
};

// "--" where a word or option is due: the rest is the command, neither
// lowered nor read as words and options.
const command_case WITH_COMMAND[] = {
    {{"lock", "L", "--", "true"},
     "Attempting to lock L.\n",
     "L",
     true,
     true,
     {"true"}},
    {{"-T", "5", "LOCK", "Job.LCK", "--", "LS", "-T", "--", "-?", "WAIT", ""},
     "Attempting to lock Job.LCK.\n",
     "Job.LCK",
     true,
     true,
     {"LS", "-T", "--", "-?", "WAIT", ""}},
    {{"waitfor", "A", "--", "sh", "-c", "exit 3"},
     "Waiting until A.\n",
     "A",
     false,
     false,
     {"sh", "-c", "exit 3"}},
    {{"wait", "A", "unlock", "B", "--", ""},
     "Waiting for A.\nAttempting to unlock B.\n",
     "B",
     true,
     true,
     {""}},
    {{"unlock", "--", "-t", "1", "--", "x"},
     "Attempting to unlock --.\n",
     "--",
     false,
     true,
     {"x"}},
};

TEST(scan_command_line, takes_the_command_after_two_dashes) {
  for (const command_case& c : WITH_COMMAND) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.out, c.out);
    ASSERT_NE(r.request.file_name, nullptr);
    EXPECT_EQ(r.argv_after.back(), std::string("name=") + c.name);
    EXPECT_EQ(r.request.want_absent, c.want_absent);
    EXPECT_EQ(r.request.take_action, c.take_action);
    EXPECT_TRUE(r.has_command);
    EXPECT_EQ(r.command, c.command);
  }
}

struct lease_case {
  std::vector<std::string> args;
  int32_t lease;
  bool leased;  // has_lease: only lock with a value above 0
};

// -s is known by its first two letters, a later one replacing an earlier
// one, and its value is a length of time as timeout(1) reads one: a unit
// of s, m, h or d, or none for seconds, a fraction rounded up to a whole
// second.  "" and 0 are no lease; every word takes it, only lock uses it.
const lease_case LEASES[] = {
    {{"-s", "5", "lock", "A"}, 5, true},
    {{"-S", "2", "-s", "7", "lock", "A"}, 7, true},
    {{"-Seconds", "3", "lock", "A"}, 3, true},
    {{"lock", "A", "-s", "2"}, 2, true},
    {{"-t", "1", "-s", "2", "-t", "3", "lock", "A"}, 2, true},
    {{"-s", " +9s", "lock", "A"}, 9, true},
    {{"-s", "90s", "lock", "A"}, 90, true},
    {{"-s", "1h", "lock", "A"}, 3600, true},
    {{"-s", "10m", "lock", "A"}, 600, true},
    {{"-s", "2d", "lock", "A"}, 172800, true},
    {{"-s", "1.5h", "lock", "A"}, 5400, true},
    {{"-s", ".5m", "lock", "A"}, 30, true},
    {{"-s", "7.", "lock", "A"}, 7, true},
    {{"-s", "0.1", "lock", "A"}, 1, true},
    {{"-s", "2147483647", "lock", "A"}, 2147483647, true},
    {{"-s", "24855d", "lock", "A"}, 2147472000, true},
    {{"-s", "0", "lock", "A"}, 0, false},
    {{"-s", "", "lock", "A"}, 0, false},
    {{"-s", "0.0h", "lock", "A"}, 0, false},
    {{"-s", "5", "wait", "A"}, 5, false},
    {{"-s", "5", "waitfor", "A"}, 5, false},
    {{"-s", "5", "unlock", "A"}, 5, false},
    {{"lock", "A"}, 0, false},
};

TEST(scan_command_line, reads_the_lease) {
  for (const lease_case& c : LEASES) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.request.lease_seconds, c.lease);
    EXPECT_EQ(has_lease(r.request), c.leased);
  }
  scan_result r = scan({"-s", "2", "lock", "L", "--", "-s", "3"});
  EXPECT_EQ(r.request.lease_seconds, 2);
  std::vector<std::string> command = {"-s", "3"};
  EXPECT_EQ(r.command, command);
  // "--" where -s's value is due is that value, and no length of time.
  r = scan({"-s", "--", "lock", "L"});
  EXPECT_EQ(r.status, EXIT_BAD_USAGE);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.has_command);
}

TEST(convert_lease, reads_a_length_of_time_and_rounds_fractions_up) {
  const struct {
    const char* text;
    lease_reading reading;
    int32_t seconds;
  } cases[] = {
      {"", LEASE_READ, 0},
      {"0", LEASE_READ, 0},
      {"45", LEASE_READ, 45},
      {"\t +45s", LEASE_READ, 45},
      {"2m", LEASE_READ, 120},
      {"3h", LEASE_READ, 10800},
      {"1d", LEASE_READ, 86400},
      {"0.25m", LEASE_READ, 15},
      {"1.0000000001", LEASE_READ, 2},
      {"1.00000000000000000000", LEASE_READ, 1},
      {"0.001d", LEASE_READ, 87},
      {"000000000000000000003m", LEASE_READ, 180},
      {"2147483647s", LEASE_READ, 2147483647},
      {"2147483646.5", LEASE_READ, 2147483647},
      {"2147483647.5", LEASE_TOO_LONG, 0},
      {"35791395k", LEASE_NOT_A_TIME, 0},
      {"35791395m", LEASE_TOO_LONG, 0},
      {"4294967297", LEASE_TOO_LONG, 0},
      {"-1", LEASE_NEGATIVE, 0},
      {"-.5", LEASE_NEGATIVE, 0},
      {"-", LEASE_NOT_A_TIME, 0},
      {"--", LEASE_NOT_A_TIME, 0},
      {"+", LEASE_NOT_A_TIME, 0},
      {"s", LEASE_NOT_A_TIME, 0},
      {".h", LEASE_NOT_A_TIME, 0},
      {"1 ", LEASE_NOT_A_TIME, 0},
      {"1S", LEASE_NOT_A_TIME, 0},
      {"1e3", LEASE_NOT_A_TIME, 0},
      {"0x10", LEASE_NOT_A_TIME, 0},
      {"1,5", LEASE_NOT_A_TIME, 0},
      {"1.5.2", LEASE_NOT_A_TIME, 0},
      {"inf", LEASE_NOT_A_TIME, 0},
  };
  for (const auto& c : cases) {
    int32_t seconds = -7;
    EXPECT_EQ(convert_lease(c.text, &seconds), c.reading)
        << '"' << c.text << '"';
    EXPECT_EQ(seconds, c.seconds) << '"' << c.text << '"';
  }
}

TEST(scan_command_line, takes_two_dashes_as_a_value_where_one_is_due) {
  scan_result r = scan({"-t", "--", "lock", "L"});
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_EQ(r.request.timeout_seconds, 0);
  EXPECT_FALSE(r.has_command);
}

struct slots_case {
  std::vector<std::string> args;
  int32_t slots;
};

// -j is read as -t is, its first two letters in any case, a later one
// replacing an earlier one.
const slots_case SLOTS[] = {
    {{"-j", "3", "lock", "A"}, 3},
    {{"-J", "2", "-jobs", "1000", "lock", "A"}, 1000},
    {{"lock", "A", "-j", "1"}, 1},
    {{"-j", "0008", "wait", "A"}, 8},
    {{"-j", "4", "waitfor", "A"}, 4},
    {{"lock", "A"}, 0},
};

TEST(scan_command_line, reads_the_slots) {
  for (const slots_case& c : SLOTS) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.request.slots, c.slots);
  }
}

struct shared_case {
  std::vector<std::string> args;
  int32_t shared;
  bool want_absent;
  bool has_command = false;
};

// -r is read as -j is, for lock and for unlock of the slot that lock
// printed, the slot from 1 to N.
const shared_case SHARED[] = {
    {{"-r", "4", "lock", "A"}, 4, true},
    {{"-R", "2", "-readers", "1000", "lock", "A"}, 1000, true},
    {{"lock", "A", "-r", "0008", "--", "true"}, 8, true, true},
    {{"-r", "4", "unlock", "A.r.4"}, 4, false},
    {{"-r", "12", "unlock", " dir/A.b.r.10"}, 12, false},
    {{"-r", "1000", "-f", "unlock", "A.r.1000"}, 1000, false},
    {{"lock", "A"}, 0, true},
};

TEST(scan_command_line, reads_the_shared_holds) {
  for (const shared_case& c : SHARED) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.request.shared, c.shared);
    EXPECT_EQ(r.request.slots, 0);
    EXPECT_EQ(r.request.want_absent, c.want_absent);
    EXPECT_TRUE(r.request.take_action);
    EXPECT_EQ(r.has_command, c.has_command);
  }
}

struct turns_case {
  std::vector<std::string> args;
  bool turns;
  int32_t timeout;
  int32_t slots;
  int32_t lease;
};

// -f takes no value, is known by its first two letters in any case, and
// goes with every other option.
const turns_case TURNS[] = {
    {{"-f", "lock", "A"}, true, 0, 0, 0},
    {{"lock", "A", "-F"}, true, 0, 0, 0},
    {{"-fair", "-n", "-j", "3", "-s", "9", "lock", "A"}, true, -1, 3, 9},
    {{"-t", "5", "-f", "-f", "wait", "A"}, true, 5, 0, 0},
    {{"-f", "unlock", "A"}, true, 0, 0, 0},
    {{"lock", "A"}, false, 0, 0, 0},
};

TEST(scan_command_line, reads_the_turns) {
  for (const turns_case& c : TURNS) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.request.turns, c.turns);
    EXPECT_EQ(r.request.timeout_seconds, c.timeout);
    EXPECT_EQ(r.request.slots, c.slots);
    EXPECT_EQ(r.request.lease_seconds, c.lease);
  }
}

const std::string SLOT_COUNT = SLOT_COUNT_TEXT;

struct rejected_case {
  std::vector<std::string> args;
  std::string out;
  std::string fault;  // on standard error, after "lks: "
};

// Beside WRONG_COMMAND_LINES (wrong_command_lines.h), which the built
// program is held to as well.
const std::string USAGE_ALONE = "-? prints the usage text alone";
const std::string NEEDS_COMMAND =
    "a command needs a request before \"--\": a word (wait, waitfor, lock or "
    "unlock) and a file name";
const std::string NOTHING_AFTER =
    "nothing after \"--\": a command is due there";

std::string unknown(const std::string& option) {
  return "unknown option \"" + option + "\"";
}

std::string first_only(const std::string& option) {
  return "\"" + option + "\" counts only as the first argument";
}

const rejected_case REJECTED[] = {
    {{"-?x", "A"}, USAGE, USAGE_ALONE},
    {{"-", "wait", "A"}, WORD_ERROR, unknown("-")},
    {{"waits", "A"},
     WORD_ERROR,
     "\"waits\" is not a word: wait, waitfor, lock or unlock"},
    {{"wait", "A", "-?"}, "Waiting for A.\n" + USAGE, USAGE_ALONE},
    // The command line ends where a name or a value is due, or holds no
    // command word at all.
    {{"-t", "5", "wait", "A", "-t"},
     "Waiting for A.\n" + TOO_FEW,
     "-t needs a value after it"},
    {{"-t", "5", "-t", "6"}, TOO_FEW, WORD_AND_NAME_DUE},
    {{"-n", "-n"}, TOO_FEW, WORD_AND_NAME_DUE},
    {{"-n", "lock"}, TOO_FEW, "lock needs a file name after it"},
    {{"lock", "A", "-s"},
     "Attempting to lock A.\n" + TOO_FEW,
     "-s needs a value after it"},
    {{"-s", "5", "-s"}, TOO_FEW, "-s needs a value after it"},
    {{"-s", "5", "-t", "6"}, TOO_FEW, WORD_AND_NAME_DUE},
    {{"lock", "A", "-j"},
     "Attempting to lock A.\n" + TOO_FEW,
     "-j needs a value after it"},
    // -j counts from 1 to 1000 in plain digits, takes a plain name, and
    // leaves unlock to name its own slot.
    {{"-j", "0", "lock", "A"}, SLOT_COUNT, holders("-j", "0")},
    {{"-j", "1001", "lock", "A"}, SLOT_COUNT, holders("-j", "1001")},
    {{"-j", "3x", "lock", "A"}, SLOT_COUNT, holders("-j", "3x")},
    {{"-j", "-3", "lock", "A"}, SLOT_COUNT, holders("-j", "-3")},
    {{"-j", "", "lock", "A"}, SLOT_COUNT, holders("-j", "")},
    {{"lock", "A", "-J", "99999"},
     "Attempting to lock A.\n" + SLOT_COUNT,
     holders("-j", "99999")},
    {{"-j", "2", "unlock", "A.1"},
     "Attempting to unlock A.1.\n-j is for wait, waitfor and lock: unlock a "
     "slot by its name.\n",
     "-j is for wait, waitfor and lock: unlock a slot by its name"},
    {{"-j", "2", "lock", "*.lck"},
     "Attempting to lock *.lck.\n-j takes a file name without * or ?.\n",
     "-j takes a file name without * or ?"},
    {{"-j", "2", "waitfor", "dir/job?"},
     "Waiting until dir/job?.\n-j takes a file name without * or ?.\n",
     "-j takes a file name without * or ?"},
    // --help and --version count only as the first argument, and only
    // spelt out in full.
    {{"-t", "5", "--version"}, WORD_ERROR, first_only("--version")},
    {{"-t", "5", "--version", "A"}, WORD_ERROR, first_only("--version")},
    {{"wait", "A", "--version", "B"},
     "Waiting for A.\n" + WORD_ERROR,
     first_only("--version")},
    {{"--helpme"}, TOO_FEW, unknown("--helpme")},
    {{"--hel", "A"}, WORD_ERROR, unknown("--hel")},
    {{"--version=1", "A"}, WORD_ERROR, unknown("--version=1")},
    {{"-help", "A"}, WORD_ERROR, unknown("-help")},
    {{"-version", "A"},
     WORD_ERROR,
     "\"a\" is not a word: -version takes no value"},
    {{"help", "A"},
     WORD_ERROR,
     "\"help\" is not a word: wait, waitfor, lock or unlock"},
    {{"---help", "A"}, WORD_ERROR, unknown("---help")},
    // -h is help only as the first argument and spelt so; -? keeps the
    // old usage text.
    {{"-hx", "A"}, WORD_ERROR, unknown("-hx")},
    {{"wait", "A", "-h"}, "Waiting for A.\n" + WORD_ERROR, first_only("-h")},
    // A command needs a request before it and a word of its own.
    {{"--", "true"}, TOO_FEW, NEEDS_COMMAND},
    {{"-t", "5", "--", "true"}, TOO_FEW, NEEDS_COMMAND},
    {{"lock", "L", "--"}, "Attempting to lock L.\n" + TOO_FEW, NOTHING_AFTER},
    {{"-t", "5", "wait", "A", "--"},
     "Waiting for A.\n" + TOO_FEW,
     NOTHING_AFTER},
    {{"lock", "--", "true"},
     "Attempting to lock --.\n" + WORD_ERROR,
     "no file name before \"--\": lock took \"--\" as its file name"},
    {{"lock", "L", "---", "true"},
     "Attempting to lock L.\n" + WORD_ERROR,
     unknown("---")},
    {{"lock", "L", "-", "-", "true"},
     "Attempting to lock L.\n" + WORD_ERROR,
     unknown("-")},
    {{"-?", "--", "true"}, USAGE, USAGE_ALONE},
};

// Every wrong command line keeps its message on standard output and says
// on standard error, once, what is wrong.
TEST(scan_command_line, rejects_wrong_command_lines) {
  std::vector<rejected_case> cases(std::begin(REJECTED), std::end(REJECTED));
  for (const wrong_command_line& c : WRONG_COMMAND_LINES)
    cases.push_back({c.args, wrong_output(c, PROGRAM), c.fault});
  for (const rejected_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_BAD_USAGE);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "lks: " + c.fault + "\n");
  }
}

struct quiet_case {
  std::vector<std::string> args;
  std::string out;
  int status;
};

// -q silences the progress messages wherever it stands, also after the
// words whose messages it silences; a wrong command line still prints its
// own message.
const quiet_case QUIET[] = {
    {{"-q", "wait", "A"}, "", EXIT_DONE},
    {{"waitfor", "A", "-q"}, "", EXIT_DONE},
    {{"lock", "A", "-Quiet", "unlock", "B"}, "", EXIT_DONE},
    {{"-q", "lock", "A", "--", "-q"}, "", EXIT_DONE},
    {{"lock", "A", "--", "-q"}, "Attempting to lock A.\n", EXIT_DONE},
    {{"-t", "-q", "wait", "A"}, "Waiting for A.\n", EXIT_DONE},
    {{"-q", "lock", "A", "-x"}, WORD_ERROR, EXIT_BAD_USAGE},
    {{"lock", "A", "-x", "-q"},
     "Attempting to lock A.\n" + WORD_ERROR,
     EXIT_BAD_USAGE},
    {{"-q", "lock"}, TOO_FEW, EXIT_BAD_USAGE},
};

TEST(scan_command_line, quiet_leaves_out_the_progress_messages) {
  for (const quiet_case& c : QUIET) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.status == EXIT_DONE) {
      EXPECT_EQ(r.request.quiet, c.out.empty());
    }
  }
}

struct seconds_case {
  std::vector<std::string> args;
  std::string err;
  int32_t timeout;
  int32_t lease;
};

// A value of -t or -s that is not a whole number keeps its meaning and is
// said once, for the value that the request keeps, and only when the
// command line is right.
const seconds_case SECONDS[] = {
    {{"-t", "abc", "wait", "A"},
     "lks: -t \"abc\" is not a number of seconds: waiting without a timeout\n",
     0,
     0},
    {{"-timeout", "", "wait", "A"},
     "lks: -timeout \"\" is not a number of seconds: waiting without a "
     "timeout\n",
     0,
     0},
    {{"-t", "10m", "wait", "A"},
     "lks: -t \"10m\" is not a whole number of seconds: taken as 10\n",
     10,
     0},
    {{"-t", "-3s", "wait", "A"},
     "lks: -t \"-3s\" is not a whole number of seconds: taken as -3\n",
     -3,
     0},
    // Digits beyond 32 bits wrap around as they always did, and say so.
    {{"-t", "4294967297", "wait", "A"},
     "lks: -t \"4294967297\" is out of range: taken as 1\n",
     1,
     0},
    {{"-t", "3000000000", "wait", "A"},
     "lks: -t \"3000000000\" is out of range: taken as -1294967296\n",
     -1294967296,
     0},
    {{"-t", "-2147483649", "wait", "A"},
     "lks: -t \"-2147483649\" is out of range: taken as 2147483647\n",
     2147483647,
     0},
    {{"-t", "99999999999x", "wait", "A"},
     "lks: -t \"99999999999x\" is not a whole number of seconds: taken as "
     "1215752191\n",
     1215752191,
     0},
    {{"-t", "2147483647", "wait", "A"}, "", 2147483647, 0},
    {{"-t", "-2147483648", "wait", "A"}, "", INT32_MIN, 0},
    // -s is said only of "", no lease; its units are no mistake.
    {{"-s", "", "lock", "A"},
     "lks: -s \"\" is not a number of seconds: no lease\n",
     0,
     0},
    {{"-s", "90s", "lock", "A"}, "", 0, 90},
    {{"-t", "abc", "-t", "5", "wait", "A"}, "", 5, 0},
    {{"-t", "abc", "-n", "wait", "A"}, "", -1, 0},
    {{"-t", " \t+7", "-s", "0", "wait", "A"}, "", 7, 0},
};

TEST(scan_command_line, says_what_a_value_that_is_no_whole_number_is) {
  for (const seconds_case& c : SECONDS) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, EXIT_DONE);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.request.timeout_seconds, c.timeout);
    EXPECT_EQ(r.request.lease_seconds, c.lease);
  }
  // A wrong command line has its own answer, and nothing of the values.
  scan_result r = scan({"-t", "abc", "wait", "A", "extra"});
  EXPECT_EQ(r.status, EXIT_BAD_USAGE);
  EXPECT_EQ(r.err,
            "lks: \"extra\" is one word too many: wait took \"A\" as its "
            "file name\n");
}

struct answered_case {
  std::vector<std::string> args;
  std::string out;
};

// The first argument asks for a text: whatever follows is not read, so
// neither a progress message nor an error comes after it.
const answered_case ANSWERED[] = {
    {{"--help"}, HELP_TEXT},
    {{"-h"}, HELP_TEXT},
    {{"-H", "lock", "A"}, HELP_TEXT},
    {{"--version"}, VERSION},
    {{"--HELP"}, HELP_TEXT},
    {{"--Version"}, VERSION},
    {{"--help", "wait", "A"}, HELP_TEXT},
    {{"--help", "bogus"}, HELP_TEXT},
    {{"--version", "--help"}, VERSION},
    {{"--help", "--version"}, HELP_TEXT},
    {{"--version", "lock", "A", "-t"}, VERSION},
};

TEST(scan_command_line, answers_help_and_version_first) {
  for (const answered_case& c : ANSWERED) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scan_result r = scan(c.args);
    EXPECT_EQ(r.status, SCAN_ANSWERED);
    if (c.out == HELP_TEXT) {
      EXPECT_TRUE(is_help_text(r.out)) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.request.file_name, nullptr);
  }
}

TEST(scan_command_line, lowers_only_the_arguments_read_as_words) {
  scan_result r = scan({"-T", "ABC", "LOCK", "Job.LCK", "WaitFor", "X"});
  std::vector<std::string> expected = {"/opt/lks", "-t",      "ABC", "lock",
                                       "Job.LCK",  "waitfor", "X",   "name=X"};
  EXPECT_EQ(r.argv_after, expected);
  r = scan({"LOCK", "L", "--", "LS", "-T", "WAIT"});
  expected = {"/opt/lks", "lock", "L", "--", "LS", "-T", "WAIT", "name=L"};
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
      {"3000000000", -1294967296},
      {"4294967301", 5},
      {"99999999999", 1215752191},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert_timeout(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
