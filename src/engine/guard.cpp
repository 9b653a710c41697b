#include "engine/guard.h"

#include <string.h>

#include "engine/lease.h"
#include "engine/reasons.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/text_hash.h"

namespace {

const size_t MARK_BYTES = GUARD_MARK_DIGITS / 2;

// The looks that the drop makes at most at its own guard.
const int DROP_LOOKS = 3;

void make_text(guard_state* guard) {
  unsigned char mark[MARK_BYTES];
  draw_unique_bytes(mark, sizeof mark);
  char* out = guard->text;
  memcpy(out, GUARD_PREFIX, GUARD_PREFIX_LENGTH);
  out += GUARD_PREFIX_LENGTH;
  for (unsigned char byte : mark) {
    *out++ = "0123456789abcdef"[byte >> 4];
    *out++ = "0123456789abcdef"[byte & 0xF];
  }
  *out++ = '\r';
  *out = '\n';
}

// Of what kind the file at the guard's name is, by its text.
enum found_kind {
  FOUND_GUARD,    // a guard, or what no lks makes and holds nobody's data:
                  // judged stale, and deleted
  FOUND_FOREIGN,  // another kind's file, or a directory: never deleted
  FOUND_UNTOLD,   // a text that could not be read: never judged
};

// What stands at the guard's name, by a look that follows no link and
// reads the start of a file's text through the same open.
struct guard_look {
  probe_answer seen;
  file_identity identity;
  bool known;
  entry_kind kind;
  found_kind found;
};

guard_look look_at_guard(const char* name) {
  guard_look at{};
  char text[GUARD_PREFIX_LENGTH];
  size_t length = 0;
  at.kind = ENTRY_FILE;
  at.seen = read_without_following(name, &at.identity, &at.known, &at.kind,
                                   text, sizeof text, &length);
  if (at.seen != PROBE_PRESENT || !at.known)
    return at;
  if (at.kind == ENTRY_DIRECTORY) {
    at.found = FOUND_FOREIGN;
  } else if (at.kind != ENTRY_FILE) {
    // A link (never what it leads to), a FIFO, a device: no text, nobody's
    // data, and no lks makes one; left there, it would hold every break,
    // join and mend for ever.
    at.found = FOUND_GUARD;
  } else if (at.identity.size == 0) {
    // No data, whoever may read it.
    at.found = FOUND_GUARD;
  } else if (at.identity.text_hash == 0 || length == 0) {
    // Unreadable, or read short of what the size says: may be anyone's.
    at.found = FOUND_UNTOLD;
  } else {
    at.found = is_guard_text(text, length) ? FOUND_GUARD : FOUND_FOREIGN;
  }
  return at;
}

uint64_t stale_bound(const file_identity& identity) {
  return identity.changed_nanoseconds == 0
             ? COARSE_STAMP_GUARD_STALE_MILLISECONDS
             : GUARD_STALE_MILLISECONDS;
}

guard_outcome foreign(guard_state* guard, const guard_look& at) {
  guard->in_way.seen = false;
  tell_reason(guard->voice, "lks: ", guard->name,
              at.kind == ENTRY_DIRECTORY ? " is a directory"
                                         : " is not lks's guard and is left",
              guard->consequence);
  return GUARD_FOREIGN;
}

// The create failed: what is in the way is judged.  A guard is held for
// milliseconds with the ending signals held, so one unchanged for the
// stale bound was left by a run that died (kill -9, a crash, a power
// cut); it is deleted after a second look shows it unchanged, its text
// included.  Between that look and the deletion another run could only
// come in where the guard's holder was stopped for the whole bound.
guard_outcome judge_in_way(guard_state* guard) {
  guard_look at = look_at_guard(guard->name);
  if (at.seen == PROBE_ABSENT) {
    guard->in_way.seen = false;
    return GUARD_FAILED;
  }
  if (at.seen != PROBE_PRESENT || !at.known) {
    guard->in_way.seen = false;
    return GUARD_BUSY;
  }
  if (at.found == FOUND_FOREIGN)
    return foreign(guard, at);
  if (!unchanged_for(&guard->in_way, at.identity, stale_bound(at.identity)))
    return GUARD_BUSY;
  // A text unread for the whole bound is no share's blink: it stays, as
  // anyone's may, and the wait it causes is said.
  if (at.found == FOUND_UNTOLD) {
    tell_reason(guard->voice, "lks: ", guard->name,
                " cannot be read and is left", guard->consequence);
    return GUARD_BUSY;
  }
  guard->in_way.seen = false;
  guard_look again = look_at_guard(guard->name);
  if (again.seen != PROBE_PRESENT || !again.known ||
      again.found != FOUND_GUARD || again.kind != at.kind ||
      !same_identity(again.identity, at.identity))
    return GUARD_BUSY;
  guard->deletion_failed = delete_file(guard->name) != 0;
  if (!guard->deletion_failed)
    tell_detail(guard->voice, "lks: ", guard->name,
                " was left by a run that is gone: deleted", nullptr);
  else
    tell_reason(guard->voice, "lks: ", guard->name,
                " was left by a run that is gone, and cannot be deleted",
                last_failure_reason());
  return GUARD_BUSY;
}

}  // namespace

guard_outcome judge_guard(guard_state* guard) {
  return judge_in_way(guard);
}

bool is_guard_text(const char* text, size_t length) {
  return length == 0 || (length >= GUARD_PREFIX_LENGTH &&
                         memcmp(text, GUARD_PREFIX, GUARD_PREFIX_LENGTH) == 0);
}

void start_guard(run_voice* voice, const char* name, const char* consequence,
                 guard_state* guard) {
  *guard = guard_state{};
  guard->voice = voice;
  guard->name = name;
  guard->consequence = consequence ? consequence : "the guard cannot be made";
}

guard_outcome take_guard(guard_state* guard) {
  // Twice at most: a failed create and then nothing at the name may be a
  // guard given up in between.
  bool lost = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Held before the create, so that an ending signal can never come
    // between the create and the deletion: a SIGTERM at the create waits,
    // and ends lks once the guard is gone again.
    hold_ending_signals();
    int handle = create_file_exclusive(guard->name);
    if (handle >= 0) {
      make_text(guard);
      bool written = write_file(handle, guard->text, GUARD_TEXT_LENGTH);
      guard->made_known = read_file_identity(handle, &guard->made);
      // Nothing written at all (a full disk): an empty guard, which every
      // lks takes for one, still guards the step, and its drop knows it by
      // its empty text, device and inode; so a leave on a full disk still
      // ends.  A text cut short would be judged another kind's file, never
      // deleted, and one of unknown size may be either: made a moment ago,
      // the ending signals held, it is this run's own, and goes at once.
      bool empty = guard->made_known && guard->made.size == 0;
      if (!written && !empty) {
        close_file(handle);
        if (delete_file(guard->name) != 0)
          tell_reason(guard->voice, "lks: cannot delete ", guard->name, "",
                      last_failure_reason());
        if (!guard->signals_held_outside)
          let_ending_signals_through();
        return GUARD_FAILED;
      }
      guard->made.text_hash =
          written ? text_hash(TEXT_HASH_START, guard->text, GUARD_TEXT_LENGTH)
                  : TEXT_HASH_START;
      close_file(handle);
      guard->held = true;
      guard->signals_held = true;
      guard->in_way.seen = false;
      return GUARD_TAKEN;
    }
    lost = creation_lost_race(guard->name);
    if (!guard->signals_held_outside)
      let_ending_signals_through();
    guard_outcome outcome = judge_in_way(guard);
    if (outcome != GUARD_FAILED)
      return outcome;
  }
  // The server refused the create for a file there, while the look found
  // nothing: a client that answers "no such file" from its cache (SMB's
  // for 5 s, NFS's lookupcache=all) hides another's guard, which is busy.
  return lost ? GUARD_BUSY : GUARD_FAILED;
}

guard_hold guard_still_own(guard_state* guard) {
  // Its text holds this run's mark, read through an open of the look's
  // own: through a network client whose cached attributes still show this
  // run's file after another put its guard in its place, the text is the
  // server's, and tells the two apart.
  file_identity now;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  const file_identity& made = guard->made;
  // A look that cannot tell (a share that blinked) is tried again at once:
  // a pause here would take an ending signal that the hold keeps waiting.
  probe_answer seen = PROBE_UNKNOWN;
  for (int look = 0; look < DROP_LOOKS && seen == PROBE_UNKNOWN; ++look)
    seen = look_without_following(guard->name, &now, &known, &kind);
  if (seen == PROBE_UNKNOWN)
    return GUARD_UNTOLD;
  bool own = seen == PROBE_PRESENT && known && kind == ENTRY_FILE &&
             now.text_hash == made.text_hash &&
             (!guard->made_known ||
              (now.device == made.device && now.inode == made.inode));
  return own ? GUARD_STILL_OWN : GUARD_LOST;
}

void drop_guard(guard_state* guard, bool keep_signals) {
  if (!guard->held)
    return;
  // Where no look tells, the guard may be another's and stays, said: the
  // runs after this one judge it as one left behind.
  guard_hold hold = guard_still_own(guard);
  guard->held = false;
  if (hold == GUARD_UNTOLD)
    tell_reason(guard->voice, "lks: cannot tell whether ", guard->name,
                " is still this run's guard, and leaves it",
                last_failure_reason());
  else if (hold == GUARD_STILL_OWN && delete_file(guard->name) != 0)
    tell_reason(guard->voice, "lks: cannot delete ", guard->name, "",
                last_failure_reason());
  bool signals_held = guard->signals_held;
  guard->signals_held = false;
  if (signals_held && !keep_signals && !guard->signals_held_outside)
    let_ending_signals_through();
}
