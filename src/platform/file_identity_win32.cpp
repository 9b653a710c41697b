#include <stdint.h>
#include <stdlib.h>
#include <windows.h>

#include "platform/file_ops.h"
#include "platform/handle_win32.h"
#include "platform/name_itself_win32.h"
#include "platform/path_win32.h"

namespace {

bool has_wildcard(const char* text) {
  for (; *text; ++text)
    if (*text == '*' || *text == '?')
      return true;
  return false;
}

uint64_t joined(DWORD high, DWORD low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

bool identity_of(HANDLE file, file_identity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information))
    return false;
  identity->device = information.dwVolumeSerialNumber;
  identity->inode =
      joined(information.nFileIndexHigh, information.nFileIndexLow);
  // FILETIME counts 100 ns steps; Windows keeps no status change time that
  // a handle can move, so the last write, which renewal sets, stands in.
  uint64_t written = joined(information.ftLastWriteTime.dwHighDateTime,
                            information.ftLastWriteTime.dwLowDateTime);
  identity->changed_seconds = static_cast<int64_t>(written / 10000000u);
  identity->changed_nanoseconds =
      static_cast<int64_t>(written % 10000000u * 100u);
  identity->size = static_cast<int64_t>(
      joined(information.nFileSizeHigh, information.nFileSizeLow));
  return true;
}

}  // namespace

probe_answer probe_file_identity(const char* name, file_identity* identity,
                                 bool* known) {
  *known = false;
  probe_answer answer = probe_file(name);
  if (answer != PROBE_PRESENT || has_wildcard(name))
    return answer;
  // The search found it; an open asks the file itself (on a share, the
  // server).  No data access, and every sharing mode, so that the holder
  // and other waiters are never in its way.  A link or junction under the
  // name is looked at itself: what it points to is no lock of anyone's.
  wchar_t* wide = to_file_path(name);
  if (!wide)
    return answer;
  HANDLE file = CreateFileW(
      wide, FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | OPEN_NAME_ITSELF, nullptr);
  free(wide);
  if (file == INVALID_HANDLE_VALUE)
    return answer;
  *known = identity_of(file, identity);
  CloseHandle(file);
  return answer;
}

bool read_file_identity(int handle, file_identity* identity) {
  HANDLE file = int_to_handle(handle);
  if (identity_of(file, identity))
    return true;
  // The lock's handle was opened for writing only; a second handle on the
  // same file, not on its name, may read its attributes.
  HANDLE reader =
      ReOpenFile(file, FILE_READ_ATTRIBUTES,
                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (reader == INVALID_HANDLE_VALUE)
    return false;
  bool read = identity_of(reader, identity);
  CloseHandle(reader);
  return read;
}

void renew_file_times(int handle) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SetFileTime(int_to_handle(handle), nullptr, &now, &now);
}

uint64_t steady_milliseconds() {
  // The tick count, as clock_seconds uses: it counts through a suspend.
  return GetTickCount64();
}
