#include "platform/file_ops.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/windows/console_events.h"
#include "platform/windows/handle.h"
#include "platform/windows/path.h"
#include "platform/windows/rules/name_itself.h"
#include "platform/windows/rules/stored_names.h"
#include "platform/windows/text.h"

namespace {

const DWORD NOT_NORMAL =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The longest path Windows knows.
wchar_t module_path[32768];

// Why the last step failed, for last_failure_reason: a Windows error code,
// or NOT_A_FILE_NAME for a name that no file of a disk can have (a device,
// a pattern, a name Windows would misread).
const DWORD NOT_A_FILE_NAME = 0xFFFFFFFFu;
// A code of the application's own (bit 29): a name that Wine opens through
// a Unix symbolic link, whose target a deletion would delete.
const DWORD UNIX_LINK = 0x20000001u;
// Another of its own: a directory at a name to be created, which Windows
// words as a file that exists, or as access denied.
const DWORD A_DIRECTORY = 0x20000002u;
DWORD last_error = 0;

DWORD failed(DWORD error) {
  last_error = error;
  return error;
}

uint64_t calendar_milliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  uint64_t ticks =
      (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns steps from 1601; the seconds of the seam count
  // from 1970, as on every other OS.
  const uint64_t FROM_1601_TO_1970_MS = 11644473600000ull;
  return ticks / 10000 - FROM_1601_TO_1970_MS;
}

// As on POSIX, a share that does not answer is neither a file nor its
// absence; a drive that is not ready stays absent.
bool is_unreachable(DWORD error) {
  return error == ERROR_BAD_NETPATH || error == ERROR_NETNAME_DELETED ||
         error == ERROR_UNEXP_NET_ERR || error == ERROR_SEM_TIMEOUT ||
         error == ERROR_NETWORK_UNREACHABLE || error == ERROR_BAD_NET_NAME;
}

static_assert(OPEN_NAME_ITSELF ==
                  (FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS),
              "the flags as Windows defines them");
static_assert(NAME_IS_DIRECTORY == FILE_ATTRIBUTE_DIRECTORY &&
                  NAME_IS_REPARSE_POINT == FILE_ATTRIBUTE_REPARSE_POINT,
              "the attributes as Windows defines them");

bool open_for_deletion(const wchar_t* path, uint32_t flags, void** file) {
  HANDLE opened = CreateFileW(
      path, DELETE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  *file = opened;
  return opened != INVALID_HANDLE_VALUE;
}

bool attributes_of(void* file, uint32_t* attributes) {
  FILE_BASIC_INFO information;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &information,
                                    sizeof information))
    return false;
  *attributes = information.FileAttributes;
  return true;
}

// Wine's own export: the Unix path of a Windows one, in memory of the
// process heap.  Absent on Windows, where it is looked up once, in vain.
typedef char*(CDECL* unix_path_call)(const wchar_t* path);

unix_path_call wine_unix_path() {
  static bool looked_up;
  static unix_path_call call;
  if (!looked_up) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel)
      call = reinterpret_cast<unix_path_call>(reinterpret_cast<void*>(
          GetProcAddress(kernel, "wine_get_unix_file_name")));
    looked_up = true;
  }
  return call;
}

// NtQueryObject, for a handle's name: GetFinalPathNameByHandleW gives
// none under Wine once the path passes MAX_PATH.
typedef LONG(NTAPI* object_query_call)(HANDLE handle, int information_class,
                                       void* information, ULONG length,
                                       ULONG* returned);
const int OBJECT_NAME_INFORMATION_CLASS = 1;

struct counted_name {  // UNICODE_STRING
  USHORT length;       // in bytes
  USHORT room;
  wchar_t* text;
};

// The Unix path of what the handle has open, as Wine's server resolved it
// when it opened it, every link followed; null when it cannot be told.
char* reached_unix_path(unix_path_call unix_path, HANDLE file) {
  static object_query_call query;
  if (!query) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll)
      query = reinterpret_cast<object_query_call>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")));
    if (!query)
      return nullptr;
  }
  // The name and its counted header; the longest a name can be.
  const ULONG ROOM = sizeof(counted_name) + 65536;
  void* information = malloc(ROOM);
  if (!information)
    return nullptr;
  ULONG returned = 0;
  char* path = nullptr;
  if (query(file, OBJECT_NAME_INFORMATION_CLASS, information, ROOM,
            &returned) == 0) {
    counted_name* name = static_cast<counted_name*>(information);
    size_t length = name->length / sizeof(wchar_t);
    // \??\Z:\... in the object namespace is \\?\Z:\... to the file calls.
    wchar_t* text =
        length > 4 && wcsncmp(name->text, L"\\??\\", 4) == 0
            ? static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)))
            : nullptr;
    if (text) {
      memcpy(text, name->text, length * sizeof(wchar_t));
      text[1] = L'\\';
      text[length] = L'\0';
      path = unix_path(text);
      free(text);
    }
  }
  free(information);
  return path;
}

// Wine shows a Unix symbolic link as the file it leads to, and an open of
// the link's name, FILE_FLAG_OPEN_REPARSE_POINT or not, opens that file:
// its deletion would delete the target.  The handle's path is the one Wine
// resolved, links and all; the name's own entry is its directory, resolved
// the same way, and its last component as the disk spells it.  Where the
// two differ, the name is a link, and where they cannot be told, it is
// treated as one.
bool reached_another_file(void* file, const wchar_t* path) {
  unix_path_call unix_path = wine_unix_path();
  if (!unix_path)
    return false;
  // The folder that holds the name, in full, its last separator kept, so
  // that a drive's root stays its root.
  DWORD needed = GetFullPathNameW(path, 0, nullptr, nullptr);
  wchar_t* parent =
      needed > 0 ? static_cast<wchar_t*>(malloc(needed * sizeof(wchar_t)))
                 : nullptr;
  if (!parent)
    return true;
  DWORD length = GetFullPathNameW(path, needed, parent, nullptr);
  wchar_t* last =
      length > 0 && length < needed ? wcsrchr(parent, L'\\') : nullptr;
  if (!last) {
    free(parent);
    return true;
  }
  last[1] = L'\0';
  HANDLE directory =
      CreateFileW(parent, FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  free(parent);
  char* named = unix_path(path);  // the entry as the disk spells it
  char* reached = reached_unix_path(unix_path, file);
  char* directory_path = directory != INVALID_HANDLE_VALUE
                             ? reached_unix_path(unix_path, directory)
                             : nullptr;
  bool another = true;
  if (named && reached && directory_path) {
    const char* entry = strrchr(named, '/');
    another = !is_entry_of(reached, directory_path, entry ? entry + 1 : named);
  }
  char* kept[] = {named, reached, directory_path};
  for (char* text : kept)
    if (text)
      HeapFree(GetProcessHeap(), 0, text);
  if (directory != INVALID_HANDLE_VALUE)
    CloseHandle(directory);
  if (another)
    SetLastError(UNIX_LINK);
  return another;
}

// Windows 10 1709's disposition, which the headers declare only for a
// build that needs that version to start: an older Windows refuses the
// class, and the classic disposition follows.
const FILE_INFO_BY_HANDLE_CLASS DISPOSITION_EX_CLASS =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
const DWORD DISPOSE_DELETE = 0x1;
const DWORD DISPOSE_POSIX_SEMANTICS = 0x2;

bool mark_deleted_posix(void* file) {
  DWORD flags = DISPOSE_DELETE | DISPOSE_POSIX_SEMANTICS;
  return SetFileInformationByHandle(file, DISPOSITION_EX_CLASS, &flags,
                                    sizeof flags);
}

bool mark_deleted(void* file) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition);
}

void close_opened(void* file) {
  // The reason a step before it failed is still the one to report.
  DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
}

const name_calls WINDOWS_CALLS = {open_for_deletion,    attributes_of,
                                  reached_another_file, mark_deleted_posix,
                                  mark_deleted,         close_opened};

}  // namespace

probe_answer probe_file(const char* name) {
  // Windows' own search decides what matches: letter case ignored, * and ?
  // as the OS reads them, a drive or directory in front.
  wchar_t* path = to_file_path(name);
  if (!path)
    return PROBE_ABSENT;  // a device, or no valid name: never a file
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(path, &entry);
  free(path);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return is_unreachable(error) ? (failed(error), PROBE_UNKNOWN)
                                 : PROBE_ABSENT;
  }
  bool found = false;
  do {
    if (!(entry.dwFileAttributes & NOT_NORMAL)) {
      found = true;
      break;
    }
  } while (FindNextFileW(search, &entry));
  DWORD error = GetLastError();
  bool cut_off = !found && is_unreachable(error);
  if (cut_off)
    failed(error);
  FindClose(search);
  return found ? PROBE_PRESENT : cut_off ? PROBE_UNKNOWN : PROBE_ABSENT;
}

void pause_poll_interval(int milliseconds) {
  // Ctrl+C or the console's close during a wait ends the run here, on the
  // main thread, which alone writes out the messages.
  pause_or_end(milliseconds);
}

uint32_t clock_seconds() {
  // As on Linux: the calendar once, for the scale, then only the tick
  // count, which setting the date does not move and which keeps counting
  // through a suspend.
  static uint64_t calendar_at_start;
  static uint64_t ticks_at_start;
  static bool started;
  uint64_t ticks_now = GetTickCount64();
  if (!started) {
    calendar_at_start = calendar_milliseconds();
    ticks_at_start = ticks_now;
    started = true;
  }
  uint64_t now = calendar_at_start + (ticks_now - ticks_at_start);
  // Half a second or more counts as the next second.
  return static_cast<uint32_t>((now + 500) / 1000);
}

int create_file_exclusive(const char* name) {
  // CREATE_NEW is the one atomic step: of several processes that try at
  // once exactly one wins.  Sharing is not denied, so anyone may read the
  // note while it is written.  A file still being deleted by another
  // process refuses creation for a moment; the loop's paced retry covers it.
  wchar_t* path = to_file_path(name);
  if (!path) {
    failed(NOT_A_FILE_NAME);
    return -1;
  }
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = GetLastError();
  free(path);
  if (file == INVALID_HANDLE_VALUE) {
    failed(error);
    return -1;
  }
  // CREATE_NEW "succeeds" on a device (NUL above all), and nothing would
  // exist afterwards: a lock reported taken that no one else can see.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    failed(NOT_A_FILE_NAME);
    return -1;
  }
  return handle_to_int(file);
}

bool creation_lost_race(const char* name) {
  bool exists =
      last_error == ERROR_FILE_EXISTS || last_error == ERROR_ALREADY_EXISTS;
  if (!exists && last_error != ERROR_ACCESS_DENIED)
    return false;
  wchar_t* path = to_file_path(name);
  if (!path)
    return false;
  DWORD attributes = GetFileAttributesW(path);
  DWORD error = GetLastError();
  free(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return exists && error == ERROR_FILE_NOT_FOUND;  // a holder let go since
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    last_error = A_DIRECTORY;
  if (!exists)
    return false;
  // What probe_file takes for no file is no holder's either.
  return !(attributes & (NOT_NORMAL | FILE_ATTRIBUTE_REPARSE_POINT));
}

const char* non_exclusive_client(const char*) {
  // No Windows client is known to turn CREATE_NEW into an overwrite: the
  // SMB redirector asks the server to create the file only where none is.
  return nullptr;
}

bool shows_deletions_late(const char* name) {
  wchar_t* path = to_file_path(name);
  if (!path)
    return false;
  // The volume that holds the name, as a root ("\\server\share\" or
  // "Z:\"): a share's client may answer from what it cached.
  wchar_t root[MAX_PATH + 1];
  bool remote = GetVolumePathNameW(path, root, MAX_PATH + 1) &&
                GetDriveTypeW(root) == DRIVE_REMOTE;
  free(path);
  return remote;
}

int open_for_times(const char* name) {
  wchar_t* path = to_file_path(name);
  if (!path) {
    failed(NOT_A_FILE_NAME);
    return -1;
  }
  // The attributes alone, and every sharing: the last shared holder on
  // another machine or in another process must still delete the file while
  // this handle is open.  The reparse point itself, never what it leads to.
  HANDLE file = CreateFileW(
      path, FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  DWORD error = GetLastError();
  free(path);
  if (file == INVALID_HANDLE_VALUE) {
    failed(error);
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(file);
    failed(NOT_A_FILE_NAME);
    return -1;
  }
  return handle_to_int(file);
}

bool write_file(int handle, const char* bytes, size_t length) {
  DWORD written = 0;
  if (!WriteFile(int_to_handle(handle), bytes, static_cast<DWORD>(length),
                 &written, nullptr)) {
    failed(GetLastError());
    return false;
  }
  // Cut short without an error: a full disk's, as on POSIX.
  if (written != length) {
    failed(ERROR_DISK_FULL);
    return false;
  }
  return true;
}

void close_file(int handle) {
  CloseHandle(int_to_handle(handle));
}

int delete_file(const char* name) {
  wchar_t* path = to_file_path(name);
  if (!path) {
    failed(NOT_A_FILE_NAME);
    return -1;
  }
  int result = delete_name_itself(WINDOWS_CALLS, path);
  if (result != 0)
    failed(GetLastError());
  free(path);
  return result;
}

bool read_modified_seconds(const char* name, int64_t* seconds) {
  wchar_t* path = to_file_path(name);
  if (!path)
    return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool read = GetFileAttributesExW(path, GetFileExInfoStandard, &data);
  free(path);
  if (!read)
    return false;
  uint64_t ticks =
      (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  const int64_t FROM_1601_TO_1970_SECONDS = 11644473600ll;
  *seconds = static_cast<int64_t>(ticks / 10000000) - FROM_1601_TO_1970_SECONDS;
  return true;
}

bool local_time_of(int64_t seconds, local_time* when) {
  const int64_t FROM_1601_TO_1970_SECONDS = 11644473600ll;
  uint64_t ticks =
      static_cast<uint64_t>(seconds + FROM_1601_TO_1970_SECONDS) * 10000000;
  FILETIME utc_file = {static_cast<DWORD>(ticks),
                       static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&utc_file, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return false;
  *when = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute};
  return true;
}

size_t stored_name_length(const char* name, size_t length) {
  return windows_stored_length(name, length);
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

const char* last_failure_reason() {
  if (last_error == 0)
    return nullptr;
  if (last_error == NOT_A_FILE_NAME)
    return "not a name that a file on a disk can have";
  if (last_error == A_DIRECTORY)
    return "Is a directory";
  if (last_error == UNIX_LINK)
    return "a Unix symbolic link, which Wine would delete through to its "
           "target";
  // The system's own words, in UTF-8.
  static char* reason;
  free(reason);
  reason = system_words(last_error);
  return reason ? reason : "an error Windows has no words for";
}

const char* program_path(const char* fallback) {
  const DWORD ROOM = sizeof module_path / sizeof module_path[0];
  DWORD length = GetModuleFileNameW(nullptr, module_path, ROOM);
  if (length == 0 || length >= ROOM)
    return fallback;                  // unknown, or cut short
  char* path = to_utf8(module_path);  // kept for the whole run
  return path ? path : fallback;
}
