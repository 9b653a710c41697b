#include <stdlib.h>
#include <string.h>

#include "engine/lease.h"
#include "engine/shared_hold.h"
#include "engine/slots.h"
#include "platform/file_ops.h"
#include "platform/text_hash.h"

namespace {

const char SLOT_INFIX[] = ".r.";
const size_t SLOT_INFIX_LENGTH = sizeof SLOT_INFIX - 1;
// "~", sixteen hexadecimal digits of the last component's hash, as the
// guard's shortened name has them.
const size_t HASH_LENGTH = 17;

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

size_t component_start(const char* name, size_t length) {
  size_t component = 0;
  for (size_t i = 0; i < length; ++i)
    if (is_path_separator(name[i]))
      component = i + 1;
  return component;
}

// The slots' file names whose last component would pass LONGEST_NAME, cut
// as guard_name_of cuts the guard's (at a character's start, then "~" and
// the hash of the whole component) before their ".r.K": every lks derives
// them alike.  Each long one is put into *shortened, which holds room for
// all; true when none needed it, or when all were made.
bool shorten_long_slots(shared_names* names) {
  const char* file = names->file;
  size_t length = strlen(file);
  size_t component = component_start(file, length);
  size_t component_length = length - component;
  // The longest suffix, ".r." and four digits.
  if (component_length + SLOT_INFIX_LENGTH + 4 <= LONGEST_NAME)
    return true;
  size_t room = component + LONGEST_NAME + 1;
  char* out =
      static_cast<char*>(malloc(static_cast<size_t>(names->count) * room));
  if (!out)
    return false;
  names->shortened = out;
  uint64_t hash =
      text_hash(TEXT_HASH_START, file + component, component_length);
  for (int slot = 1; slot <= names->count; ++slot) {
    const char* suffix = names->slot_files[slot - 1] + length;
    size_t suffix_length = strlen(suffix);
    if (component_length + suffix_length <= LONGEST_NAME)
      continue;
    size_t kept = LONGEST_NAME - suffix_length - HASH_LENGTH;
    while (kept > 0 && (file[component + kept] & 0xC0) == 0x80)
      --kept;
    char* name = out + static_cast<size_t>(slot - 1) * room;
    memcpy(name, file, component + kept);
    char* end = name + component + kept;
    *end++ = '~';
    for (int shift = 60; shift >= 0; shift -= 4)
      *end++ = "0123456789abcdef"[(hash >> shift) & 0xF];
    memcpy(end, suffix, suffix_length + 1);
    names->slot_files[slot - 1] = name;
  }
  return true;
}

}  // namespace

bool read_shared_text(const char* text, size_t length, hold_mark* mark) {
  return length == SHARED_TEXT_LENGTH &&
         memcmp(text, SHARED_PREFIX, SHARED_PREFIX_LENGTH) == 0 &&
         read_mark_line(text + SHARED_PREFIX_LENGTH, mark);
}

bool read_slot_text(const char* text, size_t length, hold_mark* hold) {
  const char* holder = text + SLOT_PREFIX_LENGTH + HOLD_MARK_DIGITS + 2;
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
  names->slot_files = slots + holders;
  names->own = own;
  names->storage = storage;
  if (!shorten_long_slots(names)) {
    free_shared_names(names);
    return false;
  }
  return true;
}

void free_shared_names(shared_names* names) {
  free(const_cast<const char**>(names->slot_typed));
  free(names->storage);
  free(names->own);
  free(names->guard);
  free(names->shortened);
  *names = shared_names{};
}
