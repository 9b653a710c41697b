// The seeds that found real faults, each with the one line that the
// checker printed.  A row marked until_mended fails on the code before its
// mend: the suite runs those rows only once the mend has landed (remove
// the mark then).
#pragma once

#include <stdint.h>

struct regression_row {
  uint64_t seed;
  const char* profile;  // "" for the unaimed draws
  const char* fault;    // what it found
  const char* reason;   // the checker's line on the code before the mend
  bool until_mended;
};

extern const regression_row REGRESSION_ROWS[];
extern const int REGRESSION_ROW_COUNT;
