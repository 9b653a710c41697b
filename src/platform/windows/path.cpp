#include "platform/windows/path.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/windows/text.h"

namespace {

bool starts_with(const wchar_t* text, const wchar_t* head) {
  return wcsncmp(text, head, wcslen(head)) == 0;
}

// The full path as Windows resolves it for the file calls; a new heap
// string, with room for the longest prefix in front.
wchar_t* full_path_of(const wchar_t* name, size_t room_in_front) {
  DWORD needed = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (needed == 0)
    return nullptr;
  wchar_t* text =
      static_cast<wchar_t*>(malloc((room_in_front + needed) * sizeof(wchar_t)));
  if (!text)
    return nullptr;
  DWORD length = GetFullPathNameW(name, needed, text + room_in_front, nullptr);
  if (length == 0 || length >= needed) {
    free(text);
    return nullptr;
  }
  return text;
}

// <, > and " are wildcards to Windows' directory search (DOS_STAR,
// DOS_QM, DOS_DOT), and a : after the drive names a stream of a file,
// which no search lists: in the last component none of them names a file
// that a lock can be.  A drive (C:name) is no stream.
bool misread_by_windows(const wchar_t* name) {
  const wchar_t* last = name;
  for (const wchar_t* p = name; *p; ++p)
    if (*p == L'\\' || *p == L'/')
      last = p + 1;
  if (last == name && name[0] && name[1] == L':')
    last = name + 2;
  return wcspbrk(last, L"<>\":") != nullptr;
}

}  // namespace

wchar_t* to_file_path(const char* utf8) {
  wchar_t* name = to_utf16(utf8);
  if (!name)
    return nullptr;
  if (misread_by_windows(name)) {
    free(name);
    return nullptr;
  }
  const size_t PREFIX_ROOM = 8;
  wchar_t* full = full_path_of(name, PREFIX_ROOM);
  if (!full) {
    free(name);
    return nullptr;
  }
  const wchar_t* resolved = full + PREFIX_ROOM;
  // Windows resolves NUL, CON, COM1 and their kin to the device namespace
  // in any directory and with any extension, and its search reports them
  // as files there; no lock can live on one.
  if (starts_with(resolved, L"\\\\.\\")) {
    free(full);
    free(name);
    return nullptr;
  }
  // A short path keeps the name as given, so that Windows reads it as it
  // always has; a long one would fail with "name too long" unless given in
  // full behind the prefix, which turns the length limit and all further
  // interpretation off (the full path has been interpreted already).
  if (wcslen(resolved) < MAX_PATH || starts_with(resolved, L"\\\\?\\")) {
    free(full);
    return name;
  }
  free(name);
  wchar_t* start;
  if (starts_with(resolved, L"\\\\")) {
    // \\server\share\... becomes \\?\UNC\server\share\...: the prefix
    // takes the place of the first backslash.
    start = full + PREFIX_ROOM + 1 - 7;
    memcpy(start, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
  } else {
    start = full + PREFIX_ROOM - 4;
    memcpy(start, L"\\\\?\\", 4 * sizeof(wchar_t));
  }
  memmove(full, start, (wcslen(start) + 1) * sizeof(wchar_t));
  return full;
}
