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
