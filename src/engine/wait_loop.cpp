#include "engine/wait_loop.h"

#include "engine/lock_actions.h"
#include "platform/file_ops.h"

int run_wait_loop(const lock_request& request, const char* program_name) {
  const char* name = lock_file_name(request);
  // Unsigned addition: a negative or huge timeout wraps around, as the
  // deadline rules of the calendar clock have it.
  uint32_t deadline = NO_DEADLINE;
  if (request.timeout_seconds != 0)
    deadline = clock_seconds() + static_cast<uint32_t>(request.timeout_seconds);

  // Set after a failed action.  A lost race shows at the very next probe
  // (the other process's file is there, or gone); if the probe still says
  // the condition holds, the failure is lasting (no such directory, no
  // right to write) and trying again at once would spin, so it waits its
  // poll interval and honours the deadline like a failed probe.
  bool action_failed = false;
  for (;;) {
    // A file system that could not be asked satisfies neither condition: a
    // dead share must not pass for a free lock, nor for a file that came.
    probe_answer seen = probe_file(name);
    bool holds =
        seen != PROBE_UNKNOWN && (seen == PROBE_ABSENT) == request.want_absent;
    if (holds && !action_failed) {
      if (!request.take_action)
        return EXIT_DONE;
      if (carry_out_action(request, program_name) == ACTION_DONE)
        return EXIT_DONE;
      action_failed = true;
      continue;
    }
    action_failed = false;
    if (clock_seconds() > deadline)
      return EXIT_TIMED_OUT;
    pause_poll_interval(POLL_INTERVAL_MS);
  }
}
