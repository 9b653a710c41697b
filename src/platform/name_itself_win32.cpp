#include "platform/name_itself_win32.h"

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
  bool deleted =
      deletable && (calls.mark_deleted_posix(file) || calls.mark_deleted(file));
  calls.close(file);
  return deleted ? 0 : -1;
}
