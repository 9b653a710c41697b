// describe_own_process and process_state_of on Windows: the process's
// creation time, and the boot time that the kernel keeps for this boot.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/file_ops.h"
#include "platform/process.h"
#include "platform/text_hash.h"
#include "platform/windows/text.h"

namespace {

// NtQuerySystemInformation's SystemTimeOfDayInformation: its BootTime is
// fixed for a boot (a change of the system time may move it, and then a
// holder of before reads as another machine's, judged by the lease).
struct time_of_day {
  LARGE_INTEGER boot_time;
  LARGE_INTEGER current_time;
  LARGE_INTEGER time_zone_bias;
  ULONG time_zone_id;
  ULONG reserved;
  ULONGLONG boot_time_bias;
  ULONGLONG sleep_time_bias;
};
const ULONG SYSTEM_TIME_OF_DAY_INFORMATION = 3;
typedef LONG(WINAPI* query_system)(ULONG, PVOID, ULONG, PULONG);

bool read_boot_time(uint64_t* boot) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll)
    return false;
  query_system query = reinterpret_cast<query_system>(reinterpret_cast<void*>(
      GetProcAddress(ntdll, "NtQuerySystemInformation")));
  time_of_day day = {};
  ULONG length = 0;
  if (!query ||
      query(SYSTEM_TIME_OF_DAY_INFORMATION, &day, sizeof day, &length) != 0 ||
      day.boot_time.QuadPart == 0)
    return false;
  *boot = static_cast<uint64_t>(day.boot_time.QuadPart);
  return true;
}

bool read_host(char* host, size_t capacity) {
  wchar_t name[256];
  DWORD length = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length))
    return false;
  char* utf8 = to_utf8(name);
  if (!utf8)
    return false;
  size_t bytes = strlen(utf8);
  bool fits = bytes < capacity;
  if (fits)
    memcpy(host, utf8, bytes + 1);
  free(utf8);
  return fits;
}

// The host's name, hashed, and this boot's time: two machines of one name
// are told apart by their boots.
bool read_machine(char* machine, size_t capacity) {
  uint64_t boot;
  char host[256];
  if (!read_boot_time(&boot) || !read_host(host, sizeof host))
    return false;
  uint64_t named = text_hash(TEXT_HASH_START, host, strlen(host));
  int written = snprintf(machine, capacity, "%016llx-%016llx",
                         static_cast<unsigned long long>(named),
                         static_cast<unsigned long long>(boot));
  return written > 0 && static_cast<size_t>(written) < capacity;
}

uint64_t creation_of(HANDLE process, bool* known) {
  FILETIME created, ended, kernel, user;
  *known = GetProcessTimes(process, &created, &ended, &kernel, &user) != 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) |
         created.dwLowDateTime;
}

}  // namespace

bool describe_own_process(own_process* self) {
  *self = own_process{};
  self->now_seconds = clock_seconds();
  if (!read_host(self->host, sizeof self->host))
    self->host[0] = '\0';
  self->id = GetCurrentProcessId();
  bool known = false;
  self->start = creation_of(GetCurrentProcess(), &known);
  if (!known || !read_machine(self->machine, sizeof self->machine)) {
    self->machine[0] = '\0';
    return false;
  }
  return true;
}

process_state process_state_of(const char* machine, uint64_t id,
                               uint64_t start) {
  char own[sizeof own_process::machine];
  if (id == 0 || id > 0xFFFFFFFFu || !read_machine(own, sizeof own) ||
      strcmp(own, machine) != 0)
    return PROCESS_UNTOLD;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                               FALSE, static_cast<DWORD>(id));
  if (!process)
    // ERROR_INVALID_PARAMETER: no process of that id; access denied and
    // the rest tell nothing.
    return GetLastError() == ERROR_INVALID_PARAMETER ? PROCESS_GONE
                                                     : PROCESS_UNTOLD;
  bool known = false;
  uint64_t created = creation_of(process, &known);
  DWORD waited = WaitForSingleObject(process, 0);
  CloseHandle(process);
  if (!known)
    return PROCESS_UNTOLD;
  // Another creation time: the id went to a later process.  A process
  // that has ended stays as an object while handles to it are open.
  if (created != start || waited == WAIT_OBJECT_0)
    return PROCESS_GONE;
  return waited == WAIT_TIMEOUT ? PROCESS_ALIVE : PROCESS_UNTOLD;
}
