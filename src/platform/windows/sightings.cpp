#include "platform/sightings.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "platform/windows/text.h"

namespace {

const char MAGIC[8] = {'l', 'k', 's', 's', 'e', 'e', 'n', '1'};
// Two readings of the boot time that differ by less than this are of one
// start of the machine: the calendar moves a little under the tick count.
const int64_t SAME_BOOT_MILLISECONDS = 60000;

// This machine's record of one lock, read and written whole.
struct sighting_record {
  char magic[8];
  int64_t booted_milliseconds;  // calendar time of the start, roughly
  uint64_t path_hash;           // the lock's full path, any letter case
  file_sighting lock;
  file_sighting guard;
};

int64_t boot_time_milliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t ticks =
      (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000 - GetTickCount64());
}

// Windows names ignore letter case, so C:\Locks\Job.lck and
// c:\locks\job.lck must meet the same record.
uint64_t hash_of_path(const wchar_t* path) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (; *path; ++path) {
    hash ^= static_cast<uint64_t>(towupper(*path));
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The records live in the user's own %LOCALAPPDATA%\lks, never beside the
// lock; a folder that is a link or junction is not used.
wchar_t* record_path(const char* name, uint64_t* hash, const wchar_t* suffix) {
  wchar_t* wide = to_utf16(name);
  if (!wide)
    return nullptr;
  DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
  wchar_t* full = needed
                      ? static_cast<wchar_t*>(malloc(needed * sizeof(wchar_t)))
                      : nullptr;
  DWORD length = full ? GetFullPathNameW(wide, needed, full, nullptr) : 0;
  free(wide);
  if (length == 0 || length >= needed) {
    free(full);
    return nullptr;
  }
  *hash = hash_of_path(full);
  free(full);
  const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
  if (!base || !*base)
    return nullptr;
  size_t base_length = wcslen(base);
  size_t room = base_length + 5 + 17 + wcslen(suffix) + 1;
  wchar_t* path = static_cast<wchar_t*>(malloc(room * sizeof(wchar_t)));
  if (!path)
    return nullptr;
  memcpy(path, base, base_length * sizeof(wchar_t));
  memcpy(path + base_length, L"\\lks", 5 * sizeof(wchar_t));
  CreateDirectoryW(path, nullptr);
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    free(path);
    return nullptr;
  }
  wchar_t* end = path + base_length + 4;
  *end++ = L'\\';
  for (int shift = 60; shift >= 0; shift -= 4)
    *end++ = L"0123456789abcdef"[(*hash >> shift) & 0xF];
  wcscpy(end, suffix);
  return path;
}

}  // namespace

bool recall_sightings(const char* name, file_sighting* lock,
                      file_sighting* guard) {
  uint64_t hash;
  wchar_t* path = record_path(name, &hash, L"");
  if (!path)
    return false;
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  free(path);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  sighting_record kept;
  DWORD read = 0;
  BOOL ok = ReadFile(file, &kept, sizeof kept, &read, nullptr);
  CloseHandle(file);
  int64_t boot_gap = kept.booted_milliseconds - boot_time_milliseconds();
  if (!ok || read != sizeof kept || memcmp(kept.magic, MAGIC, 8) != 0 ||
      kept.path_hash != hash || boot_gap >= SAME_BOOT_MILLISECONDS ||
      boot_gap <= -SAME_BOOT_MILLISECONDS)
    return false;
  *lock = kept.lock;
  *guard = kept.guard;
  return true;
}

void remember_sightings(const char* name, const file_sighting& lock,
                        const file_sighting& guard) {
  sighting_record record;
  memset(&record, 0, sizeof record);
  wchar_t suffix[16] = L".";
  _ultow(GetCurrentProcessId(), suffix + 1, 10);
  uint64_t hash;
  wchar_t* fresh = record_path(name, &hash, suffix);
  // The record's own name: the same path less the suffix.
  size_t length = fresh ? wcslen(fresh) - wcslen(suffix) : 0;
  wchar_t* path =
      fresh ? static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)))
            : nullptr;
  if (path) {
    memcpy(path, fresh, length * sizeof(wchar_t));
    path[length] = L'\0';
  }
  if (fresh && path) {
    memcpy(record.magic, MAGIC, 8);
    record.booted_milliseconds = boot_time_milliseconds();
    record.path_hash = hash;
    record.lock = lock;
    record.guard = guard;
    // Written aside and moved into place, so that a reader finds the old
    // record or the new one, whole.
    HANDLE file = CreateFileW(fresh, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      BOOL ok = WriteFile(file, &record, sizeof record, &written, nullptr);
      CloseHandle(file);
      if (!ok || written != sizeof record ||
          !MoveFileExW(fresh, path, MOVEFILE_REPLACE_EXISTING))
        DeleteFileW(fresh);
    }
  }
  free(fresh);
  free(path);
}

void forget_sightings(const char* name) {
  uint64_t hash;
  wchar_t* path = record_path(name, &hash, L"");
  if (path)
    DeleteFileW(path);
  free(path);
}
