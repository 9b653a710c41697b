#include "contention.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"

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
  waiter.limit_seconds = bound_seconds + 60;
  run_options looping;
  looping.limit_seconds = 4 * bound_seconds + 120;
  // This build's own lks ends its lines as Linux does, whatever the target.
  auto as_written = [&](const std::string& text) {
    return sides.waiter_native ? text : lines(text);
  };
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    unlink((dir / "stop").c_str());
    std::vector<running_lks> loops;
    for (int h = 0; h < holders; ++h)
      loops.push_back(
          start_shell(dir,
                      looping_holder_script(sides.holders_lock,
                                            sides.holders_native, hold_seconds),
                      looping));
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
    if (r.status == 0) {
      EXPECT_EQ(
          run_lks(dir, {"-f", "unlock", sides.waiter_lock}, waiter).status, 0);
    }
    write_text(dir / "stop", "");
    for (running_lks& loop : loops)
      EXPECT_EQ(finish_lks(loop).status, 0);
  }
  unlink((dir / "stop").c_str());
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
}

slot_counts run_nine_slot_workers(const scratch_dir& dir,
                                  const std::string& options,
                                  double hold_seconds) {
  std::string script;
  for (int i = 0; i < 9; ++i)
    script += "$LKS " + options +
              " lock S -- sh -c 'mkdir in.$$; ls -d in.* | wc -l >>counts;"
              " sleep " +
              std::to_string(hold_seconds) + "; rmdir in.$$' >out" +
              std::to_string(i) +
              " || echo \"lock ended with $?\" >>errors &\n";
  script += "wait\n";
  run_options bounded;
  bounded.limit_seconds = 90;
  running_lks shell = start_shell(dir, script, bounded);
  EXPECT_EQ(finish_lks(shell).status, 0);
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  std::string counts = read_text(dir / "counts");
  slot_counts counted = {0, 0, counts};
  for (size_t at = 0; at < counts.size();) {
    size_t end = counts.find('\n', at);
    counted.most = std::max(counted.most, atoi(counts.c_str() + at));
    ++counted.holds;
    at = end == std::string::npos ? counts.size() : end + 1;
  }
  return counted;
}
