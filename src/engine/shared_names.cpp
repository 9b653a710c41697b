#include <stdlib.h>
#include <string.h>

#include "engine/lease.h"
#include "engine/shared_hold.h"
#include "engine/slots.h"

namespace {

const char SLOT_INFIX[] = ".r.";
const size_t SLOT_INFIX_LENGTH = sizeof SLOT_INFIX - 1;
// ".r.", up to four digits and the end.
const size_t SLOT_ROOM = SLOT_INFIX_LENGTH + 5;

char* put_slot_name(char* out, const char* name, size_t length, int slot) {
  memcpy(out, name, length);
  out += length;
  memcpy(out, SLOT_INFIX, SLOT_INFIX_LENGTH);
  out += SLOT_INFIX_LENGTH;
  return put_decimal(out, slot);
}

}  // namespace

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
  int count = holders;
  size_t room = typed_length + 1 +
                static_cast<size_t>(count) * (typed_length + SLOT_ROOM);
  char* storage = static_cast<char*>(malloc(room));
  const char** slots = static_cast<const char**>(
      malloc(2 * static_cast<size_t>(count) * sizeof(const char*)));
  size_t blanks = 0;
  while (blanks < typed_length && typed[blanks] == ' ')
    ++blanks;
  char* out = storage;
  if (storage) {
    memcpy(out, typed, typed_length);
    out[typed_length] = '\0';
    out += typed_length + 1;
  }
  char* guard = storage ? guard_name_of(storage + blanks) : nullptr;
  if (!storage || !slots || !guard) {
    free(storage);
    free(slots);
    free(guard);
    return false;
  }
  for (int slot = 1; slot <= count; ++slot) {
    slots[slot - 1] = out;
    slots[count + slot - 1] = out + blanks;
    out = put_slot_name(out, typed, typed_length, slot);
  }
  names->typed = storage;
  names->file = storage + blanks;
  names->guard = guard;
  names->count = count;
  names->slot_typed = slots;
  names->slot_files = slots + count;
  names->storage = storage;
  return true;
}

void free_shared_names(shared_names* names) {
  free(const_cast<const char**>(names->slot_typed));
  free(names->storage);
  free(names->guard);
  *names = shared_names{};
}
