#include "platform/process.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/windows/arguments.h"
#include "platform/windows/console_events.h"
#include "platform/windows/handle.h"
#include "platform/windows/program_search.h"
#include "platform/windows/rules/command_lines.h"
#include "platform/windows/text.h"

namespace {

void free_arguments(wchar_t** wide) {
  for (wchar_t** argument = wide; *argument; ++argument)
    free(*argument);
  free(wide);
}

// The arguments as lks received them, in UTF-16; null when memory fails.
wchar_t** received_arguments(char* const* arguments) {
  size_t count = 0;
  while (arguments[count])
    ++count;
  wchar_t** wide = static_cast<wchar_t**>(calloc(count + 1, sizeof(wchar_t*)));
  if (!wide)
    return nullptr;
  for (size_t i = 0; i < count; ++i) {
    wide[i] = received_argument(arguments[i]);
    if (!wide[i]) {
      free_arguments(wide);
      return nullptr;
    }
  }
  return wide;
}

// CreateProcessW would run a batch file through cmd.exe with the command
// line as it stands, which cmd.exe reads as commands of its own: lks runs
// cmd.exe itself, with a line that passes each argument as text, or
// refuses.  Null, with *status 126, when it refuses or memory fails.
wchar_t* command_line_for(wchar_t** program, wchar_t** arguments, int* status) {
  *status = 126;
  if (!names_batch_file(*program))
    return program_command_line(arguments);
  // The system's own folder, which no environment variable can move.
  wchar_t cmd_exe[MAX_PATH + 16];
  UINT length = GetSystemDirectoryW(cmd_exe, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return nullptr;
  wcscpy(cmd_exe + length, L"\\cmd.exe");
  wchar_t* line = batch_command_line(cmd_exe, *program, arguments + 1);
  if (!line)
    return nullptr;
  size_t bytes = (wcslen(cmd_exe) + 1) * sizeof(wchar_t);
  wchar_t* interpreter = static_cast<wchar_t*>(malloc(bytes));
  if (!interpreter) {
    free(line);
    return nullptr;
  }
  memcpy(interpreter, cmd_exe, bytes);
  free(*program);
  *program = interpreter;
  return line;
}

// A command that cannot run ends lks with 127 or 126 before it does
// anything, and the status alone would not say which command or why: one
// line on standard error, in one write.  error is a Windows error code, or
// 0 with the words given.
void tell_failed_start(const char* name, DWORD error, const char* words) {
  char* system = error ? system_words(error) : nullptr;
  if (system)
    words = system;
  const char* parts[] = {"lks: cannot run ", name, ": ", words, "\n"};
  size_t length = 0;
  for (const char* part : parts)
    length += strlen(part);
  char* line = static_cast<char*>(malloc(length));
  if (line) {
    size_t at = 0;
    for (const char* part : parts) {
      memcpy(line + at, part, strlen(part));
      at += strlen(part);
    }
    fwrite(line, 1, length, stderr);
    free(line);
  } else {
    for (const char* part : parts)
      fputs(part, stderr);
  }
  free(system);
}

const char NOT_FOUND[] = "no such program";

// The command writes where lks writes, and reads where it reads.
HANDLE shared_standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

// The console sends Ctrl+C and Ctrl+Break to every process attached to it,
// the command too: it decides for itself, and lks stays to release the
// lock.
void hold_ending_signals() {
  hold_console_events();
}

void let_ending_signals_through() {
  release_console_events();
}

namespace {

// The job of the running bound command, which kills what it holds when its
// last handle closes: lks's, however lks ends.  Null otherwise.
HANDLE bound_job;

// A job that kills on close, for a command that must not outlive lks; a
// job inside lks's own job, if lks runs in one, is allowed since Windows
// 8.  Null when Windows will not make one.
HANDLE new_killing_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job)
    return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Once the bound command has ended, what it left running runs on, as on
// POSIX: the job stops killing before its handle closes.
void let_job_go() {
  if (!bound_job)
    return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  memset(&limits, 0, sizeof limits);
  SetInformationJobObject(bound_job, JobObjectExtendedLimitInformation, &limits,
                          sizeof limits);
  CloseHandle(bound_job);
  bound_job = nullptr;
}

int start(char* const* arguments, bool bound, int* status) {
  hold_console_events();
  // An empty name is no program at all, as on POSIX; CreateProcessW calls
  // it an invalid parameter, which would read as found but not runnable.
  if (!*arguments[0]) {
    tell_failed_start(arguments[0], 0, NOT_FOUND);
    *status = 127;
    return -1;
  }
  wchar_t** wide = received_arguments(arguments);
  if (!wide) {
    tell_failed_start(arguments[0], ERROR_NOT_ENOUGH_MEMORY, "out of memory");
    *status = 126;
    return -1;
  }
  wchar_t* program = find_program(wide[0], status);
  wchar_t* line = nullptr;
  if (program)
    line = command_line_for(&program, wide, status);
  free_arguments(wide);
  if (!line) {
    if (!program)
      tell_failed_start(
          arguments[0], 0,
          *status == 127 ? NOT_FOUND : "its path cannot be found");
    else
      tell_failed_start(arguments[0], 0,
                        "a batch file whose arguments cmd.exe cannot be given "
                        "as text");
    free(program);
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
  // Bound, the command starts suspended, so that it is in its job before
  // it can start anything of its own.
  HANDLE job = bound ? new_killing_job() : nullptr;
  BOOL ok = !bound || job;
  DWORD error = ok ? 0 : GetLastError();
  // The program by its full path, so that Windows searches nothing itself.
  if (ok) {
    ok = CreateProcessW(program, line, nullptr, nullptr, TRUE,
                        bound ? CREATE_SUSPENDED : 0, nullptr, nullptr,
                        &startup, &started);
    error = GetLastError();
  }
  if (ok && bound) {
    if (!AssignProcessToJobObject(job, started.hProcess)) {
      error = GetLastError();
      TerminateProcess(started.hProcess, 126);
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
      ok = FALSE;
    } else {
      ResumeThread(started.hThread);
    }
  }
  if (!ok && job)
    CloseHandle(job);
  if (ok)
    bound_job = job;
  free(line);
  free(program);
  if (!ok) {
    tell_failed_start(arguments[0], error, "Windows cannot start it");
    bool missing = error == ERROR_FILE_NOT_FOUND ||
                   error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
    *status = missing ? 127 : 126;
    return -1;
  }
  CloseHandle(started.hThread);
  return handle_to_int(started.hProcess);
}

}  // namespace

int start_command(char* const* arguments, int* status) {
  return start(arguments, false, status);
}

// The grace is POSIX's: a job ends its processes at once.
int start_bound_command(char* const* arguments, int, int* status) {
  return start(arguments, true, status);
}

int wait_command(int handle) {
  HANDLE process = int_to_handle(handle);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 126;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  let_job_go();
  // Every bit of the code, as Windows programs report them (0xC000013A
  // for one that Ctrl+C ended).
  return static_cast<int>(code);
}

bool command_ended_within(int handle, int milliseconds) {
  return WaitForSingleObject(int_to_handle(handle),
                             static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}
