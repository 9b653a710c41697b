#include "engine/command_form.h"

#include <stdio.h>

#include "engine/lease.h"
#include "engine/lock_actions.h"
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

// The span between the taking and the release.  Under a lease the holder
// shows that it is alive by moving its lock's time stamps, through the
// handle it kept, for as long as the command runs.
[[gnu::cold]] int run_command(char* const* command, int lock_handle,
                              int32_t lease_seconds) {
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

enum lock_owner { LOCK_GONE, LOCK_OWN, LOCK_OTHERS, LOCK_IN_DOUBT };

// Whose lock the name holds now.  The name is looked at first, before
// anything touches the handle: on a network file system a look through
// the handle can refresh the client's cache of the old file, and the name
// would then seem to hold it still.  Through one sshfs mount, a file that
// another mount put in the name's place keeps showing the old one's
// attributes (made-up inode, whole-second times, size) for seconds; only
// its text, read through the probe's own open, is the server's.  So a
// text that differs is another holder's, and under a lease the mark, read
// back, is what proves the lock this holder's own; without one, or where
// the text could not be read, the file's identity decides, unchanged.
[[gnu::cold]] lock_owner owner_of(const char* name, const held_lock& held) {
  file_identity now;
  bool known = false;
  probe_answer seen = probe_file_identity(name, &now, &known);
  file_identity own = held.identity;
  bool own_known = held.identity_known;
  if (held.handle >= 0)
    own_known = read_file_identity(held.handle, &own);
  if (seen == PROBE_ABSENT)
    return LOCK_GONE;  // released by the command or by someone else
  if (seen != PROBE_PRESENT || !known)
    return LOCK_IN_DOUBT;
  bool text_read = now.text_hash != 0 && held.text_hash != 0;
  if (text_read && now.text_hash != held.text_hash)
    return LOCK_OTHERS;
  if (own_known && (now.device != own.device || now.inode != own.inode))
    return LOCK_OTHERS;
  if (text_read && held.marked)
    return LOCK_OWN;
  own.text_hash = now.text_hash;
  return own_known && same_identity(now, own) ? LOCK_OWN : LOCK_IN_DOUBT;
}

// The release: the name may meanwhile hold another file, put there by a
// waiter that broke this lock (a holder stopped for longer than the lease)
// and took it, or by anyone after an unlock by hand, and that lock is not
// ours to delete.  An answer that leaves doubt leaves the lock, which the
// waiters' lease then frees.
[[gnu::cold]] void release_own_lock(const char* typed_name, const char* name,
                                    held_lock* held) {
  lock_owner owner = owner_of(name, *held);
  // Closed before the deletion: on Windows a file still open here could
  // not be created anew by the next holder until this handle went.
  if (held->handle >= 0)
    close_file(held->handle);
  held->handle = -1;
  if (owner == LOCK_OWN)
    delete_lock_file(name);
  else if (owner == LOCK_OTHERS)
    print_named("Not unlocked: ", typed_name,
                " is another holder's lock now.\n");
  else if (owner == LOCK_IN_DOUBT)
    print_named("Not unlocked: ", typed_name,
                " may be another holder's lock now.\n");
}

// A holder held up between its taking and its command (a pipe that nobody
// reads took "Locked." and blocked) may have been taken for dead and its
// lock broken meanwhile; under a lease it looks again before the command
// starts, and runs it only on a lock that is still its own.
[[gnu::cold]] bool still_held(const char* typed_name, const char* name,
                              held_lock* held) {
  if (held->handle < 0 || owner_of(name, *held) == LOCK_OWN)
    return true;
  close_file(held->handle);
  held->handle = -1;
  fputs("lks: ", stderr);
  fputs(typed_name, stderr);
  fputs(" is no longer this run's lock: the command was not run\n", stderr);
  return false;
}

}  // namespace

int run_request(const lock_request& request, const char* program_name) {
  name_set names;
  if (!make_names(request, &names))
    return EXIT_TIMED_OUT;
  // A lease asks the holder of a command to keep its lock file open.
  held_lock held = {};
  held.handle = -1;
  int taken = 0;
  turn_state turn;
  start_turns(request, names, &turn);
  int status =
      run_wait_loop_on(request, program_name, names,
                       request.command ? &held : nullptr, &taken, &turn);
  bool holds = takes_lock(request) && request.command;
  if (status == EXIT_DONE && request.command) {
    // The command writes to the same stream: "Locked." (or "Unlocked.")
    // and the progress message must be out before its first line, not at
    // lks's end; on a Windows console, shown, not merely on their way to
    // it.
    fflush(stdout);
    flush_if_interactive();
    bool kept =
        !holds || still_held(names.typed[taken], names.files[taken], &held);
    status =
        kept ? run_command(request.command, held.handle, request.lease_seconds)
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
      release_own_lock(names.typed[taken], names.files[taken], &held);
    }
  }
  end_turns(&turn);
  free_names(&names);
  return status;
}
