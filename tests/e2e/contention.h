// Many processes taking turns at one lock: the script each one runs, and
// the check of what they left behind.
#pragma once

#include <string>

#include "lks_runner.h"

// A shell script for start_shell: rounds times it takes the lock on name
// (giving up after timeout seconds), checks that it holds it alone (mkdir
// is atomic), bumps the number in "counter" and releases the lock.  Any
// failure or overlap is written to "errors".
std::string locker_script(const std::string& name, int timeout, int rounds);

// After all lockers ended: every hold counted once, no error, no lock left.
void expect_exclusion(const scratch_dir& dir, const std::string& name,
                      int holds);

// Nine workers run `lock S` with the options in front of it, each
// holding hold_seconds; each counts who is inside with a directory of its
// own, which a holder makes and removes.  What they counted, once all
// ended (their output in out0 to out8, any failed run in "errors").
struct slot_counts {
  int holds;           // the counts written, one a hold
  int most;            // the most inside at once
  std::string counts;  // as written, for a failure's message
};
slot_counts run_nine_slot_workers(const scratch_dir& dir,
                                  const std::string& options,
                                  double hold_seconds);

// Where the holders and the waiter of expect_turns run: the lock as each
// side names it, and whether that side is this build's own lks rather than
// the one under test (the Linux peer of a lks.exe under Wine); and the
// lock's path as this test sees it.
struct turn_sides {
  std::string lock_path;
  std::string holders_lock;
  bool holders_native = false;
  std::string waiter_lock;
  bool waiter_native = false;
};

// rounds times: holders runs of lock -f take the lock again and again, each
// holding it hold_seconds and letting it go with unlock -f, and one lock -f
// on the other side, arriving while they loop, must get in before its
// -t bound_seconds (then it lets go).  A party that sees the lock free only
// in the moment between two holders, at its poll's pace, rarely does.
// Then the holders stop, each ending cleanly; "stop" is removed.
void expect_turns(const scratch_dir& dir, const turn_sides& sides, int holders,
                  double hold_seconds, int rounds, int bound_seconds);

// Readers runs of `lock -r slots` and writers runs of a plain `lock`, with
// options in front of each, on lock (as the shell in dir names it), each
// rounds times, every hold through `-- sh -c`: a holder makes a marker in
// dir/in (r.PID or w.PID), appends to dir/log a line "r R W" or "w R W"
// with the readers and writers it sees inside, and removes its marker.
// What the log says, once all ended (any failed run in "errors").
struct shared_counts {
  int reader_holds;
  int writer_holds;
  int most_readers;      // seen inside at once by a reader
  bool writer_overlaps;  // a writer saw anyone else, or a reader a writer
  std::string log;       // as written, for a failure's message
};
shared_counts run_readers_and_writers(const scratch_dir& dir,
                                      const std::string& lock,
                                      const std::string& options, int readers,
                                      int writers, int slots, int rounds);
