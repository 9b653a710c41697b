#include "platform/program_search_win32.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

namespace {

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool has_path(const wchar_t* name) {
  return wcspbrk(name, L"\\/:") != nullptr;
}

// A drive and a separator, or \\ in front (a share, or \\?\): only such a
// directory of PATH is looked in; a relative one (., or empty between two
// semicolons) would be the current directory again.
bool is_absolute(const wchar_t* directory, size_t length) {
  if (length >= 3 && directory[1] == L':' && is_separator(directory[2]))
    return true;
  return length >= 2 && is_separator(directory[0]) &&
         is_separator(directory[1]);
}

// The name's length without the trailing dots and blanks that Windows drops.
size_t kept_length(const wchar_t* name) {
  size_t length = wcslen(name);
  while (length > 0 && (name[length - 1] == L'.' || name[length - 1] == L' ') &&
         !(length >= 2 && is_separator(name[length - 2])))
    --length;
  return length;
}

bool has_extension(const wchar_t* name, size_t length) {
  for (size_t i = length; i > 0; --i) {
    if (is_separator(name[i - 1]))
      return false;
    if (name[i - 1] == L'.')
      return true;
  }
  return false;
}

// directory (of length, or none) \ name [.exe], as a new heap string.
wchar_t* joined(const wchar_t* directory, size_t directory_length,
                const wchar_t* name) {
  size_t name_length = kept_length(name);
  bool add_exe = !has_extension(name, name_length);
  size_t room = directory_length + 1 + name_length + 5;
  wchar_t* path = static_cast<wchar_t*>(malloc(room * sizeof(wchar_t)));
  if (!path)
    return nullptr;
  size_t at = 0;
  if (directory_length > 0) {
    memcpy(path, directory, directory_length * sizeof(wchar_t));
    at = directory_length;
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

bool is_file(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The full path, as CreateProcessW wants for its application name: no
// search of its own, and nothing left relative to read otherwise.
wchar_t* full_path_of(wchar_t* path) {
  DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  wchar_t* full = needed
                      ? static_cast<wchar_t*>(malloc(needed * sizeof(wchar_t)))
                      : nullptr;
  if (full) {
    DWORD length = GetFullPathNameW(path, needed, full, nullptr);
    if (length == 0 || length >= needed) {
      free(full);
      full = nullptr;
    }
  }
  free(path);
  return full;
}

wchar_t* path_variable() {
  DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (needed == 0)
    return nullptr;
  wchar_t* value = static_cast<wchar_t*>(malloc(needed * sizeof(wchar_t)));
  if (value && GetEnvironmentVariableW(L"PATH", value, needed) >= needed) {
    free(value);
    value = nullptr;
  }
  return value;
}

// The first directory of PATH that holds name; quotes around a directory
// (which may hold a ;) are not part of it.
wchar_t* search_path(const wchar_t* name) {
  wchar_t* value = path_variable();
  if (!value)
    return nullptr;
  wchar_t* found = nullptr;
  for (wchar_t* p = value; *p && !found;) {
    wchar_t* directory = p;
    size_t length = 0;
    bool quoted = false;
    for (; *p && (quoted || *p != L';'); ++p) {
      if (*p == L'"')
        quoted = !quoted;
      else
        directory[length++] = *p;
    }
    if (*p)
      ++p;
    if (!is_absolute(directory, length))
      continue;
    wchar_t* candidate = joined(directory, length, name);
    if (candidate && is_file(candidate))
      found = candidate;
    else
      free(candidate);
  }
  free(value);
  return found;
}

}  // namespace

wchar_t* find_program(const wchar_t* name, int* status) {
  *status = 127;
  wchar_t* found = nullptr;
  if (has_path(name)) {
    found = joined(L"", 0, name);
    if (found && !is_file(found)) {
      free(found);
      found = nullptr;
    }
  } else {
    found = search_path(name);
  }
  if (!found)
    return nullptr;
  wchar_t* full = full_path_of(found);
  if (!full)
    *status = 126;
  return full;
}
