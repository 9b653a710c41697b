// -r N: up to N shared holders of one lock at once, each through a slot
// NAME.r.K beside NAME, which holds the shared text while they are in; a
// plain lock of NAME, which knows nothing of -r, waits for the last of
// them, and they wait for it.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

#include "contention.h"
#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

// NAME's text while a hold is in: a fixed prefix, the hold's own mark (32
// lower-case hexadecimal digits), CR LF; a slot's: a prefix of its own, the
// hold's mark, and its holder's.
const std::string SLOT_PREFIX =
    "lks shared slot: one holder's part of the shared lock beside it.  Do "
    "not remove.\r\nHold ";
const std::string MARK = "0123456789abcdef0123456789abcdef";
const std::string NEWER_MARK = "fedcba9876543210fedcba9876543210";
const std::string HOLDER = "00112233445566778899aabbccddeeff";
std::string hold_text(const std::string& mark) {
  return SHARED_HOLD_PREFIX + mark + "\r\n";
}
std::string slot_text(const std::string& mark) {
  return SLOT_PREFIX + mark + "\r\nHolder " + HOLDER + "\r\n";
}
const std::string HELD_S = hold_text(MARK);
const std::string HELD_SLOT = slot_text(MARK);
// The text that an older lks gave every hold, without a mark.
const std::string UNMARKED =
    "lks shared lock: held while its holders' files NAME.r.N are there.  Do "
    "not remove.\r\n";
// Stands for a hold's text with a mark of its own, drawn by the run.
const std::string ANY_HOLD = "<a hold's text>";

const std::string TRYING = "Attempting to lock S.\n";

std::string unlocking(const std::string& slot) {
  return "Attempting to unlock " + slot + ".\nUnlocked.\n";
}

// One run each, against files set up beforehand: what it prints, how it
// ends, what it leaves, and what S then holds.
struct shared_row {
  const char* title;
  std::vector<std::pair<std::string, std::string>> before;  // name, text
  std::vector<std::string> args;
  int status;
  std::string out;  // "\n" line ends
  std::vector<std::string> after;
  std::string text_after;  // of S, where S is left
  std::string err = "";
};

const std::string PLAIN = "a plain holder's lockfile.  Do not remove.\r\n";

const shared_row ROWS[] = {
    {"the first holder makes S with a hold's text, its mark drawn afresh, "
     "and takes slot 1",
     {},
     {"-r", "4", "lock", "S"},
     0,
     TRYING + "Locked S.r.1.\n",
     {"S", "S.r.1"},
     ANY_HOLD},
    {"a holder joins a shared S at the lowest free slot",
     {{"S", HELD_S}, {"S.r.1", HELD_SLOT}, {"S.r.3", HELD_SLOT}},
     {"-r", "4", "-n", "lock", "S"},
     0,
     TRYING + "Locked S.r.2.\n",
     {"S", "S.r.1", "S.r.2", "S.r.3"},
     HELD_S},
    {"with all N slots taken a holder waits, and -n gives up",
     {{"S", HELD_S}, {"S.r.1", HELD_SLOT}, {"S.r.2", HELD_SLOT}},
     {"-r", "2", "-n", "lock", "S"},
     10,
     TRYING,
     {"S", "S.r.1", "S.r.2"},
     HELD_S},
    {"a plain lock at S keeps every shared holder out",
     {{"S", PLAIN}},
     {"-r", "4", "-n", "lock", "S"},
     10,
     TRYING,
     {"S"},
     PLAIN},
    {"so does a hold's text with a bare line feed",
     {{"S", HELD_S.substr(0, HELD_S.size() - 2) + "\n"}},
     {"-r", "4", "-n", "lock", "S"},
     10,
     TRYING,
     {"S"},
     HELD_S.substr(0, HELD_S.size() - 2) + "\n"},
    {"and an older lks's hold, whose text has no mark",
     {{"S", UNMARKED}, {"S.r.1", PLAIN}},
     {"-r", "4", "-n", "lock", "S"},
     10,
     TRYING,
     {"S", "S.r.1"},
     UNMARKED},
    {"and an empty S",
     {{"S", ""}},
     {"-r", "4", "-n", "lock", "S"},
     10,
     TRYING,
     {"S"},
     ""},
    {"a fresh hold clears the slots that dead holders of earlier holds left",
     {{"S.r.1", slot_text(NEWER_MARK)}, {"S.r.3", HELD_SLOT}},
     {"-r", "3", "lock", "S"},
     0,
     TRYING + "Locked S.r.1.\n",
     {"S", "S.r.1"},
     ANY_HOLD},
    // A lock named backup.r.1 is its own: a fresh hold of backup never
    // takes it for a slot left over.
    {"and never a file at a slot's name that holds no slot's text: a user's "
     "data, another lock",
     {{"S.r.1", "precious user data\n"}, {"S.r.2", PLAIN}},
     {"-r", "3", "lock", "S"},
     0,
     TRYING + "Locked S.r.3.\n",
     {"S", "S.r.1", "S.r.2", "S.r.3"},
     ANY_HOLD},
    {"a leave that is not the last keeps S",
     {{"S", HELD_S}, {"S.r.1", HELD_SLOT}, {"S.r.4", HELD_SLOT}},
     {"-r", "4", "unlock", "S.r.1"},
     0,
     unlocking("S.r.1"),
     {"S", "S.r.4"},
     HELD_S},
    {"the last to leave deletes S",
     {{"S", HELD_S}, {"S.r.2", HELD_SLOT}},
     {"-r", "4", "unlock", "S.r.2"},
     0,
     unlocking("S.r.2"),
     {},
     ""},
    {"S with another text is never deleted by a leave",
     {{"S", PLAIN}, {"S.r.2", HELD_SLOT}},
     {"-r", "4", "unlock", "S.r.2"},
     0,
     unlocking("S.r.2"),
     {"S"},
     PLAIN},
    {"nor the S of a newer hold by the leave of an older one's slot",
     {{"S", hold_text(NEWER_MARK)}, {"S.r.2", HELD_SLOT}},
     {"-r", "4", "unlock", "S.r.2"},
     0,
     unlocking("S.r.2"),
     {"S"},
     hold_text(NEWER_MARK)},
    {"unlock of a file that holds no slot's text leaves it, says so, and -n "
     "gives up",
     {{"S", HELD_S}, {"S.r.1", PLAIN}},
     {"-r", "4", "-n", "unlock", "S.r.1"},
     10,
     "Attempting to unlock S.r.1.\n",
     {"S", "S.r.1"},
     HELD_S,
     "lks: S.r.1 does not hold a shared slot's text: it is left\n"},
    {"unlock waits for its slot to be there, and -n gives up",
     {{"S", HELD_S}, {"S.r.1", HELD_SLOT}},
     {"-r", "4", "-n", "unlock", "S.r.2"},
     10,
     "Attempting to unlock S.r.2.\n",
     {"S", "S.r.1"},
     HELD_S},
    {"the command form joins, runs the command, and leaves",
     {},
     {"-r", "2", "lock", "S", "--", "{lks}", "-n", "waitfor", "S.r.1"},
     0,
     TRYING + "Locked S.r.1.\nWaiting until S.r.1.\nUnlocked.\n",
     {},
     ""},
    {"an unlock with a command leaves, then runs it, as a plain unlock does",
     {{"S", HELD_S}, {"S.r.1", HELD_SLOT}},
     {"-r", "2", "unlock", "S.r.1", "--", "{lks}", "-n", "wait", "S"},
     0,
     unlocking("S.r.1") + "Waiting for S.\n",
     {},
     ""},
    {"a name with blanks in front is held less its blanks",
     {},
     {"-r", "2", "lock", " S"},
     0,
     "Attempting to lock  S.\nLocked  S.r.1.\n",
     {"S", "S.r.1"},
     ANY_HOLD},
};

TEST(shared, each_row) {
  for (const shared_row& row : ROWS) {
    SCOPED_TRACE(row.title);
    scratch_dir dir;
    for (const auto& file : row.before)
      write_text(dir / file.first, file.second);
    run_result r = run_lks(dir, with_self(row.args));
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, lines(row.out));
    EXPECT_EQ(r.err, lines(row.err));
    EXPECT_EQ(entries(dir.path), row.after);
    if (exists(dir / "S") && row.text_after == ANY_HOLD) {
      EXPECT_TRUE(is_shared_hold_text(read_text(dir / "S")))
          << read_text(dir / "S");
    } else if (exists(dir / "S")) {
      EXPECT_EQ(read_text(dir / "S"), row.text_after);
    }
  }
}

// Four holders of -r 4 are inside at once, a fifth waits its timeout out,
// and they leave in any order with nothing left behind.
TEST(shared, four_inside_a_fifth_waits_and_nothing_is_left) {
  scratch_dir dir;
  for (int k = 1; k <= 4; ++k) {
    run_result r = run_lks(dir, {"-r", "4", "-n", "lock", "S"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines(TRYING + "Locked S.r." + std::to_string(k) + ".\n"));
  }
  run_result fifth = run_lks(dir, {"-r", "4", "-t", "1", "lock", "S"});
  EXPECT_EQ(fifth.status, 10);
  EXPECT_GE(fifth.seconds, 1.0);
  EXPECT_EQ(fifth.out, lines(TRYING));
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"S", "S.r.1", "S.r.2",
                                                         "S.r.3", "S.r.4"}));
  for (const char* slot : {"S.r.3", "S.r.1", "S.r.4"}) {
    EXPECT_EQ(run_lks(dir, {"-r", "4", "unlock", slot}).out,
              lines(unlocking(slot)));
    EXPECT_TRUE(exists(dir / "S")) << "S went while S.r.2 was held";
  }
  EXPECT_EQ(run_lks(dir, {"-r", "4", "unlock", "S.r.2"}).status, 0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// A plain lock waits until the last shared holder has left; while it
// holds S, a shared holder waits for it in turn.
TEST(shared, a_plain_lock_and_the_shared_holders_exclude_each_other) {
  scratch_dir dir;
  ASSERT_EQ(run_lks(dir, {"-r", "3", "lock", "S"}).status, 0);
  ASSERT_EQ(run_lks(dir, {"-r", "3", "lock", "S"}).status, 0);
  running_lks writer = start_lks(dir, {"-t", "30", "lock", "S"});
  ASSERT_TRUE(wait_until_pausing(writer, 10));
  EXPECT_EQ(run_lks(dir, {"-r", "3", "unlock", "S.r.1"}).status, 0);
  sleep_seconds(1.2);  // two of the writer's looks
  EXPECT_FALSE(has_ended(writer)) << "the writer got in beside S.r.2";
  EXPECT_EQ(run_lks(dir, {"-r", "3", "unlock", "S.r.2"}).status, 0);
  run_result w = finish_lks(writer);
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.out, lines(TRYING + "Locked.\n"));
  EXPECT_EQ(read_text(dir / "S"), lock_text(lks_program_path()));
  run_result reader = run_lks(dir, {"-r", "3", "-t", "1", "lock", "S"});
  EXPECT_EQ(reader.status, 10);
  EXPECT_GE(reader.seconds, 1.0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"S"});
  EXPECT_EQ(run_lks(dir, {"unlock", "S"}).status, 0);
  EXPECT_EQ(run_lks(dir, {"-r", "3", "-n", "lock", "S"}).out,
            lines(TRYING + "Locked S.r.1.\n"));
}

// A command-form holder killed outright renews nothing any more: a
// writer's lease breaks S after it, and the next fresh hold clears the
// slot that the dead holder left.
TEST(shared, a_killed_holder_is_broken_by_the_lease) {
  if (!target_is_posix())
    GTEST_SKIP() << "SIGKILL is a POSIX signal";
  scratch_dir dir;
  running_lks reader =
      start_lks(dir, {"-r", "4", "-s", "2", "lock", "S", "--", "sh", "-c",
                      "echo $$ >child; exec sleep 60"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "child"); }, 20));
  // Renewed meanwhile: a writer's lease never breaks a live holder's S.
  run_result early = run_lks(dir, {"-s", "2", "-t", "4", "lock", "S"});
  EXPECT_EQ(early.status, 10) << "a live holder's hold was broken";
  EXPECT_EQ(early.out, lines(TRYING));
  kill(reader.pid, SIGKILL);
  finish_lks(reader);
  kill(atoi(read_text(dir / "child").c_str()), SIGKILL);
  unlink((dir / "child").c_str());
  run_result writer = run_lks(dir, {"-s", "2", "-t", "30", "lock", "S"});
  EXPECT_EQ(writer.status, 0);
  EXPECT_GE(writer.seconds, 2.0);
  EXPECT_EQ(writer.out, lines(TRYING + "Removed stale lock S.\nLocked.\n"));
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"S", "S.r.1"}));
  EXPECT_EQ(run_lks(dir, {"unlock", "S"}).status, 0);
  EXPECT_EQ(run_lks(dir, {"-r", "4", "lock", "S"}).out,
            lines(TRYING + "Locked S.r.1.\n"));
  EXPECT_EQ(run_lks(dir, {"-r", "4", "unlock", "S.r.1"}).status, 0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// With every slot taken, a waiting holder under -s breaks the slot that
// nobody renews, and leaves the one whose holder renews it alone.
TEST(shared, a_full_room_breaks_only_the_slot_nobody_renews) {
  scratch_dir dir;
  running_lks holder =
      start_lks(dir, {"-r", "2", "-s", "2", "lock", "S", "--",
                      lks_program_path(), "-t", "8", "waitfor", "never"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "S.r.1"); }, 20));
  write_text(dir / "S.r.2", "held by a process long gone\n");
  run_result r = run_lks(dir, {"-r", "2", "-s", "2", "-t", "20", "lock", "S"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            lines(TRYING + "Removed stale lock S.r.2.\nLocked S.r.2.\n"));
  EXPECT_GE(r.seconds, 2.0);
  EXPECT_FALSE(has_ended(holder)) << "the renewing holder was cut short";
  run_result held = finish_lks(holder);
  EXPECT_EQ(held.status, 10);
  EXPECT_EQ(held.out, lines(TRYING + "Locked S.r.1.\nWaiting until never.\n"
                                     "Unlocked.\n"));
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"S", "S.r.2"}));
  EXPECT_TRUE(is_shared_hold_text(read_text(dir / "S")));
}

// A guard that a holder killed inside a join or a leave left behind keeps
// every join and leave out until it has stood unchanged for the guard's
// stale bound (10 s), with or without -s; then it is deleted.
TEST(shared, a_guard_left_behind_is_broken_after_its_bound) {
  struct guard_case {
    std::vector<std::string> args;
    int status;
    std::string out;
    double at_least;
    std::vector<std::string> after;
  };
  const guard_case CASES[] = {
      {{"-r", "2", "-t", "1", "lock", "S"}, 10, TRYING, 1.0, {"S.break"}},
      {{"-r", "2", "-t", "30", "lock", "S"},
       0,
       TRYING + "Locked S.r.1.\n",
       10.0,
       {"S", "S.r.1"}},
      {{"-r", "2", "-s", "1", "-t", "30", "lock", "S"},
       0,
       TRYING + "Locked S.r.1.\n",
       10.0,
       {"S", "S.r.1"}},
  };
  for (const guard_case& c : CASES) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    scratch_dir dir;
    write_text(dir / "S.break", "");
    run_result r = run_lks(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_GE(r.seconds, c.at_least);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(dir.path), c.after);
  }
}

// Under -f a writer that sits in the room is not starved by readers that
// join again and again, each inside while another is: the next reader
// names the seated writer rather than join ahead of it.
TEST(shared, a_seated_writer_gets_in_between_looping_readers) {
  if (!target_is_posix())
    GTEST_SKIP() << "the readers are a POSIX shell's";
  scratch_dir dir;
  std::string reader =
      "while [ ! -e stop ]; do $LKS -f -r 4 -t 60 lock S -- sleep 0.4"
      " >/dev/null || { echo \"a reader ended with $?\" >>errors; exit 1; };"
      " done\n";
  run_options looping;
  looping.limit_seconds = 120;
  std::vector<running_lks> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(start_shell(dir, reader, looping));
    sleep_seconds(0.15);  // inside at staggered times
  }
  ASSERT_TRUE(eventually([&] { return exists(dir / "S"); }, 20));
  sleep_seconds(1.0);
  run_result writer = run_lks(dir, {"-f", "-t", "20", "lock", "S"});
  EXPECT_EQ(writer.status, 0) << "the writer was starved";
  EXPECT_EQ(writer.out, lines(TRYING + "Locked.\n"));
  EXPECT_EQ(read_text(dir / "S"), lock_text(lks_program_path()));
  EXPECT_EQ(run_lks(dir, {"-f", "unlock", "S"}).status, 0);
  write_text(dir / "stop", "");
  for (running_lks& r : readers)
    EXPECT_EQ(finish_lks(r).status, 0);
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"stop"});
}

// 32 readers of -r 8 and 4 writers loop on one lock, each counting who is
// inside: never a writer beside anyone, never more than 8 readers, and
// readers do share it.  With -f as well, where the writers take turns.
TEST(shared, readers_and_writers_looping_never_meet) {
  if (!target_is_posix())
    GTEST_SKIP() << "the holders are a POSIX shell's";
  for (const char* options : {"", "-f"}) {
    SCOPED_TRACE(std::string("options: ") + options);
    scratch_dir dir;
    shared_counts counted =
        run_readers_and_writers(dir, "S", options, 32, 4, 8, 2);
    EXPECT_EQ(counted.reader_holds, 64);
    EXPECT_EQ(counted.writer_holds, 8);
    EXPECT_FALSE(counted.writer_overlaps) << counted.log;
    EXPECT_LE(counted.most_readers, 8) << counted.log;
    EXPECT_GT(counted.most_readers, 1) << counted.log;
    EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"in", "log"}));
  }
}

// Faults at one call: strace holds a run of lks at the call where the
// fault lives (-P: only the calls on that path count), or a command leaves
// what a killed run would.
bool strace_works() {
  static const bool works =
      system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
  return works;
}

// The words that put strace in front of a run: calls on path, those of
// the set calls, are delayed by seconds (when: the how-manieth), or fail
// with error.
std::vector<std::string> strace_words(const std::string& path,
                                      const std::string& calls,
                                      const std::string& tampering) {
  return {"strace",
          "-f",
          "-qq",
          "-o",
          "/dev/null",
          "-P",
          path,
          "-e",
          "trace=" + calls,
          "-e",
          "inject=" + calls + ":" + tampering};
}

run_options traced(const std::string& path, const std::string& calls,
                   const std::string& tampering) {
  run_options options;
  options.prefix = strace_words(path, calls, tampering);
  // LeakSanitizer cannot work under a tracer and would fail the run.
  options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  options.limit_seconds = 90;
  return options;
}

std::string delayed(int seconds, int when) {
  return "delay_enter=" + std::to_string(seconds * 1000000) +
         ":when=" + std::to_string(when);
}

const std::string TRYING_X = "Attempting to lock X.\n";

// A -r -s reader held up in its write of "Locked X.r.1." (a pipe nobody
// reads does the same) while a writer's lease breaks X: before its command
// it looks again at X and at its slot, and runs nothing beside the writer.
TEST(shared_faults, a_reader_held_up_before_its_command_looks_again_at_x) {
  if (!target_is_posix() || !strace_works())
    GTEST_SKIP() << "strace holds a Linux process at one call";
  scratch_dir dir;
  write_text(dir / "out", "");
  std::string words;
  for (const std::string& word :
       strace_words(dir / "out", "write", delayed(6, 2)))
    words += word + " ";
  running_lks reader =
      start_shell(dir, "ASAN_OPTIONS=detect_leaks=0 exec " + words +
                           "$LKS -r 2 -s 1 lock X -- touch ran >out 2>err");
  ASSERT_TRUE(eventually([&] { return exists(dir / "X.r.1"); }, 20));
  run_result writer = run_lks(dir, {"-s", "1", "-t", "20", "lock", "X"});
  EXPECT_EQ(writer.status, 0);
  EXPECT_EQ(writer.out, lines(TRYING_X + "Removed stale lock X.\nLocked.\n"));
  EXPECT_FALSE(has_ended(reader)) << "the reader was not held up meanwhile";
  run_result r = finish_lks(reader);
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(read_text(dir / "out"), TRYING_X + "Locked X.r.1.\n");
  EXPECT_EQ(read_text(dir / "err"),
            "lks: X.r.1 is no longer this run's lock: the command was not "
            "run\n");
  EXPECT_FALSE(exists(dir / "ran")) << "the reader ran beside the writer";
  EXPECT_EQ(read_text(dir / "X").find(lock_text(lks_program_path())), 0u)
      << "X is the writer's";
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"X", "err", "out"}));
}

// A writer's lease counts X unchanged since its last renewal, and a hold
// of scripts renews nothing: a join into such a hold under -s moves X's
// times, so that the writer's count starts again and its break never lands
// a moment after the join, before the joiner's command first renews X.
TEST(shared_faults, a_join_under_a_lease_renews_x) {
  if (!target_is_posix())
    GTEST_SKIP() << "the change time is read with stat";
  scratch_dir dir;
  auto changed = [&] {
    struct stat status;
    EXPECT_EQ(stat((dir / "X").c_str(), &status), 0);
    return status.st_ctim.tv_sec * 1000000000ll + status.st_ctim.tv_nsec;
  };
  ASSERT_EQ(run_lks(dir, {"-r", "4", "-s", "2", "lock", "X"}).status, 0);
  long long first = changed();
  sleep_seconds(1.1);
  ASSERT_EQ(run_lks(dir, {"-r", "4", "-s", "2", "lock", "X"}).status, 0);
  EXPECT_GT(changed(), first) << "the join left X as the first made it";
}

// A client may answer "no such file" from its cache (SMB keeps it 5 s by
// default, NFS with lookupcache=all likewise): here every stat of report
// says so.  Only the exclusive create tells, and it finds report there: the
// joiner never clears the inside reader's slot, and a writer stays out.
TEST(shared_faults, a_join_never_believes_a_cached_no_such_file) {
  if (!target_is_posix() || !strace_works())
    GTEST_SKIP() << "strace makes the stat fail on Linux";
  scratch_dir dir;
  running_lks inside =
      start_lks(dir, with_self({"-r", "2", "lock", "report", "--", "{lks}",
                                "-t", "60", "waitfor", "go"}));
  ASSERT_TRUE(eventually([&] { return exists(dir / "report.r.1"); }, 20));
  std::string slot = read_text(dir / "report.r.1");
  run_result joiner =
      run_lks(dir, {"-r", "2", "-t", "3", "lock", "report", "--", "true"},
              traced("report", "%%stat", "error=ENOENT"));
  EXPECT_EQ(joiner.status, 10);
  EXPECT_EQ(read_text(dir / "report.r.1"), slot)
      << "the inside reader's slot was cleared";
  EXPECT_FALSE(exists(dir / "report.r.2"));
  EXPECT_EQ(run_lks(dir, {"-n", "lock", "report"}).status, 10)
      << "a writer got in beside the reader";
  write_text(dir / "go", "");
  EXPECT_EQ(finish_lks(inside).status, 0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"go"});
}

// A fresh join clears only what holds a slot's text: a user's file, a hard
// link to one, a symbolic link and another lock at a slot's name stay, and
// the hold takes the free slot among them.
TEST(shared_faults, a_fresh_join_deletes_no_file_that_is_not_a_slot) {
  if (!target_is_posix())
    GTEST_SKIP() << "links are made the POSIX way";
  scratch_dir dir;
  write_text(dir / "data", "precious user data\n");
  write_text(dir / "report.r.5", "precious user data\n");
  ASSERT_EQ(link((dir / "data").c_str(), (dir / "report.r.7").c_str()), 0);
  ASSERT_EQ(symlink("data", (dir / "report.r.2").c_str()), 0);
  write_text(dir / "report.r.1000", lock_text("/usr/bin/lks"));
  run_result r = run_lks(dir, {"-r", "1000", "lock", "report"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines("Attempting to lock report.\nLocked report.r.1.\n"));
  EXPECT_EQ(
      entries(dir.path),
      (std::vector<std::string>{"data", "report", "report.r.1", "report.r.1000",
                                "report.r.2", "report.r.5", "report.r.7"}));
  EXPECT_EQ(read_text(dir / "report.r.5"), "precious user data\n");
  EXPECT_EQ(read_text(dir / "report.r.7"), "precious user data\n");
  EXPECT_EQ(run_lks(dir, {"-r", "1000", "unlock", "report.r.1"}).status, 0);
  EXPECT_EQ(entries(dir.path),
            (std::vector<std::string>{"data", "report.r.1000", "report.r.2",
                                      "report.r.5", "report.r.7"}));
  // The slots of -j 2 lock X.r are locks of their own.
  EXPECT_EQ(run_lks(dir, {"-j", "2", "lock", "X.r"}).status, 0);
  EXPECT_EQ(run_lks(dir, {"-r", "4", "lock", "X"}).out,
            lines("Attempting to lock X.\nLocked X.r.2.\n"));
  EXPECT_TRUE(exists(dir / "X.r.1")) << "a -j slot was taken for a leftover";
}

// A joiner held up at the create of X for longer than the guard's stale
// bound, while another reader makes the hold and goes in: on resuming it
// finds X there, takes nothing of the other's, joins beside it, and its
// leave keeps X for it.
TEST(shared_faults, a_joiner_held_up_at_the_create_of_x_takes_nothing) {
  if (!target_is_posix() || !strace_works())
    GTEST_SKIP() << "strace holds a Linux process at one call";
  scratch_dir dir;
  running_lks joiner =
      start_lks(dir, {"-r", "2", "-s", "2", "lock", "X", "--", "true"},
                traced("X", "openat", delayed(12, 1)));
  ASSERT_TRUE(eventually([&] { return exists(dir / "X.break"); }, 20));
  running_lks other = start_lks(
      dir,
      with_self({"-r", "2", "-s", "2", "-t", "60", "lock", "X", "--", "sh",
                 "-c", "touch in; exec \"$0\" -t 50 waitfor go", "{lks}"}));
  ASSERT_TRUE(eventually([&] { return exists(dir / "in"); }, 40));
  run_result joined = finish_lks(joiner);
  EXPECT_EQ(joined.status, 0);
  EXPECT_FALSE(has_ended(other)) << "the other reader was cut short";
  EXPECT_EQ(run_lks(dir, {"-n", "lock", "X"}).status, 10)
      << "a writer got in beside the other reader";
  EXPECT_TRUE(exists(dir / "X.r.1"));
  write_text(dir / "go", "");
  EXPECT_EQ(finish_lks(other).status, 0);
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"go", "in"}));
}

// A leaver held up at the unlink of its slot for longer than the guard's
// stale bound and the lease, while a writer breaks its hold and a new
// reader makes the next: on resuming it deletes nothing of the new hold's
// X, and a writer stays out while the new reader is in.
TEST(shared_faults, a_leaver_held_up_keeps_the_next_holds_x) {
  if (!target_is_posix() || !strace_works())
    GTEST_SKIP() << "strace holds a Linux process at one call";
  scratch_dir dir;
  running_lks leaver =
      start_lks(dir, {"-r", "2", "-s", "2", "lock", "X", "--", "touch", "done"},
                traced("X.r.1", "unlink,unlinkat", delayed(25, 1)));
  ASSERT_TRUE(eventually(
      [&] { return exists(dir / "done") && exists(dir / "X.break"); }, 20));
  run_result writer =
      run_lks(dir, {"-s", "2", "-t", "40", "lock", "X", "--", "true"});
  EXPECT_EQ(writer.status, 0);
  EXPECT_EQ(writer.out,
            lines(TRYING_X + "Removed stale lock X.\nLocked.\nUnlocked.\n"));
  running_lks next = start_lks(
      dir,
      with_self({"-r", "2", "-s", "2", "-t", "30", "lock", "X", "--", "sh",
                 "-c", "touch in; exec \"$0\" -t 50 waitfor go", "{lks}"}));
  ASSERT_TRUE(eventually([&] { return exists(dir / "in"); }, 20));
  EXPECT_FALSE(has_ended(leaver)) << "the leaver was not held up meanwhile";
  EXPECT_EQ(finish_lks(leaver).status, 0);
  EXPECT_EQ(run_lks(dir, {"-n", "lock", "X"}).status, 10)
      << "a writer got in beside the new reader";
  EXPECT_TRUE(exists(dir / "X"));
  write_text(dir / "go", "");
  EXPECT_EQ(finish_lks(next).status, 0);
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"done", "go", "in"}));
}

// A command that leaves X.break behind, as a run killed inside a guard
// does: the leave after it waits for the guard no longer than its bound
// (the guard's own stale rule frees it first, with or without -s), says
// why once, and ends with the command's status, leaving nothing; a SIGTERM
// while it waits cannot cut it short.
TEST(shared_faults, a_leave_after_a_leftover_guard_is_bounded_and_whole) {
  if (!target_is_posix())
    GTEST_SKIP() << "the command and the signal are POSIX ones";
  for (bool terminated : {false, true}) {
    SCOPED_TRACE(terminated ? "a SIGTERM during the leave" : "left alone");
    scratch_dir dir;
    run_options bounded;
    bounded.limit_seconds = 60;
    running_lks reader = start_lks(dir,
                                   {"-r", "2", "lock", "X", "--", "sh", "-c",
                                    "printf '' >X.break; exit 7"},
                                   bounded);
    if (terminated) {
      ASSERT_TRUE(eventually([&] { return exists(dir / "X.break"); }, 20));
      ASSERT_TRUE(wait_until_pausing(reader, 20));
      kill(reader.pid, SIGTERM);
    }
    run_result r = finish_lks(reader);
    // The command's status; a SIGTERM held until the leave is done may end
    // lks then.
    if (terminated)
      EXPECT_TRUE(r.status == 7 || r.status == 128 + SIGTERM) << r.status;
    else
      EXPECT_EQ(r.status, 7);
    EXPECT_LT(r.seconds, 40.0);
    EXPECT_EQ(r.out, lines(TRYING_X + "Locked X.r.1.\nUnlocked.\n"));
    EXPECT_EQ(count_of(r.err,
                       "lks: X.break stays in the way of the leave: "
                       "it waits up to 30 s for it to go\n"),
              1u)
        << r.err;
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
    run_result writer = run_lks(dir, {"-n", "lock", "X"});
    EXPECT_EQ(writer.status, 0);
    EXPECT_EQ(run_lks(dir, {"unlock", "X"}).status, 0);
  }
}

// A last component of 252 bytes or more: the slots' files are cut as the
// guard's is, and the hold is joined and left by the names lock prints.
TEST(shared_faults, a_long_name_is_joined_and_left) {
  scratch_dir dir;
  for (size_t length : {252u, 255u}) {
    SCOPED_TRACE(length);
    std::string name(length, 'n');
    run_result r = run_lks(dir, {"-r", "20", "-n", "lock", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines("Attempting to lock " + name + ".\nLocked " + name +
                           ".r.1.\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(dir.path).size(), 2u);
    run_result left = run_lks(dir, {"-r", "20", "unlock", name + ".r.1"});
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

}  // namespace
