#include "engine/own_lock.h"

#include "engine/lease.h"
#include "engine/reasons.h"
#include "platform/file_ops.h"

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
[[gnu::cold]] void release_own_lock(run_voice* voice, const char* typed_name,
                                    const char* name, held_lock* held) {
  lock_owner owner = owner_of(name, *held);
  // Closed before the deletion: on Windows a file still open here could
  // not be created anew by the next holder until this handle went.
  if (held->handle >= 0)
    close_file(held->handle);
  held->handle = -1;
  if (owner == LOCK_OWN)
    delete_lock_file(voice, name);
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
  const char* parts[] = {
      "lks: ", typed_name,
      " is no longer this run's lock: the command was not run\n"};
  say_line(parts, sizeof parts / sizeof parts[0]);
  return false;
}
