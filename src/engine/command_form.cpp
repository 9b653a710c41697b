#include "engine/command_form.h"

#include "engine/lease.h"
#include "engine/lock_actions.h"
#include "engine/own_lock.h"
#include "engine/reasons.h"
#include "engine/shared_hold.h"
#include "engine/wait_loop.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace {

// [[gnu::cold]]: only a run with a command gets past the loop here; the
// rest is compiled for size, apart from the quick path's pages.

// The longest pause between two renewals: a quarter of the lease, and at
// most a second, so that a waiter sees the lock change long before its
// lease runs out, however its looks fall between the renewals.
int renewal_interval_ms(int32_t lease_seconds) {
  return lease_seconds >= 4 ? 1000 : lease_seconds * 250;
}

// Where the directory's client does not create a file exclusively, two
// lockers on two machines could both "create" the lock: every word that
// creates one is refused at once, before any look, rather than left to
// wait for its timeout.  wait and waitfor only look, and go on.
[[gnu::cold]] bool refused_by_client(const lock_request& request) {
  if (!takes_lock(request))
    return false;
  const char* client = non_exclusive_client(lock_file_name(request));
  if (!client)
    return false;
  const char* const parts[] = {
      "lks: cannot lock ", request.file_name, ": ", client,
      " does not create a file exclusively, so no lock holds there\n"};
  say_line(parts, sizeof parts / sizeof parts[0]);
  return true;
}

}  // namespace

// The span between the taking and the release.  Under a lease the holder
// shows that it is alive by moving its lock's time stamps, through the
// handles it kept, for as long as the command runs.
[[gnu::cold]] int run_command(char* const* command, const int* held_handles,
                              int held_count, int32_t lease_seconds) {
  int status;
  // A lock under a lease is broken once its holder is gone, so the command
  // must not outlive lks: bound, it ends a renewal's span after lks.
  int interval = held_count > 0 ? renewal_interval_ms(lease_seconds) : 0;
  // Renewed once at the start: the span from the take to here (the look
  // before the command, the turns' naming on a slow share) may have used
  // most of the lease, and the first renewal in the loop comes an interval
  // later; the look before the command and this renewal are one call apart.
  for (int i = 0; i < held_count; ++i)
    renew_file_times(held_handles[i]);
  int handle = held_count > 0 ? start_bound_command(command, interval, &status)
                              : start_command(command, &status);
  if (handle < 0)
    return status;
  if (held_count > 0) {
    while (!command_ended_within(handle, interval))
      for (int i = 0; i < held_count; ++i)
        renew_file_times(held_handles[i]);
  }
  return wait_command(handle);
}

int run_request(const lock_request& request, const char* program_name) {
  if (refused_by_client(request))
    return EXIT_TIMED_OUT;
  if (request.shared > 0)
    return run_shared_request(request, program_name);
  name_set names;
  if (!make_names(request, &names))
    return EXIT_TIMED_OUT;
  // A lease asks the holder of a command to keep its lock file open.
  held_lock held = {};
  held.handle = -1;
  int taken = 0;
  run_voice voice = voice_for(request);
  turn_state turn;
  start_turns(request, names, &voice, &turn);
  int status =
      run_wait_loop_on(request, program_name, names, &voice,
                       request.command ? &held : nullptr, &taken, &turn);
  bool holds = takes_lock(request) && request.command;
  if (status == EXIT_DONE && request.command) {
    // The command writes to the same stream: "Locked." (or "Unlocked.")
    // and the progress message must be out before its first line, not at
    // lks's end; on a Windows console, shown, not merely on their way to
    // it.
    flush_standard_output();
    flush_if_interactive();
    bool kept =
        !holds || still_held(names.typed[taken], names.files[taken], &held);
    status = kept ? run_command(request.command, &held.handle,
                                held.handle >= 0 ? 1 : 0, request.lease_seconds)
                  : EXIT_TIMED_OUT;
    // Once, and no wait: a file already gone was unlocked by the command
    // or by someone else, and one that may not be deleted would keep lks
    // here forever after the work is done.  The command's status says how
    // that went; a missing "Unlocked." says that the release was not
    // lks's.  Under -j, the slot that was taken.  Under -f the next
    // waiter is named before the lock goes, so that a run of this holder's
    // that asks again at once finds it named and queues behind it; a
    // holder whose lock was broken before its command names nobody.
    if (holds && kept) {
      name_next_at_release(&turn);
      release_own_lock(&voice, names.typed[taken], names.files[taken], &held);
    }
  }
  end_turns(&turn);
  free_names(&names);
  return status;
}
