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
  ENDS_TEXT  // the row's own text
};

struct wrong_command_line {
  std::vector<std::string> args;
  std::string progress;  // printed before the message that ends the scan
  wrong_ending ending;
  std::string text = "";  // what ENDS_TEXT prints after the progress
};

const std::string SHARED_COUNT_TEXT =
    "The number after -r must be from 1 to 1000.\n";
const std::string SHARED_UNLOCK_TEXT =
    "-r unlocks one shared hold by the name that lock printed: "
    "<file>.r.<slot>.\n";

const wrong_command_line WRONG_COMMAND_LINES[] = {
    {{}, "", ENDS_TOO_FEW},
    {{"wait"}, "", ENDS_TOO_FEW},
    {{"-?"}, "", ENDS_TOO_FEW},
    {{"-?", "A"}, "", ENDS_USAGE},
    {{"-x", "wait", "A"}, "", ENDS_WORD_ERROR},
    {{"wait", "A", "extra"}, "Waiting for A.\n", ENDS_WORD_ERROR},
    {{"-t5", "wait", "A"}, "", ENDS_WORD_ERROR},
    {{"wait", "A", "lock"}, "Waiting for A.\n", ENDS_TOO_FEW},
    {{"-t", "5"}, "", ENDS_TOO_FEW},
    {{"wait", "A", "--help"}, "Waiting for A.\n", ENDS_WORD_ERROR},
    // -f takes no value: what follows it is read as the next option or
    // word.
    {{"-f", "lock"}, "", ENDS_TOO_FEW},
    {{"-f", "-f", "lock"}, "", ENDS_TOO_FEW},
    {{"-f", "5", "lock", "A"}, "", ENDS_WORD_ERROR},
    {{"lock", "A", "-f", "B"}, "Attempting to lock A.\n", ENDS_WORD_ERROR},
    // No more digits than 1000 has: neither leading zeros nor a count that
    // would wrap around to a small one.
    {{"-j", "00008", "wait", "A"}, "", ENDS_SLOT_COUNT},
    {{"-j", "4294967297", "wait", "A"}, "", ENDS_SLOT_COUNT},
    // -r reads its count as -j does, and is for lock and unlock alone, on
    // one plain name; unlock names the slot that lock printed.
    {{"-r", "0", "lock", "A"}, "", ENDS_TEXT, SHARED_COUNT_TEXT},
    {{"-r", "1001", "lock", "A"}, "", ENDS_TEXT, SHARED_COUNT_TEXT},
    {{"lock", "A", "-r", "00004"},
     "Attempting to lock A.\n",
     ENDS_TEXT,
     SHARED_COUNT_TEXT},
    {{"-r", "4", "wait", "A"},
     "Waiting for A.\n",
     ENDS_TEXT,
     "-r is for lock and unlock.\n"},
    {{"-r", "4", "waitfor", "A.r.1"},
     "Waiting until A.r.1.\n",
     ENDS_TEXT,
     "-r is for lock and unlock.\n"},
    {{"-r", "4", "-j", "4", "lock", "A"},
     "Attempting to lock A.\n",
     ENDS_TEXT,
     "-r and -j do not go together.\n"},
    {{"-j", "4", "-r", "4", "unlock", "A.r.1"},
     "Attempting to unlock A.r.1.\n",
     ENDS_TEXT,
     "-r and -j do not go together.\n"},
    {{"-r", "4", "lock", "A*"},
     "Attempting to lock A*.\n",
     ENDS_TEXT,
     "-r takes a file name without * or ?.\n"},
    {{"-r", "4", "unlock", "A.r.?"},
     "Attempting to unlock A.r.?.\n",
     ENDS_TEXT,
     "-r takes a file name without * or ?.\n"},
    {{"-r", "4", "unlock", "A"},
     "Attempting to unlock A.\n",
     ENDS_TEXT,
     SHARED_UNLOCK_TEXT},
    {{"-r", "4", "unlock", "A.r.5"},
     "Attempting to unlock A.r.5.\n",
     ENDS_TEXT,
     SHARED_UNLOCK_TEXT},
    {{"-r", "4", "unlock", "A.r.0"},
     "Attempting to unlock A.r.0.\n",
     ENDS_TEXT,
     SHARED_UNLOCK_TEXT},
    {{"-r", "40", "unlock", "A.r.01"},
     "Attempting to unlock A.r.01.\n",
     ENDS_TEXT,
     SHARED_UNLOCK_TEXT},
    {{"-r", "4", "unlock", ".r.1"},
     "Attempting to unlock .r.1.\n",
     ENDS_TEXT,
     SHARED_UNLOCK_TEXT},
    {{"-r", "4", "unlock", "A.1"},
     "Attempting to unlock A.1.\n",
     ENDS_TEXT,
     SHARED_UNLOCK_TEXT},
    // A command after the request changes none of its checks; -t 1 bounds
    // a run that would wait instead.
    {{"-r", "4", "unlock", "ABCDE", "--", "true"},
     "Attempting to unlock ABCDE.\n",
     ENDS_TEXT,
     SHARED_UNLOCK_TEXT},
    {{"-r", "4", "wait", "Q", "--", "true"},
     "Waiting for Q.\n",
     ENDS_TEXT,
     "-r is for lock and unlock.\n"},
    {{"-j", "4", "-r", "4", "lock", "Y", "--", "true"},
     "Attempting to lock Y.\n",
     ENDS_TEXT,
     "-r and -j do not go together.\n"},
    {{"-t", "1", "-r", "4", "lock", "Y*", "--", "true"},
     "Attempting to lock Y*.\n",
     ENDS_TEXT,
     "-r takes a file name without * or ?.\n"},
    {{"-t", "1", "-j", "4", "unlock", "A.1", "--", "true"},
     "Attempting to unlock A.1.\n",
     ENDS_TEXT,
     "-j is for wait, waitfor and lock: unlock a slot by its name.\n"},
    {{"-t", "1", "-j", "4", "wait", "A*", "--", "true"},
     "Waiting for A*.\n",
     ENDS_TEXT,
     "-j takes a file name without * or ?.\n"},
};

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
  return c.progress + WORD_ERROR_TEXT;
}
