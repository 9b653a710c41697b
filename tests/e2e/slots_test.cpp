// -j N: at most N holders at once, through the slots NAME.1 ... NAME.N;
// the script form names its slot, wait and waitfor look at all N, each
// slot has its own lease, and the file NAME itself is never touched.
// Rows that need a shell or signals run against Linux only.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contention.h"
#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Nine workers share three slots: each counts who is inside with a
// directory of its own, which a holder makes and removes; never more than
// three, and three do get in together.
TEST(slots, never_more_holders_than_slots) {
  if (!target_is_posix())
    GTEST_SKIP() << "the workers are a POSIX shell's";
  scratch_dir dir;
  slot_counts counted = run_nine_slot_workers(dir, "-j 3 -t 60", 0.6);
  EXPECT_EQ(counted.holds, 9);
  EXPECT_EQ(counted.most, 3) << counted.counts;
  for (int i = 0; i < 9; ++i) {
    std::string out = read_text(dir / ("out" + std::to_string(i)));
    EXPECT_NE(out.find("Locked S."), std::string::npos) << out;
    EXPECT_NE(out.find("Unlocked.\n"), std::string::npos) << out;
  }
  EXPECT_EQ(sorted(entries(dir.path)),
            sorted({"counts", "out0", "out1", "out2", "out3", "out4", "out5",
                    "out6", "out7", "out8"}));
}

struct slot_row {
  const char* title;
  std::vector<std::string> before;  // files in dir before the run
  std::vector<std::string> args;
  int status;
  std::string out;                 // "\n" line ends
  std::vector<std::string> after;  // files in dir afterwards
  // What a wrong command line says on standard error before the way to
  // the options.
  std::string fault = "";
};

const std::string TRYING = "Attempting to lock S.\n";

// S.1 ... S.last, in the order that entries() lists them.
std::vector<std::string> slots_up_to(int last) {
  std::vector<std::string> names;
  for (int slot = 1; slot <= last; ++slot)
    names.push_back("S." + std::to_string(slot));
  return sorted(names);
}

// One run each, against files set up beforehand.
const slot_row ROWS[] = {
    {"lock takes the lowest free slot and names it; S itself is not looked "
     "at",
     {"S", "S.1"},
     {"-j", "3", "lock", "S"},
     0,
     TRYING + "Locked S.2.\n",
     {"S", "S.1", "S.2"}},
    {"with every slot held, lock gives up at its timeout and its command "
     "never runs",
     {"S.1", "S.2"},
     {"-j", "2", "-t", "1", "lock", "S", "--", "{lks}", "lock", "ran"},
     10,
     TRYING,
     {"S.1", "S.2"}},
    {"a slot's number is written in decimal, most significant digit first",
     slots_up_to(11),
     {"-j", "12", "-n", "lock", "S"},
     0,
     TRYING + "Locked S.12.\n",
     slots_up_to(12)},
    {"a slot beyond N is no slot",
     {"S.1", "S.2", "S.3"},
     {"-j", "2", "-n", "lock", "S"},
     10,
     TRYING,
     {"S.1", "S.2", "S.3"}},
    {"a plain unlock of the slot's name frees it",
     {"S.1", "S.2"},
     {"unlock", "S.2"},
     0,
     "Attempting to unlock S.2.\nUnlocked.\n",
     {"S.1"}},
    {"the command form releases the slot it took",
     {"S.1"},
     {"-j", "2", "lock", "S", "--", "{lks}", "-n", "waitfor", "S.2"},
     0,
     TRYING + "Locked S.2.\nWaiting until S.2.\nUnlocked.\n",
     {"S.1"}},
    {"waitfor ends once any slot is there",
     {"S.3"},
     {"-j", "3", "-n", "waitfor", "S"},
     0,
     "Waiting until S.\n",
     {"S.3"}},
    {"wait does not end while any slot is there",
     {"S.3"},
     {"-j", "3", "-n", "wait", "S"},
     10,
     "Waiting for S.\n",
     {"S.3"}},
    {"wait ends once no slot is there, whatever S itself is",
     {"S", "S.4"},
     {"-j", "3", "-n", "wait", "S"},
     0,
     "Waiting for S.\n",
     {"S", "S.4"}},
    {"-j 0 is a wrong command line",
     {},
     {"-j", "0", "lock", "S"},
     255,
     "The number after -j must be from 1 to 1000.\n",
     {},
     "lks: -j \"0\": the number of holders is 1 to 1000, in plain digits\n"},
    {"-j 1001 too",
     {},
     {"lock", "S", "-j", "1001"},
     255,
     TRYING + "The number after -j must be from 1 to 1000.\n",
     {},
     "lks: -j \"1001\": the number of holders is 1 to 1000, in plain "
     "digits\n"},
    {"unlock takes no -j",
     {"S.1"},
     {"-j", "2", "unlock", "S"},
     255,
     "Attempting to unlock S.\n-j is for wait, waitfor and lock: unlock a "
     "slot by its name.\n",
     {"S.1"},
     "lks: -j is for wait, waitfor and lock: unlock a slot by its name\n"},
    {"a pattern names no slots",
     {},
     {"-j", "2", "lock", "S*"},
     255,
     "Attempting to lock S*.\n-j takes a file name without * or ?.\n",
     {},
     "lks: -j takes a file name without * or ?\n"},
};

TEST(slots, each_row) {
  for (const slot_row& row : ROWS) {
    SCOPED_TRACE(row.title);
    scratch_dir dir;
    for (const std::string& name : row.before)
      write_text(dir / name, "held\n");
    run_result r = run_lks(dir, with_self(row.args));
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, lines(row.out));
    EXPECT_EQ(r.err, row.status == 255 ? lines(row.fault + HINT_TEXT) : "");
    EXPECT_EQ(entries(dir.path), row.after);
  }
}

// A last component of 254 or 255 bytes: NAME.K would be too long a name
// for the file system, so each slot's file is named as the guard is then
// (NAME cut, "~" and its hash, ".K"), and the slots are taken, printed
// and unlocked by the names lock prints, NAME.K in full.
TEST(slots, a_long_name_has_slots_that_fit) {
  for (size_t length : {254u, 255u}) {
    SCOPED_TRACE(length);
    scratch_dir dir;
    std::string name(length, 'n');
    std::string trying = "Attempting to lock " + name + ".\n";
    for (int slot = 1; slot <= 2; ++slot) {
      run_result r = run_lks(dir, {"-j", "2", "-n", "lock", name});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, lines(trying + "Locked " + name + "." +
                             std::to_string(slot) + ".\n"));
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(entries(dir.path).size(), static_cast<size_t>(slot));
    }
    run_result full = run_lks(dir, {"-j", "2", "-n", "lock", name});
    EXPECT_EQ(full.status, 10);
    EXPECT_EQ(full.err, "");
    run_result waited = run_lks(dir, {"-j", "2", "-n", "wait", name});
    EXPECT_EQ(waited.status, 10);
    for (const char* slot : {".2", ".1"}) {
      run_result freed = run_lks(dir, {"-n", "unlock", name + slot});
      EXPECT_EQ(freed.status, 0);
      EXPECT_EQ(freed.out, lines("Attempting to unlock " + name + slot +
                                 ".\nUnlocked.\n"));
    }
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

bool strace_works() {
  static const bool works =
      system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
  return works;
}

// A creation refused because another holder's file stood there is a race
// lost, not a failure: here the slot's first creation is told EEXIST, as
// when a holder took it and let it go between two looks, and nothing is
// said.  A directory at the slot is a failure that lasts, and is said.
TEST(slots, a_race_lost_is_never_said_as_a_failure) {
  if (!target_is_posix() || !strace_works())
    GTEST_SKIP() << "needs strace to fail one creation";
  struct race_row {
    const char* title;
    std::vector<std::string> args;
    const char* failing;  // the name whose first creation loses
    std::string out;
  };
  const race_row rows[] = {
      {"a slot",
       {"-j", "1", "-t", "20", "lock", "S"},
       "S.1",
       TRYING + "Locked S.1.\n"},
      {"a plain lock", {"-t", "20", "lock", "S"}, "S", TRYING + "Locked.\n"},
  };
  for (const race_row& row : rows) {
    SCOPED_TRACE(row.title);
    scratch_dir dir;
    scratch_dir traces;
    std::string trace = traces / "trace";
    run_options losing;
    losing.prefix = {"strace",
                     "-f",
                     "-qq",
                     "-o",
                     trace,
                     "-P",
                     row.failing,
                     "-e",
                     "trace=openat",
                     "-e",
                     "inject=openat:error=EEXIST:when=1"};
    losing.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    run_result r = run_lks(dir, row.args, losing);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines(row.out));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(read_text(trace).find("(INJECTED)"), std::string::npos)
        << "the creation was never refused";
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{row.failing});
  }
  scratch_dir dir;
  ASSERT_EQ(mkdir((dir / "S.1").c_str(), 0755), 0);
  run_result r = run_lks(dir, {"-j", "1", "-t", "1", "lock", "S"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, lines(TRYING));
  EXPECT_EQ(r.err, "lks: cannot create S.1: Is a directory\n");
}

// Under -s each slot is leased on its own: a slot nobody renews is broken
// and taken, while the slot of a holder that renews is left alone.
TEST(slots, each_slot_has_its_own_lease) {
  scratch_dir dir;
  write_text(dir / "S.1", "held by a process long gone\n");
  running_lks holder =
      start_lks(dir, {"-j", "2", "-s", "2", "lock", "S", "--",
                      lks_program_path(), "-t", "8", "waitfor", "never"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "S.2"); }, 20));
  run_result r = run_lks(dir, {"-j", "2", "-s", "2", "-t", "20", "lock", "S"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(TRYING + "Removed stale lock S.1.\nLocked S.1.\n"));
  EXPECT_GE(r.seconds, 2.0);
  EXPECT_FALSE(has_ended(holder)) << "the renewing holder was cut short";
  run_result held = finish_lks(holder);
  EXPECT_EQ(held.status, 10);
  EXPECT_EQ(held.out, lines(TRYING + "Locked S.2.\nWaiting until never.\n"
                                     "Unlocked.\n"));
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"S.1"});
}

}  // namespace
