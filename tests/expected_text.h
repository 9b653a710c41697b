// The texts that scripts and people compare, as the tests expect them,
// with "\n" line ends.
#pragma once

#include <string>

const std::string USAGE_TEXT =
    "Lockstile\n"
    "  lks [-t <timeout>] <wait | waitfor | lock | unlock> <filename>\n"
    "    -t <timeout>   Timeout after waiting n seconds\n"
    "                   (Returns errorlevel 10)\n"
    "    wait           Wait until <filename> no longer exists.\n"
    "    waitfor        Wait until <filename> exists.\n"
    "    lock           Wait until <filename> no longer exists, then\n"
    "                   create <filename>.\n"
    "    unlock         Wait until <filename> exists, then delete it.\n"
    "Lockstile exits with errorlevel 0 if succesful.\n";

inline std::string too_few_text(const std::string& program) {
  return program +
         " requires at least two arguments:\n"
         "  The locking command and the file to lock.\n" +
         USAGE_TEXT;
}

// What a wrong command line adds on standard error, after all that it
// prints on standard output.
const std::string HINT_TEXT = "Try 'lks --help' for the options.\n";

const std::string WORD_ERROR_TEXT =
    "The locking command must be one of 'wait', 'waitfor', 'lock' or "
    "'unlock'.\n";

const std::string SLOT_COUNT_TEXT =
    "The number after -j must be from 1 to 1000.\n";

// "Attempting to lock X.\n" and its kin, as the scan prints them for a word.
inline std::string progress_text(const std::string& word,
                                 const std::string& name) {
  if (word == "wait")
    return "Waiting for " + name + ".\n";
  if (word == "waitfor")
    return "Waiting until " + name + ".\n";
  return "Attempting to " + word + " " + name + ".\n";
}

const std::string VERSION_TEXT = "lks " LKS_EXPECTED_VERSION "\n";

// lks's own help, for --help and -h: not compared letter for letter, but
// it must name every word, option and status, and say where to read more.
inline bool is_help_text(const std::string& text) {
  const char* const NAMED[] = {
      "  lks [-n | -t <seconds>] [-s <seconds>] [-j <holders> | -r <holders>]\n"
      "      [-f] [-v] [-q] <wait | waitfor | lock | unlock> <file>\n",
      "  lks --help | -h | --version\n",
      "  wait ",
      "  waitfor ",
      "  lock ",
      "  unlock ",
      "  -t <seconds> ",
      "  -n ",
      "  -s <seconds> ",
      "  -j <holders> ",
      "  -r <holders> ",
      "  -f ",
      "  -v ",
      "  -q ",
      "  -- <command> ",
      "  --version ",
      "0 done",
      "10 the timeout ran out",
      "255 a wrong command line",
      "the command's own status",
      "man lks",
  };
  for (const char* part : NAMED)
    if (text.find(part) == std::string::npos)
      return false;
  return text.compare(0, 4, "lks:") == 0 && text.back() == '\n';
}

// Stands in an expected text for lks's own help, checked by is_help_text.
const std::string HELP_TEXT = "<help>";

// The lock file's one line; CR LF on every OS.
inline std::string lock_text(const std::string& program) {
  return program + " lockfile.  Do not remove.\r\n";
}

// A lock taken under a lease: the plain line, then its holder's mark, here
// the one that the fake platform draws (every digit pair "a7") or, from a
// real run, any 32 lower-case hexadecimal digits.
inline std::string marked_lock_text(const std::string& program,
                                    const std::string& digits) {
  return lock_text(program) + "Lease holder " + digits + "\r\n";
}

// The line after the mark of a lock kept for a command under a lease,
// for the fake platform's process (tests/fake_process.h) running word.
inline std::string fake_holder_line(const std::string& word) {
  return "Holder pid 4242 on fakehost since 2027-01-15T08:00:00Z running " +
         word + "; start 777 machine fake-boot:1\r\n";
}

// What a lock holds while shared holders (-r) are in: this prefix, the
// hold's own mark (32 lower-case hexadecimal digits), CR LF; the same
// prefix from every OS and machine.
const std::string SHARED_HOLD_PREFIX =
    "lks shared lock: held while its holders' files NAME.r.N are there.  Do "
    "not remove.\r\nHold ";

inline bool is_shared_hold_text(const std::string& text) {
  size_t end = SHARED_HOLD_PREFIX.size() + 32;
  if (text.size() != end + 2 ||
      text.compare(0, SHARED_HOLD_PREFIX.size(), SHARED_HOLD_PREFIX) != 0 ||
      text.compare(end, 2, "\r\n") != 0)
    return false;
  for (size_t i = SHARED_HOLD_PREFIX.size(); i < end; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') ||
          (text[i] >= 'a' && text[i] <= 'f')))
      return false;
  return true;
}
