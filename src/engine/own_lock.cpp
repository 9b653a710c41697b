#include "engine/own_lock.h"

#include "engine/lease.h"
#include "engine/reasons.h"
#include "platform/file_ops.h"

namespace {

// What the holder knows of its own file: read through the handle while it
// is open, else what it read at the taking.
struct own_file {
  file_identity identity;
  bool known;
};

own_file own_file_of(const held_lock& held) {
  own_file own = {held.identity, held.identity_known};
  if (held.handle >= 0)
    own.known = read_file_identity(held.handle, &own.identity);
  return own;
}

// Whose lock the name holds now.  Through one sshfs mount, a file that
// another mount put in the name's place keeps showing the old one's
// attributes (made-up inode, whole-second times) for seconds; only its
// text, read through the look's own open, is surely the server's.  So a
// text that differs is another holder's, and under a lease the mark, read
// back, is what proves the lock this holder's own; without one, or where
// the text could not be read, the file's identity decides, unchanged.
// The name is looked at first, before anything touches the handle: on a
// network file system a look through the handle can refresh the client's
// cache of the old file, and the name would then seem to hold it still
// (through GlusterFS, with the handle read first, a writer went in beside
// a reader).  So the device and inode of the holder's own file are those
// it read at the taking, where it did (an open file keeps them), and the
// handle is read, after the look, only where the times that each renewal
// moves decide.  answered is false where the look itself could not ask
// (EIO, ESTALE).
[[gnu::cold]] lock_owner owner_as_seen(const char* name, const held_lock& held,
                                       bool* answered) {
  file_identity now;
  bool known = false;
  probe_answer seen = probe_file_identity(name, &now, &known);
  *answered = seen == PROBE_ABSENT || (seen == PROBE_PRESENT && known);
  if (seen == PROBE_ABSENT)
    return LOCK_GONE;  // released by the command or by someone else
  if (!*answered)
    return LOCK_IN_DOUBT;
  bool text_read = now.text_hash != 0 && held.text_hash != 0;
  if (text_read && now.text_hash != held.text_hash)
    return LOCK_OTHERS;
  const file_identity& taken = held.identity;
  if (held.identity_known &&
      (now.device != taken.device || now.inode != taken.inode))
    return LOCK_OTHERS;
  if (text_read && held.marked)
    return LOCK_OWN;
  own_file own = own_file_of(held);
  if (own.known &&
      (now.device != own.identity.device || now.inode != own.identity.inode))
    return LOCK_OTHERS;
  own.identity.text_hash = now.text_hash;
  return own.known && same_identity(now, own.identity) ? LOCK_OWN
                                                       : LOCK_IN_DOUBT;
}

// The looks at the name that the release and the look before the command
// make at most while each cannot tell.
const int OWN_LOOKS = 3;

// A look that could not ask (a share that blinked: EIO, ESTALE) proves
// neither a break nor a hold, so it is made again at once, as the guard's
// own is; the last look decides alone, as a single one did, so nothing but
// that look stands before a deletion.  No pause: an ending signal held
// meanwhile would wait.  A file that answered but changed leaves a doubt
// that another look at once would not lift.
lock_owner owner_after_looks(const char* name, const held_lock& held) {
  bool answered = false;
  lock_owner owner = owner_as_seen(name, held, &answered);
  for (int look = 1; look < OWN_LOOKS && !answered; ++look)
    owner = owner_as_seen(name, held, &answered);
  return owner;
}

}  // namespace

[[gnu::cold]] lock_owner owner_of(const char* name, const held_lock& held) {
  bool answered = false;
  return owner_as_seen(name, held, &answered);
}

// The release: the name may meanwhile hold another file, put there by a
// waiter that broke this lock (a holder stopped for longer than the lease)
// and took it, or by anyone after an unlock by hand, and that lock is not
// ours to delete.  An answer that leaves doubt leaves the lock, which the
// waiters' lease then frees.  Under a lease, with the mark read back,
// nothing but two closes stands between the look and the deletion: the
// look's own and the handle's.  The handle stays open through the look:
// through GlusterFS, a look made after the holder had closed its own file
// read that old file's text where the other mount had put a new one.
[[gnu::cold]] void release_own_lock(run_voice* voice, const char* typed_name,
                                    const char* name, held_lock* held) {
  lock_owner owner = owner_after_looks(name, *held);
  // Closed before the deletion: on Windows a file still open here could
  // not be created anew by the next holder until this handle went, and
  // through sshfs a file deleted while it is open is kept on the server
  // under a hidden name (.fuse_hidden...) until it is closed.
  if (held->handle >= 0)
    close_file(held->handle);
  held->handle = -1;
  // A deletion refused (EIO, EACCES) leaves the lock: said, so that its
  // run does not end as if it had released it.
  if (owner == LOCK_OWN) {
    if (delete_lock_file(voice, name) != ACTION_DONE)
      tell_reason(voice, "lks: cannot delete ", typed_name, "",
                  last_failure_reason());
  } else if (owner == LOCK_OTHERS)
    print_named("Not unlocked: ", typed_name,
                " is another holder's lock now.\n");
  else if (owner == LOCK_IN_DOUBT)
    print_named("Not unlocked: ", typed_name,
                " may be another holder's lock now.\n");
}

// A holder held up between its taking and its command (a pipe that nobody
// reads took "Locked." and blocked) may have been taken for dead and its
// lock broken meanwhile; under a lease it looks again before the command
// starts, and runs it only on a lock that is still its own.  Where no look
// can tell, which proves no break, it says so in the words of the shared
// hold's look, runs nothing and leaves the lock, which the lease frees.
[[gnu::cold]] bool still_held(const char* typed_name, const char* name,
                              held_lock* held) {
  if (held->handle < 0)
    return true;
  lock_owner owner = owner_after_looks(name, *held);
  if (owner == LOCK_OWN)
    return true;
  close_file(held->handle);
  held->handle = -1;
  if (owner == LOCK_IN_DOUBT) {
    const char* parts[] = {
        "lks: cannot tell whether ", typed_name,
        " is still this run's lock: the command was not run\n"};
    say_line(parts, sizeof parts / sizeof parts[0]);
  } else {
    const char* parts[] = {
        "lks: ", typed_name,
        " is no longer this run's lock: the command was not run\n"};
    say_line(parts, sizeof parts / sizeof parts[0]);
  }
  return false;
}
