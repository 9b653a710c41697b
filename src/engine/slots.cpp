#include "engine/slots.h"

#include <stdlib.h>
#include <string.h>

#include "platform/file_ops.h"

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

bool make_numbered_names(const char* typed, size_t typed_length, size_t blanks,
                         const char* infix, int count, const char*** pointers,
                         char** storage) {
  size_t infix_length = strlen(infix);
  // The infix, up to four digits and the end.
  size_t room = typed_length + infix_length + 5;
  char* names = static_cast<char*>(malloc(static_cast<size_t>(count) * room));
  const char** shown = static_cast<const char**>(
      malloc(2 * static_cast<size_t>(count) * sizeof(const char*)));
  if (!names || !shown) {
    free(names);
    free(shown);
    return false;
  }
  // The typed name, then the suffix; the file's name is the same text less
  // the leading blanks, as for the name itself.
  char* out = names;
  for (int slot = 1; slot <= count; ++slot) {
    shown[slot - 1] = out;
    shown[count + slot - 1] = out + blanks;
    memcpy(out, typed, typed_length);
    memcpy(out + typed_length, infix, infix_length);
    out = put_decimal(out + typed_length + infix_length, slot);
  }
  *pointers = shown;
  *storage = names;
  return true;
}

bool make_names(const lock_request& request, name_set* names) {
  *names = name_set{};
  names->own_typed = request.file_name;
  names->own_file = lock_file_name(request);
  size_t blanks = static_cast<size_t>(names->own_file - request.file_name);
  size_t length = blanks + strlen(names->own_file);
  size_t stored = stored_name_length(request.file_name, length);
  if (stored <= blanks)
    stored = length;  // nothing would be left to name a file by
  if (stored < length) {
    // Only where the OS drops the end of a name: every plain run passes
    // here without an allocation.
    size_t kept = stored - blanks;
    names->own_storage = static_cast<char*>(malloc(kept + 1));
    if (!names->own_storage)
      return false;
    memcpy(names->own_storage, names->own_file, kept);
    names->own_storage[kept] = '\0';
    names->own_file = names->own_storage;
  }
  if (request.slots <= 0) {
    names->count = 1;
    names->typed = &names->own_typed;
    names->files = &names->own_file;
    return true;
  }
  const char** typed;
  if (!make_numbered_names(request.file_name, stored, blanks, ".",
                           request.slots, &typed, &names->storage)) {
    free(names->own_storage);
    names->own_storage = nullptr;
    return false;
  }
  names->count = request.slots;
  names->typed = typed;
  names->files = typed + request.slots;
  return true;
}

void free_names(name_set* names) {
  if (names->storage) {
    free(const_cast<const char**>(names->typed));
    free(names->storage);
  }
  free(names->own_storage);
  *names = name_set{};
}
