#include "engine/wait_loop.h"

#include "engine/lease.h"
#include "engine/lock_actions.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace {

// The loop itself; lease is null when the request has no lease, and the
// loop then makes exactly the calls it made before leases existed.
int wait_and_act(const lock_request& request, const char* program_name,
                 lease_watch* lease, int* kept_handle) {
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
  // A lock taken for a command is released when the command ends; a signal
  // that ended lks before the command starts would leave it behind.
  bool holds_signals = request.command && request.want_absent;
  for (;;) {
    // A file system that could not be asked satisfies neither condition: a
    // dead share must not pass for a free lock, nor for a file that came.
    file_identity identity = {};
    bool known = false;
    probe_answer seen =
        lease ? probe_file_identity(name, &identity, &known) : probe_file(name);
    bool holds =
        seen != PROBE_UNKNOWN && (seen == PROBE_ABSENT) == request.want_absent;
    if (holds && !action_failed) {
      if (!request.take_action)
        return EXIT_DONE;
      if (holds_signals)
        hold_ending_signals();
      action_outcome done =
          kept_handle && request.want_absent
              ? create_kept_lock_file(name, program_name, kept_handle)
              : carry_out_action(request, program_name);
      if (done == ACTION_DONE) {
        if (lease)
          lease_lock_taken(lease);
        return EXIT_DONE;
      }
      if (holds_signals)
        let_ending_signals_through();
      action_failed = true;
      continue;
    }
    action_failed = false;
    // A stale lock just deleted: the next probe, at once, and the
    // exclusive creation decide who takes it, as for any released lock.
    // Judged before the deadline, so that a run that looks only once (-n,
    // or -t -1, from cron) can break a lock that earlier runs saw.
    if (lease && watch_lease(lease, seen, identity, known) == LEASE_BROKEN)
      continue;
    if (clock_seconds() > deadline)
      return EXIT_TIMED_OUT;
    pause_poll_interval(POLL_INTERVAL_MS);
  }
}

}  // namespace

int run_wait_loop(const lock_request& request, const char* program_name) {
  return run_wait_loop_keeping(request, program_name, nullptr);
}

int run_wait_loop_keeping(const lock_request& request, const char* program_name,
                          int* kept_handle) {
  lease_watch lease;
  if (!has_lease(request) || !start_lease_watch(request, &lease))
    return wait_and_act(request, program_name, nullptr, kept_handle);
  int status = wait_and_act(request, program_name, &lease, kept_handle);
  end_lease_watch(&lease, status == EXIT_TIMED_OUT);
  return status;
}
