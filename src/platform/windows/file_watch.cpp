#include "platform/file_watch.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/windows/console_events.h"
#include "platform/windows/path.h"
#include "platform/windows/text.h"

namespace {

// A waiter keeps one watch; a second one is refused rather than grown for.
const int MAX_WATCHES = 2;
// Events about other names in one pause past which the directory counts as
// busy: each costs a wake-up and a look through the records, so past this
// many the watch would cost more than the polls it saves.
const int BUSY_EVENTS = 64;

struct watch_state {
  bool in_use;
  HANDLE directory;
  OVERLAPPED reading;  // its hEvent is set when the read below completes
  bool read_pending;
  bool given_up;  // a busy directory or a failed read: pauses are whole
  int count;
  wchar_t** leaves;  // on the heap, each a last component
  // ReadDirectoryChangesW fills it with FILE_NOTIFY_INFORMATION records,
  // which must be DWORD-aligned.
  alignas(DWORD) unsigned char records[8192];
};

watch_state watches[MAX_WATCHES];

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The length of what comes before name's last component, its last
// separator (or a drive's colon) included; 0 for a bare name.
size_t directory_length(const char* name) {
  size_t length = 0;
  for (size_t i = 0; name[i]; ++i)
    if (is_separator(name[i]) || (i == 1 && name[i] == ':'))
      length = i + 1;
  return length;
}

bool has_wildcard(const char* text) {
  return strpbrk(text, "*?") != nullptr;
}

// Lets go of what the watch holds; the slot stays taken, given up, until
// end_file_watch, so that a handle never comes to name another watch.
void give_up(watch_state* watch) {
  if (watch->read_pending) {
    // The system writes into records until the read is over: it must end
    // before the buffer can serve another watch.
    DWORD ignored;
    CancelIoEx(watch->directory, &watch->reading);
    GetOverlappedResult(watch->directory, &watch->reading, &ignored, TRUE);
  }
  if (watch->directory != INVALID_HANDLE_VALUE && watch->directory)
    CloseHandle(watch->directory);
  if (watch->reading.hEvent)
    CloseHandle(watch->reading.hEvent);
  for (int i = 0; i < watch->count; ++i)
    free(watch->leaves[i]);
  free(watch->leaves);
  memset(watch, 0, sizeof *watch);
  watch->in_use = true;
  watch->given_up = true;
}

// Ends the watch and frees its slot; NO_FILE_WATCH, for a start that failed.
int close_watch(watch_state* watch) {
  give_up(watch);
  watch->in_use = false;
  return NO_FILE_WATCH;
}

bool start_read(watch_state* watch) {
  ResetEvent(watch->reading.hEvent);
  // Names only: a holder renewing its file, or a waiter its slot, writes
  // to it, and those writes must not wake anyone.
  watch->read_pending =
      ReadDirectoryChangesW(
          watch->directory, watch->records, sizeof watch->records, FALSE,
          FILE_NOTIFY_CHANGE_FILE_NAME, nullptr, &watch->reading, nullptr) != 0;
  return watch->read_pending;
}

bool is_watched(const watch_state& watch, const wchar_t* name, int length) {
  for (int i = 0; i < watch.count; ++i)
    if (CompareStringOrdinal(watch.leaves[i], -1, name, length, TRUE) ==
        CSTR_EQUAL)
      return true;
  return false;
}

// Goes through the records of a completed read: true when one names a
// watched name; others counts the rest.  An empty read means that more
// changed than the buffer held, which may include a watched name.
bool names_watched(const watch_state& watch, DWORD size, int* others) {
  if (size == 0) {
    *others = BUSY_EVENTS + 1;
    return true;
  }
  bool found = false;
  for (DWORD at = 0; at < size;) {
    const FILE_NOTIFY_INFORMATION* record =
        reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(watch.records + at);
    int length = static_cast<int>(record->FileNameLength / sizeof(WCHAR));
    if (is_watched(watch, record->FileName, length))
      found = true;
    else
      ++*others;
    if (record->NextEntryOffset == 0)
      break;
    at += record->NextEntryOffset;
  }
  return found;
}

watch_state* watch_of(int handle) {
  if (handle < 0 || handle >= MAX_WATCHES || !watches[handle].in_use)
    return nullptr;
  return &watches[handle];
}

// Waits on the console alone: SIGINT once it asks the run to end.
int pause_for_console(DWORD milliseconds) {
  HANDLE ending = console_ending_event();
  if (!ending) {
    Sleep(milliseconds);
    return 0;
  }
  return WaitForSingleObject(ending, milliseconds) == WAIT_OBJECT_0 ? SIGINT
                                                                    : 0;
}

}  // namespace

// A change notification cannot tell a write's end from the other changes
// of a name: every watch wakes on any change (WATCH_WRITTEN too).
int start_file_watch(const char* const* names, int count, watch_changes) {
  if (count <= 0)
    return NO_FILE_WATCH;
  int handle = 0;
  while (handle < MAX_WATCHES && watches[handle].in_use)
    ++handle;
  if (handle == MAX_WATCHES)
    return NO_FILE_WATCH;
  size_t prefix = directory_length(names[0]);
  for (int i = 0; i < count; ++i)
    if (directory_length(names[i]) != prefix ||
        strncmp(names[i], names[0], prefix) != 0 || has_wildcard(names[i]) ||
        names[i][prefix] == '\0')
      return NO_FILE_WATCH;
  watch_state* watch = &watches[handle];
  watch->in_use = true;
  watch->directory = INVALID_HANDLE_VALUE;
  watch->leaves = static_cast<wchar_t**>(calloc(count, sizeof(wchar_t*)));
  for (int i = 0; watch->leaves && i < count; ++i) {
    watch->leaves[i] = to_utf16(names[i] + prefix);
    if (!watch->leaves[i]) {
      return close_watch(watch);
    }
    watch->count = i + 1;
  }
  if (!watch->leaves) {
    return close_watch(watch);
  }
  // The directory as the probes reach it: "dir\." where a name has one,
  // "." for a bare name.  The watch opens none of the watched names, so a
  // link or junction under one of them is never followed; at worst a
  // hostile directory costs a wake-up, after which the probes decide.
  char* directory = static_cast<char*>(malloc(prefix + 2));
  wchar_t* path = nullptr;
  if (directory) {
    memcpy(directory, names[0], prefix);
    memcpy(directory + prefix, ".", 2);
    path = to_file_path(directory);
    free(directory);
  }
  if (path) {
    // Every sharing mode: the watch must never stand in the way of a
    // deletion or a rename of the directory or of anything in it.
    watch->directory =
        CreateFileW(path, FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    free(path);
  }
  BY_HANDLE_FILE_INFORMATION information;
  watch->reading.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A file system that keeps no change records refuses the read (FAT
  // through some redirectors, a device): the pauses stay whole.
  if (watch->directory == INVALID_HANDLE_VALUE || !watch->reading.hEvent ||
      !GetFileInformationByHandle(watch->directory, &information) ||
      !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !start_read(watch)) {
    return close_watch(watch);
  }
  return handle;
}

int pause_or_wake(int handle, int milliseconds) {
  watch_state* watch = watch_of(handle);
  if (!watch || watch->given_up)
    return pause_for_console(static_cast<DWORD>(milliseconds));
  ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  int others = 0;
  for (;;) {
    ULONGLONG now = GetTickCount64();
    DWORD left = now >= until ? 0 : static_cast<DWORD>(until - now);
    HANDLE ending = console_ending_event();
    HANDLE waited[2] = {watch->reading.hEvent, ending};
    DWORD woken = WaitForMultipleObjects(ending ? 2 : 1, waited, FALSE, left);
    if (woken == WAIT_OBJECT_0 + 1)
      return SIGINT;
    if (woken == WAIT_TIMEOUT)
      return 0;
    if (woken != WAIT_OBJECT_0) {
      // A wait that fails would return at once every time: the run would
      // spin.  It polls instead, this pause waited out in full.
      give_up(watch);
      return pause_for_console(left);
    }
    DWORD size = 0;
    bool read = GetOverlappedResult(watch->directory, &watch->reading, &size,
                                    FALSE) != 0;
    watch->read_pending = false;
    bool found = !read || names_watched(*watch, size, &others);
    if (!read || others > BUSY_EVENTS || !start_read(watch)) {
      // A busy directory, or a read that failed: this run polls from now
      // on, and this pause wakes it once for a look, since a watched name
      // may have been among what was missed.
      give_up(watch);
      return 0;
    }
    if (found)
      return 0;
  }
}

void end_by_signal(int) {
  // Every console event ends lks as Ctrl+C does, with STATUS_CONTROL_C_EXIT.
  end_by_console_event();
}

void end_file_watch(int handle) {
  watch_state* watch = watch_of(handle);
  if (watch)
    close_watch(watch);
}
