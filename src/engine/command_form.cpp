#include "engine/command_form.h"

#include <stdio.h>

#include "engine/lease.h"
#include "engine/lock_actions.h"
#include "engine/wait_loop.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace {

// The longest pause between two renewals: a quarter of the lease, and at
// most a second, so that a waiter sees the lock change long before its
// lease runs out, however its looks fall between the renewals.
int renewal_interval_ms(int32_t lease_seconds) {
  return lease_seconds >= 4 ? 1000 : lease_seconds * 250;
}

// The span between the taking and the release.  Under a lease the holder
// shows that it is alive by moving its lock's time stamps, through the
// handle it kept, for as long as the command runs.
int run_command(char* const* command, int lock_handle, int32_t lease_seconds) {
  int status;
  int handle = start_command(command, &status);
  if (handle < 0)
    return status;
  if (lock_handle >= 0) {
    int interval = renewal_interval_ms(lease_seconds);
    while (!command_ended_within(handle, interval))
      renew_file_times(lock_handle);
  }
  return wait_command(handle);
}

// The release under a lease: the name may meanwhile hold another file, put
// there by a waiter that broke this lock (a holder stopped for longer than
// the lease) and took it, and that lock is not ours to delete.  Only a look
// that shows this very file, unchanged, lets the holder delete; an answer
// that leaves doubt leaves the lock, which the waiters' lease then frees.
void release_own_lock(const char* typed_name, const char* name,
                      int lock_handle) {
  // The name first, before anything touches the handle: on a network file
  // system a look through the handle can refresh the client's cache of the
  // old file, and the name would then seem to hold it still.
  file_identity now;
  bool known = false;
  probe_answer seen = probe_file_identity(name, &now, &known);
  file_identity own;
  bool own_known = read_file_identity(lock_handle, &own);
  // Closed before the deletion: on Windows a file still open here could
  // not be created anew by the next holder until this handle went.
  close_file(lock_handle);
  if (seen == PROBE_ABSENT)
    return;  // released by the command or by someone else
  bool told = seen == PROBE_PRESENT && known && own_known;
  if (told && same_identity(now, own))
    delete_lock_file(name);
  else if (told && (now.device != own.device || now.inode != own.inode))
    print_named("Not unlocked: ", typed_name,
                " is another holder's lock now.\n");
  else
    print_named("Not unlocked: ", typed_name,
                " may be another holder's lock now.\n");
}

}  // namespace

int run_request(const lock_request& request, const char* program_name) {
  name_set names;
  if (!make_names(request, &names))
    return EXIT_TIMED_OUT;
  // A lease asks the holder of a command to keep its lock file open.
  int lock_handle = -1;
  int taken = 0;
  bool renews = has_lease(request) && request.command;
  turn_state turn;
  start_turns(request, names, &turn);
  int status = run_wait_loop_on(request, program_name, names,
                                renews ? &lock_handle : nullptr, &taken, &turn);
  if (status == EXIT_DONE && request.command) {
    // The command writes to the same stream: "Locked." (or "Unlocked.")
    // and the progress message must be out before its first line, not at
    // lks's end; on a Windows console, shown, not merely on their way to
    // it.
    fflush(stdout);
    flush_if_interactive();
    status = run_command(request.command, lock_handle, request.lease_seconds);
    // Once, and no wait: a file already gone was unlocked by the command
    // or by someone else, and one that may not be deleted would keep lks
    // here forever after the work is done.  The command's status says how
    // that went; a missing "Unlocked." says that the release was not
    // lks's.  Under -j, the slot that was taken.  Under -f the next
    // waiter is named before the lock goes, so that a run of this holder's
    // that asks again at once finds it named and queues behind it.
    if (takes_lock(request))
      name_next_at_release(&turn);
    if (lock_handle >= 0)
      release_own_lock(names.typed[taken], names.files[taken], lock_handle);
    else if (takes_lock(request))
      delete_lock_file(names.files[taken]);
  }
  end_turns(&turn);
  free_names(&names);
  return status;
}
