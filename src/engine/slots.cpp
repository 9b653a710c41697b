#include "engine/slots.h"

#include <stdlib.h>
#include <string.h>

#include "engine/lease.h"
#include "platform/file_ops.h"
#include "platform/text_hash.h"

namespace {

// "~" and sixteen hexadecimal digits of the last component's hash.
const size_t HASH_LENGTH = 17;

// The number that a slot's name ends in, as put_decimal writes it, from 1
// to MOST_SLOTS; 0 where name (length bytes) does not end in "." and one.
// *digits gets the count of its digits.
int slot_number_of(const char* name, size_t length, size_t* digits) {
  size_t count = 0;
  while (count < length && count < 4 && name[length - 1 - count] >= '0' &&
         name[length - 1 - count] <= '9')
    ++count;
  if (count == 0 || count + 1 >= length || name[length - count - 1] != '.' ||
      name[length - count] == '0')
    return 0;
  int number = 0;
  for (size_t i = length - count; i < length; ++i)
    number = number * 10 + (name[i] - '0');
  *digits = count;
  return number <= MOST_SLOTS ? number : 0;
}

bool has_wildcard(const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (name[i] == '*' || name[i] == '?')
      return true;
  return false;
}

// A name without -j (length bytes) whose last component is too long to be
// a file, and that ends as a slot's does: the slot's file, by
// put_name_beside, in *storage.  False only when memory runs out.
bool name_slot_file(const char** file, size_t length, char** storage) {
  size_t digits = 0;
  if (length <= LONGEST_NAME)
    return true;  // every plain run passes here: a component fits
  size_t component = last_component_start(*file, length);
  int slot = slot_number_of(*file, length, &digits);
  size_t base = length - digits - 1;
  if (length - component <= LONGEST_NAME || slot == 0 || base <= component ||
      has_wildcard(*file + component, length - component))
    return true;
  char* named = static_cast<char*>(malloc(length + 1));
  if (!named)
    return false;
  put_name_beside(named, *file, base, *file + base);
  free(*storage);
  *storage = named;
  *file = named;
  return true;
}

}  // namespace

size_t last_component_start(const char* name, size_t length) {
  size_t component = 0;
  for (size_t i = 0; i < length; ++i)
    if (is_path_separator(name[i]))
      component = i + 1;
  return component;
}

char* put_name_beside(char* out, const char* name, size_t length,
                      const char* suffix) {
  size_t suffix_length = strlen(suffix);
  size_t component = last_component_start(name, length);
  size_t component_length = length - component;
  size_t kept = component_length;
  bool shortened = component_length + suffix_length > LONGEST_NAME;
  if (shortened) {
    // Cut at a character's start, never inside a UTF-8 sequence, so that
    // the name beside is as valid a name as the lock's.
    kept = LONGEST_NAME - suffix_length - HASH_LENGTH;
    while (kept > 0 && (name[component + kept] & 0xC0) == 0x80)
      --kept;
  }
  memcpy(out, name, component + kept);
  char* end = out + component + kept;
  if (shortened) {
    // A fixed function, so that every lks gives one long name one form.
    uint64_t hash =
        text_hash(TEXT_HASH_START, name + component, component_length);
    *end++ = '~';
    for (int shift = 60; shift >= 0; shift -= 4)
      *end++ = "0123456789abcdef"[(hash >> shift) & 0xF];
  }
  memcpy(end, suffix, suffix_length + 1);
  return end + suffix_length + 1;
}

bool shorten_numbered_files(const char* name, int count, const char** files,
                            char** shortened) {
  *shortened = nullptr;
  size_t length = strlen(name);
  size_t component = last_component_start(name, length);
  // The longest suffix: an infix of up to three bytes and four digits.
  if (length - component + 7 <= LONGEST_NAME)
    return true;
  size_t room = component + LONGEST_NAME + 1;
  char* out = static_cast<char*>(malloc(static_cast<size_t>(count) * room));
  if (!out)
    return false;
  for (int i = 0; i < count; ++i) {
    const char* suffix = files[i] + length;
    if (length - component + strlen(suffix) <= LONGEST_NAME)
      continue;
    char* named = out + static_cast<size_t>(i) * room;
    put_name_beside(named, name, length, suffix);
    files[i] = named;
  }
  *shortened = out;
  return true;
}

char* put_decimal(char* out, int number) {
  char digits[12];
  int count = 0;
  // Digits come lowest first, 120 as 0, 2, 1, so they are buffered and copied backwards; zero
  // would leave an empty text.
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
    // With count 3, slot 2 fills entries 1 and 4.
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
    if (name_slot_file(&names->own_file, stored - blanks, &names->own_storage))
      return true;
    free_names(names);
    return false;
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
  if (shorten_numbered_files(names->own_file, request.slots,
                             const_cast<const char**>(names->files),
                             &names->shortened))
    return true;
  free_names(names);
  return false;
}

void free_names(name_set* names) {
  if (names->storage) {
    free(const_cast<const char**>(names->typed));
    free(names->storage);
  }
  free(names->own_storage);
  free(names->shortened);
  *names = name_set{};
}
