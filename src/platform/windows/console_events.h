// The console's events (Ctrl+C, Ctrl+Break, close, logoff, shutdown) for
// lks.  Windows build only.
#pragma once

#include <windows.h>

// Installs the one handler, at start-up, before any message.  Until a lock
// is held for a command, an event ends the run at the next pause, with
// every message written out, as Ctrl+C's STATUS_CONTROL_C_EXIT.
void watch_console_events();

// From a lock's creation for a command on: Ctrl+C and Ctrl+Break are the
// command's, and a close, logoff or shutdown waits for the command and the
// release.  Ends the run here, before anything is made, when an event came
// first.
void hold_console_events();

// Back to a wait, after a creation that failed.
void release_console_events();

// Waits milliseconds, or ends the run when an event asks for that.
void pause_or_end(int milliseconds);

// The manual-reset event that is set once an event asks a waiting run to
// end, for a pause that waits on other handles too; null where no handler
// could be installed (Windows' own handling ends lks then).
HANDLE console_ending_event();

// Ends the run as an event does at a pause: standard output written out,
// then STATUS_CONTROL_C_EXIT.
[[noreturn]] void end_by_console_event();
