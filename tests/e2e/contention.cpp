/*
 * Puts many processes in contention for one lock through generated shell scripts, then judges them
 * by the files they leave in the scratch directory. Holders append what they see while inside to
 * files such as "counts" and "log", and failures go to "errors", which stays absent when all is
 * well. Those files are read only after the shells have been waited for, since a running holder
 * may still write. The scripts call $LKS, which has to be set in the shell's environment or by a
 * line in front of the script.
 */
#include "contention.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"

// The caller must create "counter" first. Its read and write are separate steps, so two holders at
// once could lose an increment. A failed lock ends the script, while a failed unlock is noted and
// the loop goes on. The name goes in unquoted, so it must be a single plain shell word.
std::string locker_script(const std::string& name, int timeout, int rounds) {
  const std::string lks = "  $LKS -t " + std::to_string(timeout);
  return "i=0\n"
         "while [ $i -lt " +
         std::to_string(rounds) + " ]; do\n" + lks + " lock " + name +
         " >/dev/null ||"
         " { echo \"lock ended with $?\" >>errors; exit 1; }\n"
         "  mkdir holder 2>/dev/null || echo overlap >>errors\n"
         "  n=$(cat counter); echo $((n + 1)) >counter\n"
         "  rmdir holder\n" +
         lks + " unlock " + name +
         " >/dev/null ||"
         " echo \"unlock ended with $?\" >>errors\n"
         "  i=$((i + 1))\n"
         "done\n";
}

void expect_exclusion(const scratch_dir& dir, const std::string& name,
                      int holds) {
  // Twelve lockers of ten rounds each must leave "120"; a lost increment leaves less.
  EXPECT_EQ(read_text(dir / "counter"), std::to_string(holds) + "\n");
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  EXPECT_FALSE(exists(dir / name));
}

namespace {

// Until the file "stop" appears, the lock again and again, held through a
// sleep of the shell's and let go by unlock -f, which names the next
// waiter; a holder whose lock or unlock fails says so in "errors".
std::string looping_holder_script(const std::string& lock, bool native,
                                  double hold_seconds) {
  std::string script;
  // Overrides $LKS for this script only, so both kinds of holder can share the loop below.
  if (native)
    script = "LKS='" + native_lks_program() + "'\n";
  return script +
         "while [ ! -e stop ]; do\n"
         "  $LKS -f -t 60 lock '" +
         lock +
         "' >/dev/null ||"
         " { echo \"a holder's lock ended with $?\" >>errors; exit 1; }\n"
         "  sleep " +
         std::to_string(hold_seconds) +
         "\n"
         "  $LKS -f unlock '" +
         lock +
         "' >/dev/null ||"
         " echo \"a holder's unlock ended with $?\" >>errors\n"
         "done\n";
}

}  // namespace

void expect_turns(const scratch_dir& dir, const turn_sides& sides, int holders,
                  double hold_seconds, int rounds, int bound_seconds) {
  run_options waiter;
  waiter.native = sides.waiter_native;
  // Longer than the waiter's own -t, so that a waiter kept out ends by its own timeout and reports
  // a status. A bound of 6 gives 66 s.
  waiter.limit_seconds = bound_seconds + 60;
  run_options looping;
  // The holders must outlast the wait for the first hold, the pause and the waiter's whole turn: a
  // bound of 6 gives 144 s.
  looping.limit_seconds = 4 * bound_seconds + 120;
  // This build's own lks ends its lines as Linux does, whatever the target.
  auto as_written = [&](const std::string& text) {
    return sides.waiter_native ? text : lines(text);
  };
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A "stop" left from the round before would end the new loops before their first hold.
    unlink((dir / "stop").c_str());
    std::vector<running_lks> loops;
    for (int h = 0; h < holders; ++h)
      loops.push_back(
          start_shell(dir,
                      looping_holder_script(sides.holders_lock,
                                            sides.holders_native, hold_seconds),
                      looping));
    // Not fatal on failure, so that the loops already started are still stopped and collected
    // below.
    EXPECT_TRUE(eventually([&] { return exists(sides.lock_path); }, 30));
    sleep_seconds(1.0);  // every holder at it, past its start
    run_result r = run_lks(
        dir,
        {"-f", "-t", std::to_string(bound_seconds), "lock", sides.waiter_lock},
        waiter);
    EXPECT_EQ(r.status, 0) << "the waiter did not get in within "
                           << bound_seconds << " s";
    EXPECT_EQ(r.out, as_written(progress_text("lock", sides.waiter_lock) +
                                "Locked.\n"));
    // Only a waiter that got in has a hold to release; an unlock after a failed lock could let go
    // a holder's lock.
    if (r.status == 0) {
      EXPECT_EQ(
          run_lks(dir, {"-f", "unlock", sides.waiter_lock}, waiter).status, 0);
    }
    // Comes after the waiter's unlock, since a holder may be queued behind it and sees "stop" only
    // between two holds.
    write_text(dir / "stop", "");
    for (running_lks& loop : loops)
      EXPECT_EQ(finish_lks(loop).status, 0);
  }
  unlink((dir / "stop").c_str());
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
}

// "counts" is appended to, so the directory must hold none from an earlier run.
slot_counts run_nine_slot_workers(const scratch_dir& dir,
                                  const std::string& options,
                                  double hold_seconds) {
  std::string script;
  // The single quotes leave $$ to the inner sh, which gives each worker its own directory name;
  // the outer shell's $$ would be the same for all nine. A worker lists after its mkdir, so it
  // counts itself too.
  for (int i = 0; i < 9; ++i)
    script += "$LKS " + options +
              " lock S -- sh -c 'mkdir in.$$; ls -d in.* | wc -l >>counts;"
              " sleep " +
              std::to_string(hold_seconds) + "; rmdir in.$$' >out" +
              std::to_string(i) +
              " || echo \"lock ended with $?\" >>errors &\n";
  // A plain wait returns 0 whatever the workers' statuses, so a failed worker shows only in
  // "errors".
  script += "wait\n";
  run_options bounded;
  bounded.limit_seconds = 90;
  running_lks shell = start_shell(dir, script, bounded);
  EXPECT_EQ(finish_lks(shell).status, 0);
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  std::string counts = read_text(dir / "counts");
  slot_counts counted = {0, 0, counts};
  // One number a line: "1", "2", "2" gives three holds and a most of 2. atoi stops at the line's
  // end.
  for (size_t at = 0; at < counts.size();) {
    size_t end = counts.find('\n', at);
    counted.most = std::max(counted.most, atoi(counts.c_str() + at));
    ++counted.holds;
    at = end == std::string::npos ? counts.size() : end + 1;
  }
  return counted;
}

namespace {

// The marker must be a single letter, r or w, as the greps and the log's parser both go by it. A
// failed run is noted and the loop continues with its next round.
std::string looping_hold_script(const std::string& lock_words,
                                const std::string& marker, int rounds) {
  // The marker is made after the hold is taken and removed before it is
  // let go, so that any marker there belongs to a holder inside.
  return "(i=0; while [ $i -lt " + std::to_string(rounds) +
         " ]; do $LKS -t 120 " + lock_words + " -- sh -c 'mkdir in/" + marker +
         ".$$; r=$(ls in | grep -c ^r); w=$(ls in | grep -c ^w);"
         " echo \"" +
         marker + " $r $w\" >>log; sleep 0.1; rmdir in/" + marker +
         ".$$' >/dev/null || echo \"" + marker +
         " ended with $?\" >>errors; i=$((i + 1)); done) &\n";
}

}  // namespace

shared_counts run_readers_and_writers(const scratch_dir& dir,
                                      const std::string& lock,
                                      const std::string& options, int readers,
                                      int writers, int slots, int rounds) {
  std::string reading =
      options + " -r " + std::to_string(slots) + " lock " + lock;
  std::string writing = options + " lock " + lock;
  // Writers and readers interleaved, so that neither side starts first.
  std::string script = "mkdir in\n";
  int started_readers = 0;
  int started_writers = 0;
  while (started_readers < readers || started_writers < writers) {
    // Compares the started shares by cross-multiplying, which avoids division and works with zero
    // on either side. Four readers and two writers start as r w r r w r. Once all writers are
    // started the test holds for each remaining reader, so neither count is overrun.
    if (started_readers < readers &&
        started_readers * writers <= started_writers * readers) {
      script += looping_hold_script(reading, "r", rounds);
      ++started_readers;
    } else {
      script += looping_hold_script(writing, "w", rounds);
      ++started_writers;
    }
  }
  script += "wait\n";
  run_options bounded;
  bounded.limit_seconds = 240;
  running_lks shell = start_shell(dir, script, bounded);
  EXPECT_EQ(finish_lks(shell).status, 0);
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  std::string log = read_text(dir / "log");
  shared_counts counted = {0, 0, 0, false, log};
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    char kind = 0;
    int inside_readers = 0;
    int inside_writers = 0;
    // A line without all three fields is skipped, so a missing log counts as no holds.
    if (sscanf(log.c_str() + at, "%c %d %d", &kind, &inside_readers,
               &inside_writers) == 3) {
      if (kind == 'r') {
        ++counted.reader_holds;
        counted.most_readers = std::max(counted.most_readers, inside_readers);
        counted.writer_overlaps |= inside_writers != 0;
      } else {
        // A writer's own marker is in its count, so "w 0 1" means alone, while "w 1 1" and "w 0 2"
        // are overlaps.
        ++counted.writer_holds;
        counted.writer_overlaps |= inside_readers != 0 || inside_writers != 1;
      }
    }
    // A last line without a newline ends the loop too.
    at = end == std::string::npos ? log.size() : end + 1;
  }
  return counted;
}
