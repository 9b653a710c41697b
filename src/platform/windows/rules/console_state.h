// What lks does on the console's events, which Windows delivers on a
// thread of their own while the main thread waits, probes or runs a
// command.  Windows-free (no windows.h), so that the decisions are unit
// tested on every OS; the Windows build keeps the state under a lock.
#pragma once

// Ctrl+C and Ctrl+Break; the console's close, a logoff and a shutdown,
// after whose handler Windows ends the process at once.
enum console_event { CONSOLE_INTERRUPT, CONSOLE_CLOSING, CONSOLE_OTHER };

enum console_phase {
  PHASE_WAITING,  // no lock held for a command: an event ends the run
  PHASE_HOLDING,  // from a lock's creation for a command to lks's end
  PHASE_ENDING    // an event asked the main thread to end the run
};

enum console_answer {
  ANSWER_NOT_OURS,          // Windows' default applies
  ANSWER_LEFT_TO_COMMAND,   // the command got it too and decides
  ANSWER_END_RUN,           // the main thread writes out and ends
  ANSWER_STAY_FOR_RELEASE,  // the handler must not return: lks would end
                            // before the command and the release
};

struct console_state {
  console_phase phase;
};

// The answer to event, moving a waiting run to PHASE_ENDING.
console_answer answer_console_event(console_state* state, console_event event);

// A lock is about to be created for a command; false when the run is
// ending instead, which the main thread must then do, with nothing made.
bool enter_holding(console_state* state);

// The creation failed: the run waits again.
void leave_holding(console_state* state);

// Whether the main thread, at a pause, must write out and end.
bool run_is_ending(const console_state& state);

// How long the handler leaves the main thread to end the run by itself
// before it ends the process without it (the main thread may be stuck in
// a call to a file system that does not answer): within the 5 seconds
// that Windows grants a handler of the console's close.
int grace_milliseconds(console_event event);
