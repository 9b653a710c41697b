#include "platform/posix/mount_table.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

// Room for the table's reads and the line carried over between two of
// them: a line holds two paths of at most PATH_MAX bytes, each byte
// written as up to four, and a few short fields.
const size_t TABLE_WINDOW = 2 * 4 * PATH_MAX + 4096;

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

bool fuse_subtype_of_device(int file, unsigned major, unsigned minor,
                            char* subtype, size_t capacity) {
  // Line by line through one window on the heap, so that a table of any
  // length costs no more room.
  char* window = static_cast<char*>(malloc(TABLE_WINDOW));
  bool found = false;
  size_t held = 0;  // bytes of a line not yet ended, at the window's start
  ssize_t got = 1;
  while (window && !found && got > 0) {
    got = read(file, window + held, TABLE_WINDOW - held);
    size_t filled = held + (got > 0 ? static_cast<size_t>(got) : 0);
    size_t at = 0;
    while (at < filled && !found) {
      const char* end =
          static_cast<const char*>(memchr(window + at, '\n', filled - at));
      // A line not ended yet waits for the next read; the table's last
      // line, at its end, may lack its line feed.
      if (!end && got > 0)
        break;
      size_t length =
          end ? static_cast<size_t>(end - window) - at : filled - at;
      found = fuse_subtype_in_line(window + at, length, major, minor, subtype,
                                   capacity);
      at += length + 1;
    }
    held = at < filled ? filled - at : 0;
    // A line that fills the whole window is no line of the kernel's.
    if (held == TABLE_WINDOW)
      break;
    memmove(window, window + filled - held, held);
  }
  free(window);
  return found;
}
