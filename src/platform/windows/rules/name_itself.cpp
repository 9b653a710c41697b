/*
 * Compares Unix paths as text, and deletes a name through one open handle, so that the attributes
 * checked and the file marked are the same object's.
 */
#include "platform/windows/rules/name_itself.h"

#include <string.h>

bool is_entry_of(const char* reached, const char* directory,
                 const char* entry) {
  size_t length = strlen(directory);
  if (strncmp(reached, directory, length) != 0)
    return false;
  reached += length;
  // For /tmp and /tmp/a the slash is still to be skipped, for /tmp/ it is already behind; /tmpx/a
  // fails here.
  if (length == 0 || directory[length - 1] != '/') {
    if (*reached != '/')
      return false;
    ++reached;
  }
  return strcmp(reached, entry) == 0;
}

int delete_name_itself(const name_calls& calls, const wchar_t* path) {
  void* file;
  if (!calls.open_for_deletion(path, OPEN_NAME_ITSELF, &file))
    return -1;
  // The flag that reaches a junction also opens a directory, which
  // DeleteFileW never removed and a lock never is.
  uint32_t attributes;
  bool deletable = calls.attributes(file, &attributes) &&
                   (!(attributes & NAME_IS_DIRECTORY) ||
                    (attributes & NAME_IS_REPARSE_POINT)) &&
                   !calls.reached_another_file(file, path);
  // The plain marking is tried only when the POSIX one fails.
  bool deleted =
      deletable && (calls.mark_deleted_posix(file) || calls.mark_deleted(file));
  calls.close(file);
  return deleted ? 0 : -1;
}
