// A scripted stand-in for platform/process.h, beside fake_file_ops.h: its
// calls take their results from queues and log into the same fake.log, so
// a test sees the command's place among the probes and file steps.
#pragma once

#include <deque>
#include <vector>

#include "platform/process.h"

// What describe_own_process gives unless a row says otherwise: pid 4242 on
// "fakehost", started at 777 on machine "fake-boot:1", asked at
// 2027-01-15T08:00:00Z.
own_process fake_own_process();

struct fake_commands {
  std::deque<int> starts;  // handles; negative: fails with that status, negated
  std::deque<int> statuses;     // what each wait_command returns
  std::deque<bool> ended = {};  // what each command_ended_within returns
  // Filled by the run: for each start, the grace of start_bound_command,
  // or -1 for start_command.
  std::vector<int> graces = {};
  // What describe_own_process gives, unlogged: it shows in the lock's
  // write, as the holder's line.
  own_process own = fake_own_process();
  // What each process_state_of ("holder MACHINE ID START") answers; none
  // left: the script is short, and the run stops loudly.
  std::deque<process_state> holders = {};
};

// The script of the running test; reset it with the file platform's.
extern fake_commands fake_command;

// What a started command "writes" straight to file descriptor 1, past
// lks's buffer, as a real command writes to the shared stream.
extern const char* const FAKE_COMMAND_OUTPUT;
