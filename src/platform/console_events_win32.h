// The console's events (Ctrl+C, Ctrl+Break, close, logoff, shutdown) for
// lks.  Windows build only.
#pragma once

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
