// What lks says besides its progress messages, and what -q leaves out: a
// value of -t or -s that is not a whole number, said once on standard
// error with what it is taken as; -q over every word and the command form,
// with what goes wrong still said; a message that reaches a pipe while lks
// waits; and -v's age of a lock that has been there for a while.

#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

struct note_row {
  const char* title;
  std::vector<std::string> args;  // "{lks}": the program under test
  int status;
  std::string out;                 // "\n" line ends
  std::string err;                 // "\n" line ends
  std::vector<std::string> files;  // afterwards
};

const note_row ODD_SECONDS[] = {
    {"letters wait without a timeout",
     {"-t", "abc", "waitfor", "Here"},
     0,
     "Waiting until Here.\n",
     "lks: -t \"abc\" is not a number of seconds: waiting without a timeout\n",
     {"Here"}},
    {"an empty variable too",
     {"-t", "", "wait", "Absent"},
     0,
     "Waiting for Absent.\n",
     "lks: -t \"\" is not a number of seconds: waiting without a timeout\n",
     {"Here"}},
    {"a unit after the digits is read as seconds",
     {"-T", "1m", "waitfor", "Absent"},
     10,
     "Waiting until Absent.\n",
     "lks: -t \"1m\" is not a whole number of seconds: taken as 1\n",
     {"Here"}},
    {"an empty lease is none",
     {"-s", "", "lock", "L"},
     0,
     "Attempting to lock L.\nLocked.\n",
     "lks: -s \"\" is not a number of seconds: no lease\n",
     {"Here", "L"}},
    {"a lease of letters is refused, and no lock taken",
     {"-s", "abc", "lock", "L"},
     255,
     "",
     "lks: -s \"abc\" is not a length of time: seconds, or a number with s, "
     "m, h or d (90, 1.5h, 2d)\n" +
         HINT_TEXT,
     {"Here"}},
    {"a negative lease too",
     {"-s", "-5x", "lock", "L"},
     255,
     "",
     "lks: -s \"-5x\": a lease is no shorter than 0, and 0 or \"\" is none\n" +
         HINT_TEXT,
     {"Here"}},
    {"white space and a sign before the digits are a whole number",
     {"-t", " +5", "-s", " +0", "waitfor", "Here"},
     0,
     "Waiting until Here.\n",
     "",
     {"Here"}},
};

const note_row QUIET[] = {
    {"wait", {"-q", "wait", "Absent"}, 0, "", "", {"Here"}},
    {"waitfor, -q after the word",
     {"waitfor", "Here", "-Q"},
     0,
     "",
     "",
     {"Here"}},
    {"lock", {"-q", "lock", "L"}, 0, "", "", {"Here", "L"}},
    {"unlock", {"-q", "unlock", "Here"}, 0, "", "", {}},
    {"a slot of -j: its name is data, and stays",
     {"-q", "-j", "3", "lock", "Here"},
     0,
     "Here.1\n",
     "",
     {"Here", "Here.1"}},
    {"a reader's slot of -r too",
     {"-q", "-r", "3", "lock", "L"},
     0,
     "L.r.1\n",
     "",
     {"Here", "L", "L.r.1"}},
    {"a slot for a command names nothing: it is gone when lks ends",
     {"-q", "-j", "3", "lock", "L", "--", "{lks}", "-q", "waitfor", "L.1"},
     0,
     "",
     "",
     {"Here"}},
    {"a timeout", {"-q", "-t", "1", "lock", "Here"}, 10, "", "", {"Here"}},
    {"a lock for a command: the command's own output stays",
     {"-q", "lock", "L", "--", "{lks}", "waitfor", "L"},
     0,
     "Waiting until L.\n",
     "",
     {"Here"}},
    {"a command that cannot run is still said",
     {"lock", "L", "-q", "--", "no-such-command-for-lks"},
     127,
     "",
     "lks: cannot run no-such-command-for-lks: ",
     {"Here"}},
    {"a lasting failure is still said",
     {"-q", "-t", "1", "lock", "missing/L"},
     10,
     "",
     "lks: cannot create missing/L: ",
     {"Here"}},
    {"a wrong command line is still answered",
     {"-q", "lock", "L", "-x"},
     255,
     WORD_ERROR_TEXT,
     "lks: unknown option \"-x\"\n" + HINT_TEXT,
     {"Here"}},
};

// err ending in ": " is a head: the system's words for the reason follow
// on the same line, as each OS words them.
void expect_row(const note_row& row) {
  SCOPED_TRACE(row.title);
  scratch_dir dir;
  write_text(dir / "Here", "");
  run_result r = run_lks(dir, with_self(row.args));
  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(r.out, lines(row.out));
  const std::string& err = row.err;
  if (err.size() >= 2 && err.compare(err.size() - 2, 2, ": ") == 0) {
    EXPECT_EQ(r.err.compare(0, err.size(), err), 0) << r.err;
    EXPECT_EQ(count_of(r.err, newline()), 1u) << r.err;
  } else {
    EXPECT_EQ(r.err, lines(err));
  }
  EXPECT_EQ(entries(dir.path), row.files);
}

TEST(notes, a_value_that_is_no_whole_number_is_said_once) {
  for (const note_row& row : ODD_SECONDS)
    expect_row(row);
}

TEST(notes, quiet_leaves_out_the_progress_messages_only) {
  for (const note_row& row : QUIET)
    expect_row(row);
}

// A stale lock broken under -q: lks says nothing, and takes it.
TEST(notes, quiet_breaks_a_stale_lock_without_a_word) {
  scratch_dir dir;
  write_text(dir / "L", "held by a process long gone\n");
  run_result r = run_lks(dir, {"-q", "-s", "1", "-t", "10", "lock", "L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The new holder's lock: its line, then its mark under the lease.
  const std::string plain = lock_text(lks_program_path());
  std::string text = read_text(dir / "L");
  EXPECT_EQ(text.compare(0, plain.size(), plain), 0) << text;
}

// A script that reads lks's messages through a pipe gets each one while
// lks still waits: the reader writes the line it read into a file, and
// that file is there before the file lks waits for is.
TEST(notes, a_message_reaches_a_pipe_while_lks_waits) {
  scratch_dir dir;
  run_options bounded;
  bounded.limit_seconds = 60;
  running_lks shell = start_shell(
      dir,
      "$LKS -t 40 waitfor go | { IFS= read -r line; printf '%s\\n' \"$line\" "
      ">seen; cat >rest; }",
      bounded);
  bool seen = eventually([&] { return exists(dir / "seen"); }, 30);
  EXPECT_TRUE(seen) << "the message never came through the pipe";
  EXPECT_FALSE(exists(dir / "go"));
  write_text(dir / "go", "");
  run_result r = finish_lks(shell);
  EXPECT_EQ(r.status, 0);
  std::string line = lines("Waiting until go.\n");
  line.resize(line.size() - 1);  // read takes the line feed, not a CR
  EXPECT_EQ(read_text(dir / "seen"), line + "\n");
  EXPECT_EQ(read_text(dir / "rest"), "");
}

std::string local_minute(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// -v says since when a lock has been there, by its time stamp, once it
// has been there for a while; a fresh one, or a run without -v, says
// nothing of it.
TEST(notes, verbose_tells_the_age_of_an_old_lock) {
  time_t two_days_ago = time(nullptr) - 2 * 24 * 3600;
  const std::string since = local_minute(two_days_ago);
  struct age_row {
    const char* title;
    std::vector<std::string> args;
    bool old;
    std::string err;
  };
  const age_row rows[] = {
      {"an old lock, and the way to free it",
       {"-v", "-t", "1", "lock", "x.lck"},
       true,
       "lks: x.lck has been there since " + since +
           "; if its holder has died, -s <seconds> frees it\n"},
      {"wait sees it too",
       {"-v", "-t", "1", "wait", "x.lck"},
       true,
       "lks: x.lck has been there since " + since +
           "; if its holder has died, -s <seconds> frees it\n"},
      {"under a lease, only its age",
       {"-v", "-s", "100000", "-t", "1", "lock", "x.lck"},
       true,
       "lks: x.lck has been there since " + since + "\n"},
      {"without -v, nothing", {"-t", "1", "lock", "x.lck"}, true, ""},
      {"a fresh lock, nothing", {"-v", "-t", "1", "lock", "x.lck"}, false, ""},
  };
  for (const age_row& row : rows) {
    SCOPED_TRACE(row.title);
    scratch_dir dir;
    write_text(dir / "x.lck", "held\n");
    if (row.old) {
      struct utimbuf times = {two_days_ago, two_days_ago};
      ASSERT_EQ(utime((dir / "x.lck").c_str(), &times), 0);
    }
    run_result r = run_lks(dir, row.args);
    EXPECT_EQ(r.status, 10);
    std::string word = row.args[row.args.size() - 2];
    EXPECT_EQ(r.out, lines(progress_text(word, "x.lck")));
    EXPECT_EQ(without_holder_lines(r.err), lines(row.err));
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"x.lck"});
  }
}

}  // namespace
