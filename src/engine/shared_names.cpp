/*
 * Builds the names that one shared hold works with, and recognises the hold's texts and slot names
 * when they are read back. make_shared_names fills a shared_names whose fields partly point into
 * one another's memory, so free_shared_names has to release the whole set at once. The two text
 * readers accept only an exact length and form, so a text cut short or with bytes added passes for
 * neither kind.
 */
#include <stdlib.h>
#include <string.h>

#include "engine/lease.h"
#include "engine/shared_hold.h"
#include "engine/slots.h"
#include "platform/file_ops.h"

namespace {

const char SLOT_INFIX[] = ".r.";
const size_t SLOT_INFIX_LENGTH = sizeof SLOT_INFIX - 1;

// Reads HOLD_MARK_DIGITS bytes with no terminator expected, so the caller checks the length first.
// Capitals fail, since draw_mark writes lowercase only.
bool is_mark(const char* digits) {
  for (size_t i = 0; i < HOLD_MARK_DIGITS; ++i)
    if (!((digits[i] >= '0' && digits[i] <= '9') ||
          (digits[i] >= 'a' && digits[i] <= 'f')))
      return false;
  return true;
}

// A mark and CR LF at text: the mark to *mark.
bool read_mark_line(const char* text, hold_mark* mark) {
  if (!is_mark(text) || memcmp(text + HOLD_MARK_DIGITS, "\r\n", 2) != 0)
    return false;
  memcpy(mark->digits, text, HOLD_MARK_DIGITS);
  return true;
}

// The slots' file names whose last component would pass LONGEST_NAME are
// named as every name beside a lock is (put_name_beside): NAME cut, "~"
// and its hash, then ".r.K".
bool shorten_long_slots(shared_names* names) {
  return shorten_numbered_files(names->file, names->count, names->slot_files,
                                &names->shortened);
}

}  // namespace

bool read_shared_text(const char* text, size_t length, hold_mark* mark) {
  return length == SHARED_TEXT_LENGTH &&
         memcmp(text, SHARED_PREFIX, SHARED_PREFIX_LENGTH) == 0 &&
         read_mark_line(text + SHARED_PREFIX_LENGTH, mark);
}

bool read_slot_text(const char* text, size_t length, hold_mark* hold) {
  // Just an address until the length test below has passed; nothing is read through it before.
  const char* holder = text + SLOT_PREFIX_LENGTH + HOLD_MARK_DIGITS + 2;
  // The holder's mark is checked for its form and then dropped. *hold is already filled by then,
  // so it counts only when the result is true.
  hold_mark own;
  return length == SLOT_TEXT_LENGTH &&
         memcmp(text, SLOT_PREFIX, SLOT_PREFIX_LENGTH) == 0 &&
         read_mark_line(text + SLOT_PREFIX_LENGTH, hold) &&
         memcmp(holder, SLOT_HOLDER_HEAD, SLOT_HOLDER_HEAD_LENGTH) == 0 &&
         read_mark_line(holder + SLOT_HOLDER_HEAD_LENGTH, &own);
}

[[gnu::cold]] int shared_slot_of(const char* name, int32_t holders) {
  size_t length = strlen(name);
  size_t digits = 0;
  while (digits < length && name[length - 1 - digits] >= '0' &&
         name[length - 1 - digits] <= '9')
    ++digits;
  // A lock's name, ".r.", then the number as lock prints it.
  if (digits == 0 || digits > 4 || length < digits + SLOT_INFIX_LENGTH + 1)
    return 0;
  const char* number = name + length - digits;
  if (number[0] == '0' ||
      memcmp(number - SLOT_INFIX_LENGTH, SLOT_INFIX, SLOT_INFIX_LENGTH) != 0)
    return 0;
  int slot = 0;
  for (const char* p = number; *p; ++p)
    slot = slot * 10 + (*p - '0');
  return slot <= holders && slot <= MOST_SLOTS ? slot : 0;
}

[[gnu::cold]] bool make_shared_names(const char* typed, size_t typed_length,
                                     int32_t holders, shared_names* names) {
  *names = shared_names{};
  size_t blanks = 0;
  while (blanks < typed_length && typed[blanks] == ' ')
    ++blanks;
  // NAME on its own: unlock types it with the slot's suffix.
  char* own = static_cast<char*>(malloc(typed_length + 1));
  if (own) {
    memcpy(own, typed, typed_length);
    own[typed_length] = '\0';
  }
  // The guard is named from NAME without its leading blanks, as the file is: " T" and "T" share
  // one guard.
  char* guard = own ? guard_name_of(own + blanks) : nullptr;
  const char** slots = nullptr;
  char* storage = nullptr;
  if (!guard || !make_numbered_names(typed, typed_length, blanks, SLOT_INFIX,
                                     holders, &slots, &storage)) {
    free(own);
    free(guard);
    return false;
  }
  names->typed = own;
  names->file = own + blanks;
  names->guard = guard;
  names->count = holders;
  names->slot_typed = slots;
  // One array holds both lists: with 3 holders, entries 0 to 2 are the typed names and 3 to 5 the
  // file names.
  names->slot_files = slots + holders;
  names->own = own;
  names->storage = storage;
  // Comes after the fields are set, so that a failure can give everything back through
  // free_shared_names.
  if (!shorten_long_slots(names)) {
    free_shared_names(names);
    return false;
  }
  return true;
}

void free_shared_names(shared_names* names) {
  // Frees slot_files too, which is the second half of this array.
  free(const_cast<const char**>(names->slot_typed));
  free(names->storage);
  free(names->own);
  free(names->guard);
  free(names->shortened);
  *names = shared_names{};
}
