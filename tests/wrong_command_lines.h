// One row for each way a command line goes wrong, with what it prints,
// checked at both levels: by the scan alone (command_line_test.cpp) and by
// the built program, whose stdout and exit status a script sees
// (e2e/messages_test.cpp).
#pragma once

#include <string>
#include <vector>

#include "expected_text.h"

enum wrong_ending {
  ENDS_TOO_FEW,
  ENDS_USAGE,
  ENDS_WORD_ERROR,
  ENDS_SLOT_COUNT,
  ENDS_TEXT,  // the row's own text
  ENDS_SAID   // the fault itself, with a full stop
};

struct wrong_command_line {
  std::vector<std::string> args;
  std::string progress;  // printed before the message that ends the scan
  wrong_ending ending;
  // What is wrong, on standard error: "lks: ", this, a line end.
  std::string fault;
  std::string text = "";  // what ENDS_TEXT prints after the progress
};

const std::string SHARED_COUNT_TEXT =
    "The number after -r must be from 1 to 1000.\n";
const std::string SHARED_UNLOCK =
    "-r unlocks one shared hold by the name that lock printed: "
    "<file>.r.<slot>";

const std::string WORD_AND_NAME_DUE =
    "a word (wait, waitfor, lock or unlock) and a file name are due";

// The faults of a value of -s.
inline std::string not_a_length(const std::string& value) {
  return "-s \"" + value +
         "\" is not a length of time: seconds, or a number with s, m, h or d "
         "(90, 1.5h, 2d)";
}
inline std::string too_long(const std::string& value) {
  return "-s \"" + value +
         "\" is out of range: a lease is at most 2147483647 s (68 years)";
}
inline std::string negative_lease(const std::string& value) {
  return "-s \"" + value +
         "\": a lease is no shorter than 0, and 0 or \"\" is none";
}

// The fault of a count of -j or -r that is no count of holders.
inline std::string holders(const std::string& option,
                           const std::string& value) {
  return option + " \"" + value +
         "\": the number of holders is 1 to 1000, in plain digits";
}

const wrong_command_line WRONG_COMMAND_LINES[] = {
    {{}, "", ENDS_TOO_FEW, WORD_AND_NAME_DUE},
    {{"wait"}, "", ENDS_TOO_FEW, "wait needs a file name after it"},
    {{"-?"}, "", ENDS_TOO_FEW, WORD_AND_NAME_DUE},
    {{"-?", "A"}, "", ENDS_USAGE, "-? prints the usage text alone"},
    {{"-x", "wait", "A"}, "", ENDS_WORD_ERROR, "unknown option \"-x\""},
    {{"wait", "A", "extra"},
     "Waiting for A.\n",
     ENDS_WORD_ERROR,
     "\"extra\" is one word too many: wait took \"A\" as its file name"},
    {{"-t5", "wait", "A"},
     "",
     ENDS_WORD_ERROR,
     "\"a\" is one word too many: -t5 took \"wait\" as its value"},
    {{"wait", "A", "lock"},
     "Waiting for A.\n",
     ENDS_TOO_FEW,
     "lock needs a file name after it"},
    {{"-t", "5"}, "", ENDS_TOO_FEW, WORD_AND_NAME_DUE},
    {{"wait", "A", "--help"},
     "Waiting for A.\n",
     ENDS_WORD_ERROR,
     "\"--help\" counts only as the first argument"},
    // -f takes no value: what follows it is read as the next option or
    // word.
    {{"-f", "lock"}, "", ENDS_TOO_FEW, "lock needs a file name after it"},
    {{"-f", "-f", "lock"}, "", ENDS_TOO_FEW, "lock needs a file name after it"},
    {{"-f", "5", "lock", "A"},
     "",
     ENDS_WORD_ERROR,
     "\"5\" is not a word: -f takes no value"},
    {{"lock", "A", "-f", "B"},
     "Attempting to lock A.\n",
     ENDS_WORD_ERROR,
     "\"b\" is not a word: -f takes no value"},
    // No more digits than 1000 has: neither leading zeros nor a count that
    // would wrap around to a small one.
    {{"-j", "00008", "wait", "A"}, "", ENDS_SLOT_COUNT, holders("-j", "00008")},
    {{"-j", "4294967297", "wait", "A"},
     "",
     ENDS_SLOT_COUNT,
     holders("-j", "4294967297")},
    // -r reads its count as -j does, and is for lock and unlock alone, on
    // one plain name; unlock names the slot that lock printed.
    {{"-r", "0", "lock", "A"},
     "",
     ENDS_TEXT,
     holders("-r", "0"),
     SHARED_COUNT_TEXT},
    {{"-r", "1001", "lock", "A"},
     "",
     ENDS_TEXT,
     holders("-r", "1001"),
     SHARED_COUNT_TEXT},
    {{"lock", "A", "-r", "00004"},
     "Attempting to lock A.\n",
     ENDS_TEXT,
     holders("-r", "00004"),
     SHARED_COUNT_TEXT},
    {{"-r", "4", "wait", "A"},
     "Waiting for A.\n",
     ENDS_SAID,
     "-r is for lock and unlock"},
    {{"-r", "4", "waitfor", "A.r.1"},
     "Waiting until A.r.1.\n",
     ENDS_SAID,
     "-r is for lock and unlock"},
    {{"-r", "4", "-j", "4", "lock", "A"},
     "Attempting to lock A.\n",
     ENDS_SAID,
     "-r and -j do not go together"},
    {{"-j", "4", "-r", "4", "unlock", "A.r.1"},
     "Attempting to unlock A.r.1.\n",
     ENDS_SAID,
     "-r and -j do not go together"},
    {{"-r", "4", "lock", "A*"},
     "Attempting to lock A*.\n",
     ENDS_SAID,
     "-r takes a file name without * or ?"},
    {{"-r", "4", "unlock", "A.r.?"},
     "Attempting to unlock A.r.?.\n",
     ENDS_SAID,
     "-r takes a file name without * or ?"},
    {{"-r", "4", "unlock", "A"},
     "Attempting to unlock A.\n",
     ENDS_SAID,
     SHARED_UNLOCK},
    {{"-r", "4", "unlock", "A.r.5"},
     "Attempting to unlock A.r.5.\n",
     ENDS_SAID,
     SHARED_UNLOCK},
    {{"-r", "4", "unlock", "A.r.0"},
     "Attempting to unlock A.r.0.\n",
     ENDS_SAID,
     SHARED_UNLOCK},
    {{"-r", "40", "unlock", "A.r.01"},
     "Attempting to unlock A.r.01.\n",
     ENDS_SAID,
     SHARED_UNLOCK},
    {{"-r", "4", "unlock", ".r.1"},
     "Attempting to unlock .r.1.\n",
     ENDS_SAID,
     SHARED_UNLOCK},
    {{"-r", "4", "unlock", "A.1"},
     "Attempting to unlock A.1.\n",
     ENDS_SAID,
     SHARED_UNLOCK},
    // A command after the request changes none of its checks; -t 1 bounds
    // a run that would wait instead.
    {{"-r", "4", "unlock", "ABCDE", "--", "true"},
     "Attempting to unlock ABCDE.\n",
     ENDS_SAID,
     SHARED_UNLOCK},
    {{"-r", "4", "wait", "Q", "--", "true"},
     "Waiting for Q.\n",
     ENDS_SAID,
     "-r is for lock and unlock"},
    {{"-j", "4", "-r", "4", "lock", "Y", "--", "true"},
     "Attempting to lock Y.\n",
     ENDS_SAID,
     "-r and -j do not go together"},
    {{"-t", "1", "-r", "4", "lock", "Y*", "--", "true"},
     "Attempting to lock Y*.\n",
     ENDS_SAID,
     "-r takes a file name without * or ?"},
    {{"-t", "1", "-j", "4", "unlock", "A.1", "--", "true"},
     "Attempting to unlock A.1.\n",
     ENDS_SAID,
     "-j is for wait, waitfor and lock: unlock a slot by its name"},
    {{"-t", "1", "-j", "4", "wait", "A*", "--", "true"},
     "Waiting for A*.\n",
     ENDS_SAID,
     "-j takes a file name without * or ?"},
    // The faults that the count message and the word error name no
    // better: an option unknown, a word too many, a command without a
    // file name before its "--" or with nothing after it, an option after
    // a word, which takes it for its file name.
    {{"-x", "lock", "x.lck"}, "", ENDS_WORD_ERROR, "unknown option \"-x\""},
    {{"--foo"}, "", ENDS_TOO_FEW, "unknown option \"--foo\""},
    {{"lock", "A", "--Foo", "B"},
     "Attempting to lock A.\n",
     ENDS_WORD_ERROR,
     "unknown option \"--foo\""},
    {{"lock", "x.lck", "extra"},
     "Attempting to lock x.lck.\n",
     ENDS_WORD_ERROR,
     "\"extra\" is one word too many: lock took \"x.lck\" as its file name"},
    {{"lock", "--", "echo", "hi"},
     "Attempting to lock --.\n",
     ENDS_WORD_ERROR,
     "no file name before \"--\": lock took \"--\" as its file name"},
    {{"lock", "x", "--"},
     "Attempting to lock x.\n",
     ENDS_TOO_FEW,
     "nothing after \"--\": a command is due there"},
    {{"-t", "1", "--", "true"},
     "",
     ENDS_TOO_FEW,
     "a command needs a request before \"--\": a word (wait, waitfor, lock "
     "or unlock) and a file name"},
    {{"wait", "-j", "2", "NAME"},
     "Waiting for -j.\n",
     ENDS_WORD_ERROR,
     "\"2\" is one word too many: wait took \"-j\" as its file name "
     "(options go before the word)"},
    {{"-j", "3x", "wait", "A"}, "", ENDS_SLOT_COUNT, holders("-j", "3x")},
    {{"-t", "5", "wait", "A", "-S"},
     "Waiting for A.\n",
     ENDS_TOO_FEW,
     "-s needs a value after it"},
    // -s is a length of time with a unit or none; anything else, and a
    // length that no lease can be, is refused where it stands, before any
    // file is touched.
    {{"-s", "1x", "lock", "A"}, "", ENDS_TEXT, not_a_length("1x")},
    {{"-s", "1H", "lock", "A"}, "", ENDS_TEXT, not_a_length("1H")},
    {{"-s", "10 m", "lock", "A"}, "", ENDS_TEXT, not_a_length("10 m")},
    {{"-s", "1hm", "lock", "A"}, "", ENDS_TEXT, not_a_length("1hm")},
    {{"-s", ".", "lock", "A"}, "", ENDS_TEXT, not_a_length(".")},
    {{"-s", " ", "lock", "A"}, "", ENDS_TEXT, not_a_length(" ")},
    {{"-s", "abc", "wait", "A"}, "", ENDS_TEXT, not_a_length("abc")},
    {{"lock", "A", "-s", "--"},
     "Attempting to lock A.\n",
     ENDS_TEXT,
     not_a_length("--")},
    {{"-s", "4294967298", "lock", "A"}, "", ENDS_TEXT, too_long("4294967298")},
    {{"-s", "3000000000", "lock", "A"}, "", ENDS_TEXT, too_long("3000000000")},
    {{"-s", "2147483648", "lock", "A"}, "", ENDS_TEXT, too_long("2147483648")},
    {{"-s", "24856d", "lock", "A"}, "", ENDS_TEXT, too_long("24856d")},
    {{"-s", "99999999999999999999999h", "lock", "A"},
     "",
     ENDS_TEXT,
     too_long("99999999999999999999999h")},
    {{"-s", "-4", "lock", "A"}, "", ENDS_TEXT, negative_lease("-4")},
    {{"-s", " -0.5m", "lock", "A"}, "", ENDS_TEXT, negative_lease(" -0.5m")},
};

// What the row says on standard error before the way to --help.
inline std::string fault_output(const wrong_command_line& c) {
  return "lks: " + c.fault + "\n";
}

// All that the row prints, "\n" line ends, for a program of that path.
inline std::string wrong_output(const wrong_command_line& c,
                                const std::string& program) {
  if (c.ending == ENDS_TOO_FEW)
    return c.progress + too_few_text(program);
  if (c.ending == ENDS_USAGE)
    return c.progress + USAGE_TEXT;
  if (c.ending == ENDS_SLOT_COUNT)
    return c.progress + SLOT_COUNT_TEXT;
  if (c.ending == ENDS_TEXT)
    return c.progress + c.text;
  if (c.ending == ENDS_SAID)
    return c.progress + c.fault + ".\n";
  return c.progress + WORD_ERROR_TEXT;
}
