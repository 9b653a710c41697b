// An early wake for a waiter: a watch on the directory of the names it
// waits on, so that it looks again as soon as one of them is created,
// deleted or renamed there, rather than at the end of the poll interval.
// Where no watch can be kept (an OS or file system without one, no room
// for one, a directory busy with other names) the pause is the whole poll
// interval, as without a watch.  A change made through another machine's
// mount of a share brings no event: a waiter there is woken only by its
// poll.  One implementation per OS; tests link a scripted fake instead.
#pragma once

// The handle of no watch: pause_or_wake then waits the whole interval.
const int NO_FILE_WATCH = -1;

// Which changes of the watched names wake a pause: any (a creation, a
// deletion, a renaming, a write's end), or only a file written whole (its
// close after a write, or a renaming to the name).  The second spares a
// waiter the wakes of every other file created and deleted beside it
// where the OS can tell them apart; where it cannot, it wakes as the first.
enum watch_changes { WATCH_ANY_CHANGE, WATCH_WRITTEN };

// Starts a watch for those changes of the count names, as probed (all in
// one directory, no wildcards).  Returns a handle for the calls below, or
// NO_FILE_WATCH when none is kept; nothing stays open then.
int start_file_watch(const char* const* names, int count,
                     watch_changes changes = WATCH_ANY_CHANGE);

// Pauses as pause_poll_interval does, but returns early once one of the
// watched names has changed since the watch started or since the last
// pause_or_wake on it returned (a change made while the caller looked
// counts too).  Once events about other names pile up, the watch is given
// up and every later pause is the whole interval.  An ending signal (on
// Windows the console's Ctrl+C, Ctrl+Break and close) does not end lks
// here: the pause returns its number, so that the caller can tidy up and
// then call end_by_signal.  0 when no such signal came.
int pause_or_wake(int watch, int milliseconds);

// Writes out standard output, then ends lks as signal_number, a number
// that pause_or_wake returned, would have ended it.
[[noreturn]] void end_by_signal(int signal_number);

// Ends the watch: no change wakes a pause on it any more.  It returns at
// once, on the way to a take or a command: what the watch held in the
// kernel is let go later, or at lks's exit, and no command inherits it.
// NO_FILE_WATCH is let be.
void end_file_watch(int watch);
