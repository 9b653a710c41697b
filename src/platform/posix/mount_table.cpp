#include "platform/posix/mount_table.h"

#include <string.h>

namespace {

struct field {
  const char* start;
  size_t length;
};

// The next field of line from *at, split by one blank; false at the end.
bool next_field(const char* line, size_t length, size_t* at, field* found) {
  if (*at > length)
    return false;
  size_t end = *at;
  while (end < length && line[end] != ' ')
    ++end;
  found->start = line + *at;
  found->length = end - *at;
  *at = end + 1;
  return true;
}

bool is(const field& f, const char* text) {
  return f.length == strlen(text) && memcmp(f.start, text, f.length) == 0;
}

// A decimal number that fills the whole text, within 32 bits.
bool number_in(const char* text, size_t length, unsigned* value) {
  if (length == 0 || length > 9)
    return false;
  unsigned number = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *value = number;
  return true;
}

bool is_device(const field& f, unsigned major, unsigned minor) {
  const char* colon = static_cast<const char*>(memchr(f.start, ':', f.length));
  unsigned found_major = 0;
  unsigned found_minor = 0;
  if (!colon)
    return false;
  size_t head = static_cast<size_t>(colon - f.start);
  return number_in(f.start, head, &found_major) &&
         number_in(colon + 1, f.length - head - 1, &found_minor) &&
         found_major == major && found_minor == minor;
}

}  // namespace

bool fuse_subtype_in_line(const char* line, size_t length, unsigned major,
                          unsigned minor, char* subtype, size_t capacity) {
  size_t at = 0;
  field f;
  // Id, parent, device, root, mount point, options: six fields before the
  // optional ones.
  for (int index = 0; index < 6; ++index) {
    if (!next_field(line, length, &at, &f))
      return false;
    if (index == 2 && !is_device(f, major, minor))
      return false;
  }
  // The optional fields ("shared:1") end at a field that is "-" alone.
  do {
    if (!next_field(line, length, &at, &f))
      return false;
  } while (!is(f, "-"));
  if (!next_field(line, length, &at, &f))
    return false;
  const char* dot = static_cast<const char*>(memchr(f.start, '.', f.length));
  if (!dot)
    return false;
  field kind = {f.start, static_cast<size_t>(dot - f.start)};
  size_t rest = f.length - kind.length - 1;
  if ((!is(kind, "fuse") && !is(kind, "fuseblk")) || rest == 0 ||
      rest >= capacity)
    return false;
  memcpy(subtype, dot + 1, rest);
  subtype[rest] = '\0';
  return true;
}
