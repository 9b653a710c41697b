#include "engine/slots.h"

#include <stdlib.h>
#include <string.h>

namespace {

// "." and up to four digits.
const size_t SUFFIX_ROOM = 6;

char* append_slot_suffix(char* out, int slot) {
  *out++ = '.';
  return put_decimal(out, slot);
}

}  // namespace

char* put_decimal(char* out, int number) {
  char digits[12];
  int count = 0;
  for (; number > 0; number /= 10)
    digits[count++] = static_cast<char>('0' + number % 10);
  while (count > 0)
    *out++ = digits[--count];
  *out++ = '\0';
  return out;
}

bool make_names(const lock_request& request, name_set* names) {
  *names = name_set{};
  names->own_typed = request.file_name;
  names->own_file = lock_file_name(request);
  if (request.slots <= 0) {
    names->count = 1;
    names->typed = &names->own_typed;
    names->files = &names->own_file;
    return true;
  }
  int count = request.slots;
  size_t typed_length = strlen(request.file_name);
  size_t blanks = static_cast<size_t>(names->own_file - request.file_name);
  char* storage = static_cast<char*>(
      malloc(static_cast<size_t>(count) * (typed_length + SUFFIX_ROOM)));
  const char** typed =
      static_cast<const char**>(malloc(2 * count * sizeof(const char*)));
  if (!storage || !typed) {
    free(storage);
    free(typed);
    return false;
  }
  // The typed name, then the suffix; the file's name is the same text less
  // the leading blanks, as for the name itself.
  char* out = storage;
  for (int slot = 1; slot <= count; ++slot) {
    typed[slot - 1] = out;
    typed[count + slot - 1] = out + blanks;
    memcpy(out, request.file_name, typed_length);
    out = append_slot_suffix(out + typed_length, slot);
  }
  names->count = count;
  names->typed = typed;
  names->files = typed + count;
  names->storage = storage;
  return true;
}

void free_names(name_set* names) {
  if (names->storage) {
    free(const_cast<const char**>(names->typed));
    free(names->storage);
  }
  *names = name_set{};
}
