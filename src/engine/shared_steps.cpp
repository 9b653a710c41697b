#include "engine/shared_steps.h"

#include "engine/own_lock.h"
#include "engine/reasons.h"
#include "platform/process.h"
#include "platform/text_hash.h"

namespace {

hold_step fail(shared_run* run, const char* head, const char* name) {
  run->failed_head = head;
  run->failed_name = name;
  return STEP_FAILED;
}

// The guard could not be created: another holder joins or leaves, a
// breaker breaks, or one of them died doing so (under -s judged as the
// break's guard is); or it cannot be made at all.
hold_step guard_in_way(shared_run* run) {
  const char* guard = run->names.guard;
  if (probe_file(guard) != PROBE_PRESENT)
    return fail(run, "lks: cannot create ", guard);
  tell_detail(&run->voice, "lks: ", guard,
              " is in the way: another holder joins or leaves, or died doing "
              "so",
              nullptr);
  if (run->with_lease)
    judge_break_guard(&run->name_lease);
  return STEP_WAIT;
}

// A slot that is there while NAME is not belongs to no hold: a holder
// that died left it.  Deleted after a second look shows it unchanged, so
// that it never keeps a later NAME alive.
bool clear_leftover(shared_run* run, int index, const file_identity& seen) {
  const char* slot = run->names.slot_files[index];
  file_identity now;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  if (look_without_following(slot, &now, &known, &kind) != PROBE_PRESENT ||
      !known || !same_identity(now, seen) || delete_file(slot) != 0)
    return false;
  tell_detail(&run->voice, "lks: ", run->names.slot_typed[index],
              " was left by a holder that is gone: deleted", nullptr);
  return true;
}

// The lowest absent slot, created exclusively; a creation lost to another
// moves on to the next.  A fresh hold (NAME absent) looks at every slot
// and clears the leftovers.  The slot, 0 when all are taken, -1 when a
// creation failed and none was taken.
int take_slot(shared_run* run, bool fresh) {
  const shared_names& names = run->names;
  bool marked = has_lease(*run->request);
  int taken = 0;
  bool failed = false;
  for (int i = 0; i < names.count && (fresh || taken == 0); ++i) {
    entry_look at{};
    entry_kind kind = ENTRY_FILE;
    at.seen = look_without_following(names.slot_files[i], &at.identity,
                                     &at.known, &kind);
    if (run->slot_looks)
      run->slot_looks[i] = at;
    if (at.seen == PROBE_PRESENT && fresh && at.known &&
        clear_leftover(run, i, at.identity))
      at.seen = PROBE_ABSENT;
    if (at.seen != PROBE_ABSENT || taken > 0)
      continue;
    if (create_holder_file(names.slot_files[i], run->program_name, marked,
                           &run->slot_lock) == ACTION_DONE) {
      taken = i + 1;
    } else {
      failed = true;
      fail(run, "lks: cannot create ", names.slot_typed[i]);
    }
  }
  return taken > 0 ? taken : failed ? -1 : 0;
}

// The slot just made goes again: the hold it was for did not come about.
void drop_slot(shared_run* run, int slot) {
  if (run->slot_lock.handle >= 0)
    close_file(run->slot_lock.handle);
  run->slot_lock.handle = -1;
  delete_file(run->names.slot_files[slot - 1]);
}

hold_step join_under_guard(shared_run* run) {
  entry_look at;
  name_state state = look_at_name(run->names.file, &at);
  if (state != NAME_ABSENT && state != NAME_SHARED)
    return STEP_WAIT;
  bool fresh = state == NAME_ABSENT;
  int slot = take_slot(run, fresh);
  if (slot <= 0)
    return slot == 0 ? STEP_FULL : STEP_FAILED;
  if (fresh) {
    // A plain locker takes no guard: of it and this join, the exclusive
    // creation decides.
    int handle = create_file_exclusive(run->names.file);
    if (handle < 0) {
      drop_slot(run, slot);
      return fail(run, "lks: cannot create ", run->names.typed);
    }
    write_file(handle, SHARED_TEXT, SHARED_TEXT_LENGTH);
    if (run->keeps && run->with_lease)
      run->name_handle = handle;
    else
      close_file(handle);
  }
  run->slot = slot;
  return STEP_DONE;
}

// Whether any slot is there, this run's own included where it could not
// be deleted.  Each look opens the file: through sshfs a stat can show a
// slot deleted elsewhere for many seconds, while an open asks the server.
// A look that cannot tell counts as a holder.
bool holders_left(const shared_names& names) {
  for (int i = 0; i < names.count; ++i) {
    file_identity identity;
    bool known = false;
    entry_kind kind = ENTRY_FILE;
    if (look_without_following(names.slot_files[i], &identity, &known, &kind) !=
        PROBE_ABSENT)
      return true;
  }
  return false;
}

// NAME goes only while it shows the shared text: anything else may be a
// plain holder's lock, and a look that cannot tell leaves it.
void delete_if_shared(shared_run* run) {
  const shared_names& names = run->names;
  entry_look at;
  if (look_at_name(names.file, &at) != NAME_SHARED) {
    tell_detail(&run->voice, "lks: ", names.typed,
                " does not hold the shared text: it is left", nullptr);
    return;
  }
  if (run->turn)
    name_next_at_release(run->turn);
  if (delete_file(names.file) != 0)
    tell_reason(&run->voice, "lks: cannot delete ", names.typed, "",
                last_failure_reason());
}

hold_step leave_under_guard(shared_run* run, int slot, held_lock* own) {
  const shared_names& names = run->names;
  if (own)
    release_own_lock(&run->voice, names.slot_typed[slot - 1],
                     names.slot_files[slot - 1], own);
  else if (delete_lock_file(&run->voice, names.slot_files[slot - 1]) !=
           ACTION_DONE)
    return fail(run, "lks: cannot delete ", names.slot_typed[slot - 1]);
  run->kept_for_others = holders_left(names);
  if (!run->kept_for_others)
    delete_if_shared(run);
  return STEP_DONE;
}

// The ending signals wait while the guard is held, so that a Ctrl+C or a
// SIGTERM never leaves it behind; a hold joined for a command keeps them
// waiting until the command starts, as a plain lock's does.
bool take_guard(shared_run* run) {
  int guard = create_file_exclusive(run->names.guard);
  if (guard < 0)
    return false;
  close_file(guard);
  hold_ending_signals();
  return true;
}

void drop_guard(shared_run* run, bool lets_signals_through) {
  delete_file(run->names.guard);
  if (lets_signals_through)
    let_ending_signals_through();
}

}  // namespace

name_state look_at_name(const char* name, entry_look* at) {
  entry_kind kind = ENTRY_FILE;
  at->known = false;
  at->seen = look_without_following(name, &at->identity, &at->known, &kind);
  if (at->seen == PROBE_ABSENT)
    return NAME_ABSENT;
  if (at->seen != PROBE_PRESENT)
    return NAME_UNKNOWN;
  bool shared = kind == ENTRY_FILE && at->known &&
                at->identity.size == static_cast<int64_t>(SHARED_TEXT_LENGTH) &&
                at->identity.text_hash ==
                    text_hash(TEXT_HASH_START, SHARED_TEXT, SHARED_TEXT_LENGTH);
  return shared ? NAME_SHARED : NAME_HELD;
}

hold_step try_join(shared_run* run) {
  if (!take_guard(run))
    return guard_in_way(run);
  hold_step step = join_under_guard(run);
  drop_guard(run, step != STEP_DONE || !run->keeps);
  return step;
}

hold_step try_leave(shared_run* run, int slot, held_lock* own) {
  if (!take_guard(run))
    return guard_in_way(run);
  hold_step step = leave_under_guard(run, slot, own);
  drop_guard(run, true);
  return step;
}

void settle_after_leave(shared_run* run) {
  if (!take_guard(run))
    return;
  if (!holders_left(run->names))
    delete_if_shared(run);
  drop_guard(run, true);
}
