#include "engine/shared_steps.h"

#include <string.h>

#include "engine/own_lock.h"
#include "engine/reasons.h"
#include "platform/process.h"
#include "platform/text_hash.h"

namespace {

// Room for the longest text that a look must tell whole, and one byte more,
// so that a longer text never reads as one of them.
const size_t LOOK_ROOM =
    (SLOT_TEXT_LENGTH > SHARED_TEXT_LENGTH ? SLOT_TEXT_LENGTH
                                           : SHARED_TEXT_LENGTH) +
    1;

struct text_look {
  entry_look at;
  entry_kind kind;
  char text[LOOK_ROOM];
  size_t length;
};

void read_entry(const char* name, text_look* look) {
  look->at.known = false;
  look->kind = ENTRY_FILE;
  look->length = 0;
  look->at.seen =
      read_without_following(name, &look->at.identity, &look->at.known,
                             &look->kind, look->text, LOOK_ROOM, &look->length);
}

bool text_read(const text_look& look) {
  return look.at.seen == PROBE_PRESENT && look.kind == ENTRY_FILE &&
         look.at.known && look.at.identity.text_hash != 0;
}

bool same_mark(const hold_mark& a, const hold_mark& b) {
  return memcmp(a.digits, b.digits, HOLD_MARK_DIGITS) == 0;
}

void draw_mark(hold_mark* mark) {
  unsigned char drawn[HOLD_MARK_DIGITS / 2];
  draw_unique_bytes(drawn, sizeof drawn);
  for (size_t i = 0; i < sizeof drawn; ++i) {
    mark->digits[2 * i] = "0123456789abcdef"[drawn[i] >> 4];
    mark->digits[2 * i + 1] = "0123456789abcdef"[drawn[i] & 0xF];
  }
}

// What stands at a slot's name, as a join and a leave count it: nothing; a
// slot of the hold in question; a slot of another hold, left over; what is
// no slot (a user's file, another kind's lock, a link), which is neither
// deleted nor counted; an empty file, counted as no slot but judged as a
// guard is (judge_empty_slot); or a look that cannot tell.
enum slot_kind {
  SLOT_ABSENT,
  SLOT_OF_HOLD,
  SLOT_OF_OTHER,
  SLOT_NONE,
  SLOT_EMPTY,
  SLOT_UNKNOWN
};

slot_kind look_at_slot(const char* name, const hold_mark& hold, entry_look* at,
                       hold_mark* found) {
  text_look look;
  read_entry(name, &look);
  *at = look.at;
  if (look.at.seen == PROBE_ABSENT)
    return SLOT_ABSENT;
  if (look.at.seen == PROBE_PRESENT && look.at.known &&
      look.kind == ENTRY_FILE && look.at.identity.size == 0)
    return SLOT_EMPTY;
  if (look.at.seen != PROBE_PRESENT ||
      (look.kind == ENTRY_FILE && !text_read(look)))
    return SLOT_UNKNOWN;
  if (look.kind != ENTRY_FILE ||
      look.at.identity.size != static_cast<int64_t>(SLOT_TEXT_LENGTH) ||
      !read_slot_text(look.text, look.length, found))
    return SLOT_NONE;
  return same_mark(*found, hold) ? SLOT_OF_HOLD : SLOT_OF_OTHER;
}

// A leave's looks, at its own slot, the other slots and NAME, are made
// again at once where one cannot tell (a share that blinked), as the
// guard's are: one EIO would otherwise keep NAME for a holder that is not
// there, with no one left to delete it.  No pause: it would take an ending
// signal that the leave keeps waiting.
const int LEAVE_LOOKS = 3;

slot_kind look_at_slot_again(const char* name, const hold_mark& hold,
                             entry_look* at, hold_mark* found) {
  slot_kind kind = SLOT_UNKNOWN;
  for (int look = 0; look < LEAVE_LOOKS && kind == SLOT_UNKNOWN; ++look)
    kind = look_at_slot(name, hold, at, found);
  return kind;
}

name_state look_at_name_again(const char* name, entry_look* at,
                              hold_mark* mark) {
  name_state state = NAME_UNKNOWN;
  for (int look = 0; look < LEAVE_LOOKS && state == NAME_UNKNOWN; ++look)
    state = look_at_name(name, at, mark);
  return state;
}

// An empty file at a slot's name holds nobody's data, and no holder's: a
// slot is empty only between its joiner's create and its write, and the
// probe of a leave on a share (truly_absent) only between its create and
// its deletion, both under their run's guard.  One seen unchanged for the
// guard's stale bound was left by a run killed there (or one stopped as
// long, whose guard was judged so too): left, with -r 1 it would keep
// every join out for ever, and no unlock would take it.  Judged under the
// guard, it goes after a second look shows it unchanged; a joiner stopped
// there finds its slot gone by its look after its write, and waits.
// Its guard is looked at last, right before the unlink, as the last
// leave's is before NAME's: a judge stopped past the guard's bound before
// that look finds the guard another's and deletes nothing; one stopped
// at the unlink itself, the one call left, may delete the slot of a
// joiner that took the guard over meanwhile (doc/lease.md, "What
// remains").  True once deleted.
bool judge_empty_slot(shared_run* run, int index, const entry_look& at) {
  if (run->empty_slot != index + 1) {
    run->empty_slot = index + 1;
    run->empty_seen.seen = false;
  }
  uint64_t bound = at.identity.changed_nanoseconds == 0
                       ? COARSE_STAMP_GUARD_STALE_MILLISECONDS
                       : GUARD_STALE_MILLISECONDS;
  if (!unchanged_for(&run->empty_seen, at.identity, bound))
    return false;
  run->empty_seen.seen = false;
  const char* file = run->names.slot_files[index];
  entry_look again;
  hold_mark found;
  if (look_at_slot(file, run->hold, &again, &found) != SLOT_EMPTY ||
      !same_identity(again.identity, at.identity) ||
      guard_still_own(&run->guard) != GUARD_STILL_OWN || delete_file(file) != 0)
    return false;
  tell_detail(&run->voice, "lks: ", run->names.slot_typed[index],
              " was left empty by a run that is gone: deleted", nullptr);
  return true;
}

hold_step fail(shared_run* run, const char* head, const char* name) {
  run->failed_head = head;
  run->failed_name = name;
  return STEP_FAILED;
}

// The guard could not be taken: another holder joins or leaves, a breaker
// breaks, or one of them died doing so (the guard judges that itself,
// with or without -s); or it cannot be made at all.
hold_step guard_not_taken(shared_run* run, guard_outcome got) {
  if (got == GUARD_FAILED)
    return fail(run, "lks: cannot create ", run->names.guard);
  if (got == GUARD_BUSY)
    tell_detail(&run->voice, "lks: ", run->names.guard,
                " is in the way: another holder joins or leaves, or died "
                "doing so",
                nullptr);
  return STEP_WAIT;
}

// Whether NAME still reads as this run's hold's text.
bool name_is_hold(shared_run* run) {
  entry_look at;
  hold_mark mark;
  return look_at_name(run->names.file, &at, &mark) == NAME_SHARED &&
         same_mark(mark, run->hold);
}

// What became of NAME at the end of a step.
enum name_end { NAME_DELETED, NAME_KEPT, NAME_IN_DOUBT, NAME_GUARD_LOST };

// NAME goes only while it reads as this hold's text: anything else may be
// a plain holder's lock or a newer hold, and a look that cannot tell
// leaves it.  And only while the guard is still this run's, looked at
// after NAME: a step stopped past the guard's stale bound (in a leave's
// scan of the slots, say) may resume after another run judged its guard
// left over and joined this hold meanwhile, unseen by the slots it looked
// at.  Between that look and the deletion lies one call.
name_end delete_if_hold(shared_run* run) {
  entry_look at;
  hold_mark mark;
  name_state state = look_at_name_again(run->names.file, &at, &mark);
  if (state == NAME_UNKNOWN)
    return NAME_IN_DOUBT;
  if (state != NAME_SHARED || !same_mark(mark, run->hold)) {
    tell_detail(&run->voice, "lks: ", run->names.typed,
                " does not hold the shared text: it is left", nullptr);
    return NAME_KEPT;
  }
  // The naming of the next waiter looks at every seat: the guard's look
  // comes after it, right before the unlink.
  if (run->turn)
    name_next_at_release(run->turn);
  guard_hold guard = guard_still_own(&run->guard);
  if (guard != GUARD_STILL_OWN)
    return guard == GUARD_LOST ? NAME_GUARD_LOST : NAME_IN_DOUBT;
  if (delete_file(run->names.file) != 0) {
    tell_reason(&run->voice, "lks: cannot delete ", run->names.typed, "",
                last_failure_reason());
    return NAME_KEPT;
  }
  return NAME_DELETED;
}

// The slot's text: this hold's mark, then the holder's own.
void put_slot_text(const shared_run& run, char* text) {
  char* out = text;
  memcpy(out, SLOT_PREFIX, SLOT_PREFIX_LENGTH);
  out += SLOT_PREFIX_LENGTH;
  memcpy(out, run.hold.digits, HOLD_MARK_DIGITS);
  memcpy(out + HOLD_MARK_DIGITS, "\r\n", 2);
  out += HOLD_MARK_DIGITS + 2;
  memcpy(out, SLOT_HOLDER_HEAD, SLOT_HOLDER_HEAD_LENGTH);
  out += SLOT_HOLDER_HEAD_LENGTH;
  memcpy(out, run.holder.digits, HOLD_MARK_DIGITS);
  memcpy(out + HOLD_MARK_DIGITS, "\r\n", 2);
}

enum slot_making { SLOT_MADE, SLOT_NOT_CREATED, SLOT_NOT_WRITTEN };

// Creates slot index exclusively with the slot's text.  Under -s it stays
// open for the renewals; otherwise what it is now is what the leave
// compares.  The holder's own mark makes its text its own.  A slot whose
// size, read back, is not its text's (a write that failed or was cut
// short) holds no slot's text, and no leave would ever delete it: it is
// the run's own, made a moment ago, and goes at once.
slot_making make_slot(shared_run* run, int index) {
  held_lock* held = &run->slot_lock;
  *held = held_lock{};
  held->handle = create_file_exclusive(run->names.slot_files[index]);
  if (held->handle < 0)
    return SLOT_NOT_CREATED;
  char text[SLOT_TEXT_LENGTH];
  put_slot_text(*run, text);
  bool written = write_file(held->handle, text, SLOT_TEXT_LENGTH);
  file_identity made;
  bool known = read_file_identity(held->handle, &made);
  if (!written ||
      (known && made.size != static_cast<int64_t>(SLOT_TEXT_LENGTH))) {
    close_file(held->handle);
    held->handle = -1;
    delete_file(run->names.slot_files[index]);
    return SLOT_NOT_WRITTEN;
  }
  held->text_hash = text_hash(TEXT_HASH_START, text, SLOT_TEXT_LENGTH);
  held->marked = true;
  if (!has_lease(*run->request)) {
    held->identity_known = known;
    held->identity = made;
    close_file(held->handle);
    held->handle = -1;
  }
  return SLOT_MADE;
}

// A slot of another hold, while this run's NAME is new, was left by a
// holder of a hold that is over (or by a joiner of one, which looks again
// before it goes on): its text proves it lks's, so it goes.  Only while
// NAME still reads as this run's hold, looked at after the slot: a join
// stopped past the lease and the guard's bound here may find on resuming
// that its NAME was broken and a newer hold's stands, whose live slot
// this one would be; between that look and the deletion lies one call.
bool clear_leftover(shared_run* run, int index) {
  if (!name_is_hold(run) || delete_file(run->names.slot_files[index]) != 0)
    return false;
  tell_detail(&run->voice, "lks: ", run->names.slot_typed[index],
              " was left by a holder that is gone: deleted", nullptr);
  return true;
}

// The lowest absent slot, created exclusively; a creation lost to another
// moves on to the next, and is no failure.  A join that has just made
// NAME looks at every slot and clears the leftovers of earlier holds.  The
// slot, 0 when all are taken, -1 when a creation failed and none was
// taken (the first slot that failed is the one said), or at once when a
// slot's text could not be written.
int take_slot(shared_run* run, bool fresh) {
  const shared_names& names = run->names;
  int taken = 0;
  bool failed = false;
  for (int i = 0; i < names.count && (fresh || taken == 0); ++i) {
    entry_look at{};
    hold_mark found;
    slot_kind kind = look_at_slot(names.slot_files[i], run->hold, &at, &found);
    if (run->slot_looks)
      run->slot_looks[i] = at;
    if (fresh && kind == SLOT_OF_OTHER && clear_leftover(run, i))
      kind = SLOT_ABSENT;
    if (kind == SLOT_EMPTY && taken == 0 && judge_empty_slot(run, i, at))
      kind = SLOT_ABSENT;
    if (kind != SLOT_ABSENT || taken > 0)
      continue;
    slot_making made = make_slot(run, i);
    if (made == SLOT_MADE) {
      taken = i + 1;
    } else if (made == SLOT_NOT_WRITTEN) {
      fail(run, "lks: cannot write ", names.slot_typed[i]);
      return -1;
    } else if (!failed && !creation_lost_race(names.slot_files[i])) {
      failed = true;
      fail(run, "lks: cannot create ", names.slot_typed[i]);
    }
  }
  return taken > 0 ? taken : failed ? -1 : 0;
}

// The slot just made goes again, only while it is still the run's own: the
// hold it was for did not come about, is no longer the one it joined, or
// its command was not run.  A slot whose look cannot tell (a mount gone a
// moment) is not forgotten: with the hold's mark in it, every leave would
// count it as a holder for ever, and NAME would stay with no one in.
// An empty file where this run made its slot, its text another's by the
// look: the run's write was lost (EIO, a mount gone a moment), since under
// the guard no other run makes one there; nobody's data, and no holder's.
lock_owner owner_of_slot(shared_run* run, const char* file,
                         const held_lock& made) {
  lock_owner owner = owner_of(file, made);
  entry_look at;
  hold_mark found;
  if (owner == LOCK_OTHERS &&
      look_at_slot(file, run->hold, &at, &found) == SLOT_EMPTY)
    return LOCK_OWN;
  return owner;
}

void drop_slot(shared_run* run, int slot) {
  const char* file = run->names.slot_files[slot - 1];
  lock_owner owner = owner_of_slot(run, file, run->slot_lock);
  if (run->slot_lock.handle >= 0)
    close_file(run->slot_lock.handle);
  run->slot_lock.handle = -1;
  if (owner == LOCK_OWN)
    delete_file(file);
  if (owner != LOCK_IN_DOUBT)
    return;
  run->stray_slot = slot;
  run->stray_lock = run->slot_lock;
  run->stray_hold = run->hold;
}

void close_name(shared_run* run) {
  if (run->name_handle >= 0)
    close_file(run->name_handle);
  run->name_handle = -1;
}

// A writer's lease counts NAME unchanged since its last renewal, which a
// hold of scripts never makes: without this, it would break NAME a moment
// after a reader joined, before that reader's first renewal.  Under the
// guard, so that a breaker's second look comes after it and sees NAME
// changed.  A command's holder keeps the handle for its renewals.
void renew_name(shared_run* run) {
  if (run->name_handle < 0)
    run->name_handle = open_for_times(run->names.file);
  if (run->name_handle < 0)
    return;
  renew_file_times(run->name_handle);
  if (!run->keeps)
    close_name(run);
}

// NAME, created exclusively with a new hold's text.  Only this create
// tells truly whether NAME is there: a look's "no such file" may be a
// client's cache.  Where it lost to a file there, or NAME is there by a
// look, a hold or a lock exists, and the join waits; nothing is cleared.
// A NAME whose text could not be written whole reads as a plain lock that
// no holder releases: made a moment ago under the guard, it is the run's
// own and goes at once, and the join fails.
hold_step make_name(shared_run* run) {
  int handle = create_file_exclusive(run->names.file);
  if (handle < 0) {
    entry_look at;
    hold_mark mark;
    if (creation_lost_race(run->names.file) ||
        look_at_name(run->names.file, &at, &mark) != NAME_ABSENT)
      return STEP_WAIT;
    return fail(run, "lks: cannot create ", run->names.typed);
  }
  draw_mark(&run->hold);
  char text[SHARED_TEXT_LENGTH];
  memcpy(text, SHARED_PREFIX, SHARED_PREFIX_LENGTH);
  memcpy(text + SHARED_PREFIX_LENGTH, run->hold.digits, HOLD_MARK_DIGITS);
  memcpy(text + SHARED_PREFIX_LENGTH + HOLD_MARK_DIGITS, "\r\n", 2);
  if (!write_file(handle, text, SHARED_TEXT_LENGTH)) {
    close_file(handle);
    // A NAME that could not be deleted either stays in the way of the
    // next try, which then never fails as this one did: both are said
    // now, the write's reason kept from before the deletion's.
    const char* reason = last_failure_reason();
    char written[128] = "";
    if (reason)
      strncpy(written, reason, sizeof written - 1);
    if (delete_file(run->names.file) != 0) {
      tell_reason(&run->voice, "lks: cannot write ", run->names.typed, "",
                  reason ? written : nullptr);
      tell_reason(&run->voice, "lks: cannot delete ", run->names.typed, "",
                  last_failure_reason());
    }
    return fail(run, "lks: cannot write ", run->names.typed);
  }
  if (run->keeps && run->with_lease)
    run->name_handle = handle;
  else
    close_file(handle);
  return STEP_DONE;
}

// Whether any slot of a hold is left (below).
enum holders { HOLDERS_NONE, HOLDERS_SOME, HOLDERS_UNTOLD };
holders holders_left(shared_run* run);

// The join's last looks, in this order: NAME, its slot, its guard.
bool in_hold_under_own_guard(shared_run* run, int slot) {
  return name_is_hold(run) &&
         owner_of(run->names.slot_files[slot - 1], run->slot_lock) ==
             LOCK_OWN &&
         guard_still_own(&run->guard) == GUARD_STILL_OWN;
}

hold_step join_under_guard(shared_run* run) {
  entry_look at;
  hold_mark mark;
  name_state state = look_at_name(run->names.file, &at, &mark);
  if (state != NAME_ABSENT && state != NAME_SHARED)
    return STEP_WAIT;
  bool fresh = state == NAME_ABSENT;
  if (fresh) {
    hold_step made = make_name(run);
    if (made != STEP_DONE)
      return made;
  } else {
    run->hold = mark;
  }
  int slot = take_slot(run, fresh);
  if (slot <= 0) {
    // A NAME of no holder never stays.
    close_name(run);
    if (fresh)
      delete_if_hold(run);
    return slot == 0 ? STEP_FULL : STEP_FAILED;
  }
  // A join held up past the guard's stale bound may find its hold gone
  // and NAME another's, or (stopped between its slot's create and its
  // write) its empty slot judged left over and deleted, or its guard
  // judged left over and another run under its own meanwhile (a fresh
  // join that may yet delete the NAME it made): it goes on only while
  // NAME is still its hold's, the slot, its text written, its own, and
  // the guard still its own.
  if (!in_hold_under_own_guard(run, slot)) {
    drop_slot(run, slot);
    close_name(run);
    // Its slot, counted by a leave meanwhile, may have kept NAME for it: NAME
    // is left as a leave leaves it, and with no holder it goes (only while
    // it is its hold's: delete_if_hold).
    // Where its guard was lost, another run decides under its own, or
    // nobody does: this run decides again under a guard of its own
    // (settle_made_name).
    if (run->stray_slot == 0 && holders_left(run) == HOLDERS_NONE &&
        delete_if_hold(run) == NAME_GUARD_LOST) {
      run->name_undecided = true;
      run->undecided_hold = run->hold;
    }
    return STEP_WAIT;
  }
  if (run->with_lease && !fresh)
    renew_name(run);
  run->slot = slot;
  // Only the exclusive create of NAME is the server's word.  A client may
  // show a NAME deleted through another mount a moment ago, text and all,
  // to every look (GlusterFS for about a second), while a writer's lock
  // already stands in its place: this join's slot, made meanwhile, keeps
  // every later leave from deleting the hold, so one look once the cache
  // has run out tells.
  if (!fresh && shows_deletions_late(run->names.file))
    return STEP_UNSETTLED;
  return STEP_DONE;
}

// A client may answer "no such file" from a cache of its own (SMB's keeps
// it 5 s by default, NFS's lookupcache=all as long as its attributes):
// on a share, before a leave counts a slot as gone, an exclusive create
// asks the server, the one answer no cache gives.  Made, it was truly
// absent, and the empty file goes again at once (it is this run's: no
// join or leave crosses the guard held here); refused for a file there,
// a holder may be in; refused for another reason (EIO, ENOSPC, EACCES),
// lks cannot tell.
// Made again at once where it cannot tell, as the leave's looks are.
slot_kind truly_absent(const char* slot) {
  for (int look = 0; look < LEAVE_LOOKS; ++look) {
    int handle = create_file_exclusive(slot);
    if (handle >= 0) {
      close_file(handle);
      delete_file(slot);
      return SLOT_ABSENT;
    }
    if (creation_lost_race(slot))
      return SLOT_OF_HOLD;
  }
  return SLOT_UNKNOWN;
}

// Whether any slot of this hold is there, this run's own included where
// it could not be deleted.  Each look opens the file: through sshfs a stat
// can show a slot deleted elsewhere for many seconds, while an open asks
// the server.  A look that cannot tell counts as a holder, said by the
// leave: the hold may then stay with no one in.
holders holders_left(shared_run* run) {
  const shared_names& names = run->names;
  int late = -1;  // asked at the first slot that looks absent
  for (int i = 0; i < names.count; ++i) {
    entry_look at;
    hold_mark found;
    slot_kind kind =
        look_at_slot_again(names.slot_files[i], run->hold, &at, &found);
    if (kind == SLOT_ABSENT) {
      if (late < 0)
        late = shows_deletions_late(names.file);
      if (late)
        kind = truly_absent(names.slot_files[i]);
    }
    if (kind == SLOT_OF_HOLD)
      return HOLDERS_SOME;
    if (kind == SLOT_UNKNOWN)
      return HOLDERS_UNTOLD;
  }
  return HOLDERS_NONE;
}

// The stray slot goes once a look tells that it is the run's own, as a
// leave's would, NAME too where no holder of its hold is left; one that
// is gone or another's is forgotten.  Under the guard.  False while a look
// cannot tell or the deletion failed: the run makes no other slot then.
bool drop_stray(shared_run* run) {
  if (run->stray_slot == 0)
    return true;
  const char* file = run->names.slot_files[run->stray_slot - 1];
  lock_owner owner = owner_of_slot(run, file, run->stray_lock);
  if (owner == LOCK_IN_DOUBT || (owner == LOCK_OWN && delete_file(file) != 0))
    return false;
  run->stray_slot = 0;
  if (owner != LOCK_OWN)
    return true;
  hold_mark joined = run->hold;
  run->hold = run->stray_hold;
  if (holders_left(run) == HOLDERS_NONE)
    delete_if_hold(run);
  run->hold = joined;
  return true;
}

// A NAME that a fresh join made and left undecided, its guard lost: under
// the guard, it goes where no holder of its hold is left, as at a leave.
// False while the guard is lost again.
bool settle_made_name(shared_run* run) {
  if (!run->name_undecided)
    return true;
  hold_mark joined = run->hold;
  run->hold = run->undecided_hold;
  bool lost = holders_left(run) == HOLDERS_NONE &&
              delete_if_hold(run) == NAME_GUARD_LOST;
  run->hold = joined;
  run->name_undecided = lost;
  return !lost;
}

// The slot of an unlock goes only while it holds a slot's text, whose
// hold's mark the leave then goes by.
hold_step leave_slot(shared_run* run, int slot) {
  const char* file = run->names.slot_files[slot - 1];
  const char* typed = run->names.slot_typed[slot - 1];
  entry_look at;
  hold_mark found;
  slot_kind kind = look_at_slot(file, run->hold, &at, &found);
  run->hold = found;
  // An empty one holds no hold's mark: once it goes, the leave goes by the
  // hold that NAME holds now, if any.
  if (kind == SLOT_EMPTY) {
    if (!judge_empty_slot(run, slot - 1, at))
      return STEP_WAIT;
    entry_look name;
    if (look_at_name(run->names.file, &name, &run->hold) != NAME_SHARED)
      memset(run->hold.digits, 0, HOLD_MARK_DIGITS);
    if (run->voice.progress)
      print_named("", "Unlocked.\n", "");
    return STEP_DONE;
  }
  if (kind == SLOT_NONE)
    tell_reason(&run->voice, "lks: ", typed,
                " does not hold a shared slot's text: it is left", nullptr);
  if (kind != SLOT_OF_HOLD && kind != SLOT_OF_OTHER)
    return STEP_WAIT;
  if (delete_lock_file(&run->voice, file) != ACTION_DONE)
    return fail(run, "lks: cannot delete ", typed);
  return STEP_DONE;
}

// The run's own slot goes as a plain lock's release goes (its messages
// too), its look made again at once where it cannot tell: with the hold's
// mark in it, a slot left for one EIO would be counted by every leave.
void release_own_slot(shared_run* run, int slot, held_lock* own) {
  const char* file = run->names.slot_files[slot - 1];
  const char* typed = run->names.slot_typed[slot - 1];
  lock_owner owner = LOCK_IN_DOUBT;
  for (int look = 0; look < LEAVE_LOOKS && owner == LOCK_IN_DOUBT; ++look)
    owner = owner_of(file, *own);
  if (own->handle >= 0)
    close_file(own->handle);
  own->handle = -1;
  if (owner == LOCK_OWN)
    delete_lock_file(&run->voice, file);
  else if (owner == LOCK_OTHERS)
    print_named("Not unlocked: ", typed, " is another holder's lock now.\n");
  else if (owner == LOCK_IN_DOUBT)
    print_named("Not unlocked: ", typed,
                " may be another holder's lock now.\n");
}

// NAME kept where a look could not tell whether a holder is left, or whose
// it is: said as a plain release says a lock it leaves in doubt, since
// without -s nobody else will delete it.
void say_name_in_doubt(shared_run* run) {
  print_named("Not unlocked: ", run->names.typed,
              " may be another holder's lock now.\n");
}

hold_step leave_under_guard(shared_run* run, int slot, held_lock* own) {
  // Once the slot is gone, a step made again (the guard was lost) decides
  // NAME alone.
  if (run->slot_left) {
  } else if (own && run->unrun) {
    drop_slot(run, slot);
  } else if (own) {
    release_own_slot(run, slot, own);
  } else {
    hold_step step = leave_slot(run, slot);
    if (step != STEP_DONE)
      return step;
  }
  run->slot_left = true;
  holders left = holders_left(run);
  run->kept_for_others = left == HOLDERS_SOME;
  name_end end = left == HOLDERS_SOME   ? NAME_KEPT
                 : left == HOLDERS_NONE ? delete_if_hold(run)
                                        : NAME_IN_DOUBT;
  // Another run took this leave's guard for a leftover while it was
  // stopped, and may have joined: what the scan saw is out of date, and
  // NAME is decided again under a guard of its own.
  if (end == NAME_GUARD_LOST) {
    tell_detail(&run->voice, "lks: ", run->guard.name,
                " was taken over during the leave: it looks again", nullptr);
    run->guard_busy = true;
    return STEP_WAIT;
  }
  if (end == NAME_IN_DOUBT)
    say_name_in_doubt(run);
  return STEP_DONE;
}

}  // namespace

name_state look_at_name(const char* name, entry_look* at, hold_mark* mark) {
  text_look look;
  read_entry(name, &look);
  *at = look.at;
  if (look.at.seen == PROBE_ABSENT)
    return NAME_ABSENT;
  if (look.at.seen != PROBE_PRESENT)
    return NAME_UNKNOWN;
  bool shared =
      text_read(look) &&
      look.at.identity.size == static_cast<int64_t>(SHARED_TEXT_LENGTH) &&
      read_shared_text(look.text, look.length, mark);
  return shared ? NAME_SHARED : NAME_HELD;
}

void hold_leave_signals(shared_run* run) {
  hold_ending_signals();
  run->guard.signals_held_outside = true;
}

void let_leave_signals_through(shared_run* run) {
  run->guard.signals_held_outside = false;
  let_ending_signals_through();
}

void draw_holder_mark(shared_run* run) {
  draw_mark(&run->holder);
}

hold_step try_join(shared_run* run) {
  run->guard_busy = false;
  guard_outcome got = take_guard(&run->guard);
  if (got != GUARD_TAKEN)
    return guard_not_taken(run, got);
  hold_step step = drop_stray(run) && settle_made_name(run)
                       ? join_under_guard(run)
                       : STEP_WAIT;
  // A hold joined for a command keeps the ending signals held until the
  // command starts, as a plain lock's does; one not yet settled keeps them
  // until it is, so that an end meanwhile cannot leave its slot behind.
  drop_guard(&run->guard,
             (step == STEP_DONE && run->keeps) || step == STEP_UNSETTLED);
  return step;
}

hold_step settle_join(shared_run* run) {
  // Under the guard, as the join's own last look was, so that no leave or
  // break comes between this look and the hold's being counted in.  The
  // signals stay held across the guard, until the slot is settled.
  hold_leave_signals(run);
  guard_outcome got = take_guard(&run->guard);
  bool in = got == GUARD_TAKEN && in_hold_under_own_guard(run, run->slot);
  if (got == GUARD_TAKEN && !in)
    tell_detail(&run->voice, "lks: ", run->names.typed,
                " is no longer the hold that the join found: it waits",
                nullptr);
  if (!in)
    give_up_join(run);
  if (got == GUARD_TAKEN)
    drop_guard(&run->guard, true);
  run->guard.signals_held_outside = false;
  if (!in || !run->keeps)
    let_ending_signals_through();
  if (got != GUARD_TAKEN)
    return guard_not_taken(run, got);
  return in ? STEP_DONE : STEP_WAIT;
}

void give_up_join(shared_run* run) {
  drop_slot(run, run->slot);
  close_name(run);
  run->slot = 0;
}

hold_step try_drop_stray(shared_run* run) {
  run->guard_busy = false;
  if (run->stray_slot == 0 && !run->name_undecided)
    return STEP_DONE;
  guard_outcome got = take_guard(&run->guard);
  if (got != GUARD_TAKEN) {
    run->guard_busy = got != GUARD_FAILED;
    guard_not_taken(run, got);
    return STEP_WAIT;
  }
  bool dropped = drop_stray(run) && settle_made_name(run);
  drop_guard(&run->guard, true);
  return dropped ? STEP_DONE : STEP_WAIT;
}

hold_step try_leave(shared_run* run, int slot, held_lock* own) {
  run->guard_busy = false;
  hold_leave_signals(run);
  guard_outcome got = take_guard(&run->guard);
  if (got != GUARD_TAKEN) {
    run->guard_busy = got == GUARD_BUSY || got == GUARD_FOREIGN;
    return guard_not_taken(run, got);
  }
  hold_step step = leave_under_guard(run, slot, own);
  drop_guard(&run->guard, true);
  return step;
}

void settle_after_leave(shared_run* run) {
  hold_leave_signals(run);
  if (take_guard(&run->guard) != GUARD_TAKEN)
    return;
  if (holders_left(run) == HOLDERS_NONE && delete_if_hold(run) == NAME_IN_DOUBT)
    say_name_in_doubt(run);
  drop_guard(&run->guard, true);
}

bool still_in_hold(shared_run* run) {
  const char* file = run->names.slot_files[run->slot - 1];
  lock_owner owner = owner_of(file, run->slot_lock);
  bool name_untold = false;
  if (owner == LOCK_OWN) {
    entry_look at;
    hold_mark mark;
    name_state state = look_at_name(run->names.file, &at, &mark);
    if (state == NAME_SHARED && same_mark(mark, run->hold))
      return true;
    name_untold = state == NAME_UNKNOWN;
  }
  // A look that cannot tell proves no break: the message says only what is
  // known, and the leave that follows keeps what may be another's.
  close_name(run);
  run->unrun = true;
  const char* typed = run->names.slot_typed[run->slot - 1];
  if (owner == LOCK_IN_DOUBT || name_untold) {
    const char* parts[] = {"lks: cannot tell whether ", typed,
                           " is still this run's lock: the command was not "
                           "run\n"};
    say_line(parts, sizeof parts / sizeof parts[0]);
  } else {
    const char* parts[] = {
        "lks: ", typed,
        " is no longer this run's lock: the command was not run\n"};
    say_line(parts, sizeof parts / sizeof parts[0]);
  }
  return false;
}
