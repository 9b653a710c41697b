#include "platform/windows/rules/stored_names.h"

size_t windows_stored_length(const char* name, size_t length) {
  // \\?\ hands the name to the file system unchanged.
  if (length >= 4 && name[0] == '\\' && name[1] == '\\' && name[2] == '?' &&
      name[3] == '\\')
    return length;
  size_t component = 0;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '\\' || name[i] == '/' || (i == 1 && name[i] == ':'))
      component = i + 1;
    // A pattern is matched as Windows reads it, "*." included.
    if (name[i] == '*' || name[i] == '?')
      return length;
  }
  size_t kept = length;
  while (kept > component && (name[kept - 1] == '.' || name[kept - 1] == ' '))
    --kept;
  // "." and ".." name directories, and a name of dots and blanks alone is
  // no lock's: as typed, it fails as it always did.
  return kept > component ? kept : length;
}
