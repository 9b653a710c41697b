// A scripted stand-in for the platform: each call takes its result from a
// queue the test fills and leaves a line in a log, so a test can check the
// exact order of probes, clock readings, pauses and actions without any
// real file or sleep.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/file_ops.h"

// A probe's scripted answer: true and false for present and absent, or any
// probe_answer, PROBE_UNKNOWN included.
struct scripted_probe {
  scripted_probe(bool present)
      : answer(present ? PROBE_PRESENT : PROBE_ABSENT) {}
  scripted_probe(probe_answer given) : answer(given) {}
  probe_answer answer;
};

struct fake_platform {
  std::deque<scripted_probe> probes;  // true: a regular file is there
  std::deque<uint32_t> clocks;        // readings of clock_seconds
  std::deque<int> creations;          // handles; negative: the creation fails
  std::deque<int> deletions;          // 0: deleted
  std::vector<std::string> log;       // "probe NAME", "clock", "pause 500", ...
};

// The script and the log of the running test; reset it in SetUp.
extern fake_platform fake;
