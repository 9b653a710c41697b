/*
 * Works on text alone, without asking the file system: next_search_directory cuts the absolute
 * directories out of a PATH value one by one, and program_candidate joins a directory and a name
 * into a full path. Both return heap strings that the caller frees.
 */
#include "platform/windows/rules/program_names.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// A drive and a separator, or \\ in front (a share, or \\?\).
bool is_absolute(const wchar_t* directory) {
  if (directory[0] && directory[1] == L':' && is_separator(directory[2]))
    return true;
  return is_separator(directory[0]) && is_separator(directory[1]);
}

// The name's length without the trailing dots and blanks that Windows
// drops, never cutting into a . or .. of a path.
size_t kept_length(const wchar_t* name) {
  size_t length = wcslen(name);
  size_t start = length;
  while (start > 0 && !is_separator(name[start - 1]))
    --start;
  // A last part made of dots and blanks alone shrinks to nothing, and the whole name is then kept:
  // "tool. " becomes "tool", but "a\.." stays.
  while (length > start &&
         (name[length - 1] == L'.' || name[length - 1] == L' '))
    --length;
  return length > start ? length : wcslen(name);
}

// The scan from the end stops at a separator, so the dot in a.b\tool is no extension and .exe is
// added.
bool has_extension(const wchar_t* name, size_t length) {
  for (size_t i = length; i > 0; --i) {
    if (is_separator(name[i - 1]))
      return false;
    if (name[i - 1] == L'.')
      return true;
  }
  return false;
}

}  // namespace

bool names_a_path(const wchar_t* name) {
  return wcspbrk(name, L"\\/:") != nullptr;
}

wchar_t* program_candidate(const wchar_t* directory, size_t length,
                           const wchar_t* name) {
  size_t name_length = kept_length(name);
  bool add_exe = !has_extension(name, name_length);
  // One for the separator and five for .exe with its terminator, whether or not they are used.
  size_t room = length + 1 + name_length + 5;
  wchar_t* path = static_cast<wchar_t*>(malloc(room * sizeof(wchar_t)));
  if (!path)
    return nullptr;
  size_t at = 0;
  if (length > 0) {
    memcpy(path, directory, length * sizeof(wchar_t));
    at = length;
    if (!is_separator(path[at - 1]))
      path[at++] = L'\\';
  }
  memcpy(path + at, name, name_length * sizeof(wchar_t));
  at += name_length;
  if (add_exe) {
    memcpy(path + at, L".exe", 4 * sizeof(wchar_t));
    at += 4;
  }
  path[at] = L'\0';
  return path;
}

wchar_t* next_search_directory(const wchar_t** cursor) {
  while (**cursor) {
    const wchar_t* start = *cursor;
    const wchar_t* p = start;
    bool quoted = false;
    // A ; between quotes does not end the entry: "C:\a;b";bin;D:\c gives C:\a;b, then passes over
    // bin and gives D:\c.
    for (; *p && (quoted || *p != L';'); ++p)
      if (*p == L'"')
        quoted = !quoted;
    *cursor = *p ? p + 1 : p;
    wchar_t* directory =
        static_cast<wchar_t*>(malloc((p - start + 1) * sizeof(wchar_t)));
    if (!directory)
      return nullptr;
    size_t length = 0;
    for (const wchar_t* q = start; q < p; ++q)
      if (*q != L'"')
        directory[length++] = *q;
    directory[length] = L'\0';
    if (is_absolute(directory))
      return directory;
    free(directory);
  }
  return nullptr;
}
