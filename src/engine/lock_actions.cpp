#include "engine/lock_actions.h"

#include <stdlib.h>
#include <string.h>

#include "engine/holder_line.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/text_hash.h"

namespace {

// Written with print_line and their known lengths: the stream's own work
// is most of what a short run costs, and fputs would measure them first.
const char LOCKED[] = "Locked.\n";
const char UNLOCKED[] = "Unlocked.\n";

// CR LF on every OS: the file may sit on a share that several OSes read,
// and each of them should find the same bytes.
const char LOCK_TEXT_TAIL[] = " lockfile.  Do not remove.\r\n";
const size_t LOCK_TEXT_TAIL_LENGTH = sizeof LOCK_TEXT_TAIL - 1;
const size_t MARK_HEAD_LENGTH = sizeof MARK_HEAD - 1;
const size_t MARK_LENGTH = MARK_HEAD_LENGTH + MARK_DIGITS + 2;

// Room on the stack for the paths programs are installed under, and a
// holder's line; a longer one takes the heap.  Room for any path (4 KiB)
// would cost every lock a page of stack that the rest of the run never
// touches.
const size_t LOCK_TEXT_ROOM = 512 + HOLDER_LINE_ROOM;

// The holder's mark, MARK_LENGTH bytes at mark: only a lease's lock has
// one.
[[gnu::cold]] void put_mark(char* mark) {
  memcpy(mark, MARK_HEAD, MARK_HEAD_LENGTH);
  unsigned char drawn[MARK_DIGITS / 2];
  draw_unique_bytes(drawn, sizeof drawn);
  char* digits = mark + MARK_HEAD_LENGTH;
  for (size_t i = 0; i < sizeof drawn; ++i) {
    digits[2 * i] = "0123456789abcdef"[drawn[i] >> 4];
    digits[2 * i + 1] = "0123456789abcdef"[drawn[i] & 0xF];
  }
  memcpy(digits + MARK_DIGITS, "\r\n", 2);
}

// The text in one write, so that a reader never sees half of it; its hash
// in *hash, or 0 when no memory was left for it, where hash is not null:
// only a lock kept for a command is compared by its text later.  The mark comes
// from draw_unique_bytes, so that no other lock, here or elsewhere, holds it.
// A marked lock kept for a command (word, its first word, not null) names
// its holder after the mark: its process lives as long as the lock.  False
// when the write failed or was cut short.
bool write_lock_text(int handle, const char* program_name, bool marked,
                     const char* word, uint64_t* hash) {
  size_t name_length = strlen(program_name);
  size_t plain_length = name_length + LOCK_TEXT_TAIL_LENGTH;
  char holder[HOLDER_LINE_ROOM];
  size_t holder_length = 0;
  if (marked && word) {
    own_process self;
    describe_own_process(&self);
    holder_length = put_holder_line(self, word, holder);
  }
  size_t length = plain_length + (marked ? MARK_LENGTH + holder_length : 0);
  char room[LOCK_TEXT_ROOM];
  char* text =
      length <= sizeof room ? room : static_cast<char*>(malloc(length));
  if (hash)
    *hash = 0;
  if (!text)
    return true;  // the file exists, so the lock holds, note or not
  memcpy(text, program_name, name_length);
  memcpy(text + name_length, LOCK_TEXT_TAIL, LOCK_TEXT_TAIL_LENGTH);
  if (marked) {
    put_mark(text + plain_length);
    memcpy(text + plain_length + MARK_LENGTH, holder, holder_length);
  }
  bool written = write_file(handle, text, length);
  if (hash)
    *hash = text_hash(TEXT_HASH_START, text, length);
  if (text != room)
    free(text);
  return written;
}

// Under -q a slot's name is still printed alone where a script must learn
// it to unlock it (names_data: the script form): it is data, not progress.
void say_locked(const run_voice& voice, const char* shown, bool names_data) {
  if (!voice.progress) {
    if (shown && names_data)
      print_named("", shown, "\n");
    return;
  }
  if (shown)
    print_named("Locked ", shown, ".\n");
  else
    print_line(LOCKED, sizeof LOCKED - 1);
  flush_if_interactive();
}

}  // namespace

action_outcome create_lock_file(run_voice* voice, const char* name,
                                const char* program_name, const char* shown,
                                bool marked) {
  int handle = create_file_exclusive(name);
  if (handle < 0)
    return ACTION_RETRY;
  // A script's lock is its file, whatever its text: it holds, and its
  // release is a plain deletion; what it lacks is said.
  if (!write_lock_text(handle, program_path(program_name), marked, nullptr,
                       nullptr))
    tell_reason(voice, "lks: ", shown ? shown : name,
                " is locked, but its text could not be written",
                last_failure_reason());
  say_locked(*voice, shown, true);
  close_file(handle);
  return ACTION_DONE;
}

[[gnu::cold]] action_outcome create_held_lock_file(
    run_voice* voice, const char* name, const char* program_name, bool marked,
    held_lock* held, const char* shown, const char* word) {
  action_outcome made =
      create_holder_file(name, program_name, marked, held, word);
  if (made == ACTION_NOT_WRITTEN) {
    // Said at once: no race lost can explain it.  A deletion that failed
    // too (a share gone away) leaves a lock that nobody holds, freed only
    // by a waiter's lease or by hand, and that is said as well.
    const char* typed = shown ? shown : name;
    tell_reason(voice, "lks: cannot write ", typed, "", last_failure_reason());
    if (delete_file(name) != 0)
      tell_reason(voice, "lks: cannot delete ", typed, "",
                  last_failure_reason());
  }
  if (made != ACTION_DONE)
    return made;
  say_locked(*voice, shown, false);
  return ACTION_DONE;
}

[[gnu::cold]] action_outcome create_holder_file(const char* name,
                                                const char* program_name,
                                                bool marked, held_lock* held,
                                                const char* word) {
  *held = held_lock{};
  held->handle = create_file_exclusive(name);
  if (held->handle < 0)
    return ACTION_RETRY;
  held->marked = marked;
  if (!write_lock_text(held->handle, program_path(program_name), marked, word,
                       &held->text_hash)) {
    // Its release compares the text it meant to write, and a lease's mark
    // that is not there can be neither renewed nor read back: such a lock
    // would never be released, nor be this run's own before its command.
    // Made a moment ago and still open, it is the run's own, and the
    // caller deletes it at once; no look decides that.  Closed first, as
    // at every release.
    close_file(held->handle);
    held->handle = -1;
    return ACTION_NOT_WRITTEN;
  }
  if (!marked) {
    // No lease keeps it open: what it is now is what the release compares.
    held->identity_known = read_file_identity(held->handle, &held->identity);
    close_file(held->handle);
    held->handle = -1;
  }
  return ACTION_DONE;
}

action_outcome delete_lock_file(run_voice* voice, const char* name) {
  if (delete_file(name) != 0)
    return ACTION_RETRY;
  if (voice->progress)
    print_line(UNLOCKED, sizeof UNLOCKED - 1);
  return ACTION_DONE;
}
