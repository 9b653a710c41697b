#include "platform/windows/console_events.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "platform/windows/rules/console_state.h"

namespace {

SRWLOCK guard = SRWLOCK_INIT;
console_state state = {PHASE_WAITING};
HANDLE ending;  // manual-reset: set once an event asks the run to end

console_event kind_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return CONSOLE_INTERRUPT;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return CONSOLE_CLOSING;
    default:
      return CONSOLE_OTHER;
  }
}

// The main thread ends the run: only it may touch the C runtime's stream,
// which it may be writing to at this moment.
[[noreturn]] void end_run() {
  fflush(stdout);
  exit(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

// Runs on a thread of its own.  Returning from a close, logoff or
// shutdown ends the process at once, so the handler stays while the main
// thread finishes; past the grace, a main thread that is stuck in a file
// call is not waited for.
BOOL WINAPI on_console_event(DWORD event) {
  console_event kind = kind_of(event);
  AcquireSRWLockExclusive(&guard);
  console_answer answer = answer_console_event(&state, kind);
  ReleaseSRWLockExclusive(&guard);
  switch (answer) {
    case ANSWER_NOT_OURS:
      return FALSE;
    case ANSWER_LEFT_TO_COMMAND:
      return TRUE;
    case ANSWER_STAY_FOR_RELEASE:
      Sleep(INFINITE);
      return TRUE;
    case ANSWER_END_RUN:
      SetEvent(ending);
      Sleep(static_cast<DWORD>(grace_milliseconds(kind)));
      TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

void watch_console_events() {
  ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without the event, Windows' own handling stays: Ctrl+C still ends lks.
  if (ending)
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_console_events() {
  AcquireSRWLockExclusive(&guard);
  bool held = enter_holding(&state);
  ReleaseSRWLockExclusive(&guard);
  if (!held)
    end_run();
}

void release_console_events() {
  AcquireSRWLockExclusive(&guard);
  leave_holding(&state);
  ReleaseSRWLockExclusive(&guard);
}

void pause_or_end(int milliseconds) {
  if (!ending) {
    Sleep(static_cast<DWORD>(milliseconds));
    return;
  }
  if (WaitForSingleObject(ending, static_cast<DWORD>(milliseconds)) ==
      WAIT_OBJECT_0)
    end_run();
}

HANDLE console_ending_event() {
  return ending;
}

void end_by_console_event() {
  end_run();
}
