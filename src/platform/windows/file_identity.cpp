// The calls of file_ops.h about a file's identity: the probes that read
// it (probe_file_identity, look_without_following), the identity of the
// file lks created and its renewal; and beside them, for the lease, the
// steady clock and the bytes of the holder's mark.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/file_ops.h"
#include "platform/text_hash.h"
#include "platform/windows/handle.h"
#include "platform/windows/path.h"
#include "platform/windows/rules/name_itself.h"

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
  identity->text_hash = 0;
  return true;
}

// The most of a file whose bytes an identity hashes: a lock's text is a
// line or two, and a large file under the name is no lock of lks's.
const DWORD TEXT_READ_LIMIT = 64 * 1024;

// Where a look also wants the start of a file's text: up to capacity
// bytes of it into text, *length their count.
struct text_start {
  char* text;
  size_t capacity;
  size_t* length;
};

// The hash of what the file holds, read from its start; 0 when a read
// fails.  The first bytes go to start too, where it is not null.
uint64_t hash_of_text(HANDLE file, const text_start* start = nullptr) {
  char block[512];
  uint64_t hash = TEXT_HASH_START;
  DWORD total = 0;
  while (total < TEXT_READ_LIMIT) {
    OVERLAPPED at = {};
    at.Offset = total;
    DWORD got = 0;
    if (!ReadFile(file, block, sizeof block, &got, &at))
      return GetLastError() == ERROR_HANDLE_EOF ? hash : 0;
    if (got == 0)
      break;
    hash = text_hash(hash, block, got);
    if (start && total < start->capacity) {
      size_t room = start->capacity - total;
      size_t taken = got < room ? got : room;
      memcpy(start->text + total, block, taken);
      *start->length = total + taken;
    }
    total += got;
  }
  return hash;
}

HANDLE open_to_look(const wchar_t* path, DWORD access) {
  return CreateFileW(path, access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | OPEN_NAME_ITSELF, nullptr);
}

}  // namespace

probe_answer probe_file_identity(const char* name, file_identity* identity,
                                 bool* known) {
  *known = false;
  probe_answer answer = probe_file(name);
  if (answer != PROBE_PRESENT || has_wildcard(name))
    return answer;
  // The search found it; an open asks the file itself (on a share, the
  // server), to read its text too where it may.  Every sharing mode, so
  // that the holder and other waiters are never in its way.  A link or
  // junction under the name is looked at itself: what it points to is no
  // lock of anyone's.
  wchar_t* wide = to_file_path(name);
  if (!wide)
    return answer;
  HANDLE file = open_to_look(wide, FILE_READ_ATTRIBUTES | FILE_READ_DATA);
  bool readable = file != INVALID_HANDLE_VALUE;
  if (!readable)
    file = open_to_look(wide, FILE_READ_ATTRIBUTES);
  free(wide);
  if (file == INVALID_HANDLE_VALUE)
    return answer;
  *known = identity_of(file, identity);
  if (*known && readable)
    identity->text_hash = hash_of_text(file);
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

void draw_unique_bytes(unsigned char* bytes, size_t length) {
  if (BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(length),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
    return;
  // No generator: the process and the moment, which two runs at once on
  // one machine never share.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t mixed = static_cast<uint64_t>(now.QuadPart) << 20 ^
                   GetCurrentProcessId() ^ GetTickCount64() * 1000000007u;
  for (size_t i = 0; i < length; ++i) {
    mixed = mixed * 6364136223846793005u + 1442695040888963407u;
    bytes[i] = static_cast<unsigned char>(mixed >> 56);
  }
}

namespace {

probe_answer look_itself(const char* name, file_identity* identity, bool* known,
                         entry_kind* kind, const text_start* start) {
  *known = false;
  if (start)
    *start->length = 0;
  *kind = ENTRY_OTHER;
  wchar_t* wide = to_file_path(name);
  if (!wide)
    return PROBE_ABSENT;
  // The name itself (OPEN_NAME_ITSELF): a reparse point is opened as the
  // link it is, never as what it leads to.
  HANDLE file = open_to_look(wide, FILE_READ_ATTRIBUTES | FILE_READ_DATA);
  bool readable = file != INVALID_HANDLE_VALUE;
  if (!readable)
    file = open_to_look(wide, FILE_READ_ATTRIBUTES);
  free(wide);
  if (file == INVALID_HANDLE_VALUE) {
    // Nothing to open: the search says whether a file is there that this
    // run may not open (present, not known), none is, or the share is
    // silent.
    probe_answer answer = probe_file(name);
    if (answer == PROBE_PRESENT)
      *kind = ENTRY_FILE;
    return answer;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information)) {
    DWORD attributes = information.dwFileAttributes;
    *kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ENTRY_LINK
            : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? ENTRY_DIRECTORY
                                                        : ENTRY_FILE;
    *known = identity_of(file, identity);
    if (*known && readable && *kind == ENTRY_FILE)
      identity->text_hash = hash_of_text(file, start);
    if (start && (!*known || identity->text_hash == 0))
      *start->length = 0;
  }
  CloseHandle(file);
  return PROBE_PRESENT;
}

}  // namespace

probe_answer look_without_following(const char* name, file_identity* identity,
                                    bool* known, entry_kind* kind) {
  return look_itself(name, identity, known, kind, nullptr);
}

probe_answer read_without_following(const char* name, file_identity* identity,
                                    bool* known, entry_kind* kind, char* text,
                                    size_t capacity, size_t* length) {
  text_start start{text, capacity, length};
  return look_itself(name, identity, known, kind, &start);
}
