#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/handle_win32.h"
#include "platform/process.h"
#include "platform/text_win32.h"

namespace {

// The console sends Ctrl+C and Ctrl+Break to every process attached to it,
// the command too: it decides for itself, and lks stays to release the
// lock.  A handler, not SetConsoleCtrlHandler(nullptr, TRUE), since the
// command would inherit that and ignore Ctrl+C as well.
BOOL WINAPI stay_for_the_command(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

bool needs_quotes(const char* argument) {
  if (!*argument)
    return true;
  for (; *argument; ++argument)
    if (*argument == ' ' || *argument == '\t' || *argument == '\n' ||
        *argument == '\v' || *argument == '"')
      return true;
  return false;
}

// Writes argument at out as the C runtime's splitting reads it back
// exactly; returns the end.  Backslashes are plain except before a quote:
// there each one is doubled, and a quote of the argument's own gets one
// more in front of it.
char* append_quoted(char* out, const char* argument) {
  if (!needs_quotes(argument)) {
    size_t length = strlen(argument);
    memcpy(out, argument, length);
    return out + length;
  }
  *out++ = '"';
  for (const char* p = argument;; ++p) {
    size_t backslashes = 0;
    for (; *p == '\\'; ++p)
      ++backslashes;
    if (!*p || *p == '"') {
      // Before the closing quote, or before a quote of the argument.
      for (size_t i = 0; i < backslashes * 2; ++i)
        *out++ = '\\';
      if (!*p)
        break;
      *out++ = '\\';
      *out++ = '"';
    } else {
      for (size_t i = 0; i < backslashes; ++i)
        *out++ = '\\';
      *out++ = *p;
    }
  }
  *out++ = '"';
  return out;
}

// The one string that Windows passes to a new process, in UTF-16; null
// when memory or the conversion fails.
wchar_t* command_line_of(char* const* arguments) {
  size_t room = 1;
  for (char* const* argument = arguments; *argument; ++argument)
    room += 2 * strlen(*argument) + 3;  // every byte doubled, quotes, blank
  char* line = static_cast<char*>(malloc(room));
  if (!line)
    return nullptr;
  char* end = line;
  for (char* const* argument = arguments; *argument; ++argument) {
    if (argument != arguments)
      *end++ = ' ';
    end = append_quoted(end, *argument);
  }
  *end = '\0';
  wchar_t* wide = to_utf16(line);
  free(line);
  return wide;
}

// The command writes where lks writes, and reads where it reads.
HANDLE shared_standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

void hold_ending_signals() {
  SetConsoleCtrlHandler(stay_for_the_command, TRUE);
}

void let_ending_signals_through() {
  SetConsoleCtrlHandler(stay_for_the_command, FALSE);
}

int start_command(char* const* arguments, int* status) {
  SetConsoleCtrlHandler(stay_for_the_command, TRUE);
  // An empty name is no program at all, as on POSIX; CreateProcessW calls
  // it an invalid parameter, which would read as found but not runnable.
  if (!*arguments[0]) {
    *status = 127;
    return -1;
  }
  wchar_t* line = command_line_of(arguments);
  if (!line) {
    *status = 126;
    return -1;
  }
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = shared_standard_handle(STD_INPUT_HANDLE);
  startup.hStdOutput = shared_standard_handle(STD_OUTPUT_HANDLE);
  startup.hStdError = shared_standard_handle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started;
  // No application name: the first word is looked up as Windows does it
  // (the program's folder, the current one, the system's, the PATH, with
  // .exe added when the name has no extension).
  BOOL ok = CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &startup, &started);
  DWORD error = GetLastError();
  free(line);
  if (!ok) {
    bool missing = error == ERROR_FILE_NOT_FOUND ||
                   error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
    *status = missing ? 127 : 126;
    return -1;
  }
  CloseHandle(started.hThread);
  return handle_to_int(started.hProcess);
}

int wait_command(int handle) {
  HANDLE process = int_to_handle(handle);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 126;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  // Every bit of the code, as Windows programs report them (0xC000013A
  // for one that Ctrl+C ended).
  return static_cast<int>(code);
}

bool command_ended_within(int handle, int milliseconds) {
  return WaitForSingleObject(int_to_handle(handle),
                             static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}
