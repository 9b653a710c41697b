/*
 * Turns one typed name into the set of names that a shared hold works with, and reads a slot's
 * number back out of such a name. Only strings and memory are handled here, no file is touched.
 * What the maker allocates stays with the struct until the release function takes it back.
 */
#include <stdlib.h>
#include <string.h>

#include "engine/lease.h"
#include "engine/shared_hold.h"
#include "engine/slots.h"

namespace {

const char SLOT_INFIX[] = ".r.";
const size_t SLOT_INFIX_LENGTH = sizeof SLOT_INFIX - 1;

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
  // At most four digits get here, so the sum cannot overflow: "X.r.12" gives 1, then 12, and 0 if
  // holders is 8.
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
    // Either pointer may be null here, which free ignores; names stays empty, as reset above.
    free(own);
    free(guard);
    return false;
  }
  names->typed = own;
  // Points into own, so it is never freed by itself.
  names->file = own + blanks;
  names->guard = guard;
  names->count = holders;
  names->slot_typed = slots;
  // One array holds both halves: with 3 holders, entries 0 to 2 are typed names, 3 to 5 file
  // names.
  names->slot_files = slots + holders;
  names->own = own;
  names->storage = storage;
  return true;
}

void free_shared_names(shared_names* names) {
  free(const_cast<const char**>(names->slot_typed));
  free(names->storage);
  free(names->own);
  free(names->guard);
  *names = shared_names{};
}
