/*
 * Turns the name of a command into the full path of an existing file, or null with an exit status.
 * A name that counts as a path is tried by itself; another is tried in one PATH directory after
 * the other until a candidate is a file. The winner is then made absolute, in a heap string that
 * the caller frees.
 */
#include "platform/windows/program_search.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/windows/rules/program_names.h"

namespace {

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
    // A fitting result is counted without its terminator, so with needed 10 a good length is at
    // most 9; 10 or more means the path grew between the calls.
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

// The first directory of PATH that holds name.
wchar_t* search_path(const wchar_t* name) {
  wchar_t* value = path_variable();
  if (!value)
    return nullptr;
  wchar_t* found = nullptr;
  const wchar_t* cursor = value;
  while (!found) {
    wchar_t* directory = next_search_directory(&cursor);
    if (!directory)
      break;
    found = program_candidate(directory, wcslen(directory), name);
    free(directory);
    // A null candidate does not end the search: the loop goes on to the next directory.
    if (found && !is_file(found)) {
      free(found);
      found = nullptr;
    }
  }
  free(value);
  return found;
}

}  // namespace

// The status counts only when null comes back: 127 when no file was found, 126 when one was but
// its full path failed.
wchar_t* find_program(const wchar_t* name, int* status) {
  *status = 127;
  wchar_t* found = nullptr;
  if (names_a_path(name)) {
    found = program_candidate(L"", 0, name);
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
