// Whether lks counts a name as a present file, asked both ways round.
#pragma once

#include <string>

#include "lks_runner.h"

struct presence_case {
  const char* title;
  std::string name;
  bool present;
};

// Runs the word whose condition holds, which must end with 0, and the other
// with -t -1, which must give up with 10 after its one look.
void expect_presence(const scratch_dir& dir, const presence_case& c);

// A condition that already holds ends the run before any pause; the engine
// tests prove that exactly.  End to end the bound is one that only a run
// that waits on (a hang, a wrong answer) breaks, however loaded the machine.
double immediate_bound();
