#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include "platform/file_ops.h"

// The C runtime must hand the arguments over as typed: a pattern such as
// *.LCK is lks's to match, at every probe, not the start-up's to expand once.
int _dowildcard = 0;

namespace {

const DWORD NOT_NORMAL =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The longest path Windows knows; the ANSI calls never report more.
char module_path[32768];

bool interactive;

// Kernel handles carry only 32 significant bits (Windows keeps them so for
// 32-bit processes to share them), so one travels through the seam's int
// and comes back sign-extended unchanged.
int handle_to_int(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

HANDLE int_to_handle(int handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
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

}  // namespace

probe_answer probe_file(const char* name) {
  // Windows' own search decides what matches: letter case ignored, * and ?
  // as the OS reads them, a drive or directory in front.
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(name, &entry);
  if (search == INVALID_HANDLE_VALUE)
    return is_unreachable(GetLastError()) ? PROBE_UNKNOWN : PROBE_ABSENT;
  bool found = false;
  do {
    if (!(entry.dwFileAttributes & NOT_NORMAL)) {
      found = true;
      break;
    }
  } while (FindNextFileA(search, &entry));
  bool cut_off = !found && is_unreachable(GetLastError());
  FindClose(search);
  return found ? PROBE_PRESENT : cut_off ? PROBE_UNKNOWN : PROBE_ABSENT;
}

void pause_poll_interval(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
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
  HANDLE file =
      CreateFileA(name, GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return -1;
  return handle_to_int(file);
}

void write_file(int handle, const char* bytes, size_t length) {
  DWORD written;
  WriteFile(int_to_handle(handle), bytes, static_cast<DWORD>(length), &written,
            nullptr);
}

void close_file(int handle) {
  CloseHandle(int_to_handle(handle));
}

int delete_file(const char* name) {
  return DeleteFileA(name) ? 0 : -1;
}

const char* program_path(const char* fallback) {
  DWORD length = GetModuleFileNameA(nullptr, module_path, sizeof module_path);
  if (length == 0 || length >= sizeof module_path)
    return fallback;  // unknown, or cut short
  return module_path;
}

void set_up_standard_output() {
  static char buffer[4096];
  // Text mode whatever the runtime's default: each line feed goes out as
  // CR LF, as Windows programs write it.
  _setmode(_fileno(stdout), _O_TEXT);
  interactive = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
  // The Microsoft runtime takes _IOLBF for full buffering, so a console
  // gets the block buffer too and flush_if_interactive() sends each message
  // out whole, in one write.
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void flush_if_interactive() {
  if (interactive)
    fflush(stdout);
}
