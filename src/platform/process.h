// Running a command for lks: start it, wait for it, and keep the signals
// meant for the pair from ending lks while a lock is held for it.  One
// implementation per OS; tests link a scripted fake instead.
#pragma once

#include <stdint.h>

// The ending signals: those whose default action ends a process and that
// others send to end it (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGIO,
// SIGPWR, the real-time ones, and SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
// SIGSEGV and SIGSYS when sent rather than raised by a fault of lks's own;
// on Windows the console's Ctrl+C and Ctrl+Break).
//
// From a lock's creation for a command until start_command, the ending
// signals cannot end lks, so that the lock it releases after the command
// is never left behind in between.  One that another process sends meanwhile
// waits, and is passed on once the command runs; a terminal's key in that span
// is lost. let_ending_signals_through undoes the hold after a creation that
// failed, so that a waiting lks can still be ended.
void hold_ending_signals();
void let_ending_signals_through();

// Starts the program arguments[0] (found on the PATH as a shell finds it;
// on Windows a bare name on the PATH only, never in the current directory,
// and a batch file through cmd.exe with its arguments as text) with the
// arguments as given, ended by a null entry, sharing lks's standard input,
// output and error; a file the kernel will not run (a script without "#!")
// runs with /bin/sh, as execvp does.  The command starts with SIGPIPE at
// its default and no signal blocked, whatever lks set for itself.  From
// here until lks ends, the ending signals (on Windows also the console's
// close, logoff and shutdown, which wait for the command) no longer end
// lks, so that a lock held for the command is always released.  Returns a
// handle for wait_command, or -1 with *status set to 127 when no such
// program was found and 126 when it was found but could not be run (on
// Windows also a batch file's argument that cmd.exe could not be given as
// text).
int start_command(char* const* arguments, int* status);

// As start_command, and the command is bound to lks: if lks ends before
// wait_command has returned, however it ends (kill -9 too, after a kill -9
// of what watches for it on lks's behalf), the command and all that it
// starts are ended, asked first (SIGTERM) and killed grace_milliseconds
// later (on Windows killed at once); what leaves the
// command's process group (setsid) or, on Windows, its job escapes.  On a
// terminal whose foreground lks is in, the command's group has the
// foreground while it runs, so that it reads the terminal and hears its
// keys, and a stop from a key stops lks's own group as it would have without
// a group of the command's own.  Once the command has ended, nothing that it
// left running is ended.
int start_bound_command(char* const* arguments, int grace_milliseconds,
                        int* status);

// Waits until the command ends and returns its exit status, or 128 + N
// when signal N ended it (on Windows the exit code, all 32 bits).  While it
// runs, the ending signals that another process sends to lks are passed on
// to it; those of a terminal's keys, like the console's Ctrl+C,
// reach the command already and are not sent twice.
int wait_command(int handle);

// Waits at most milliseconds for the command of start_command to end, with
// its signals passed on as in wait_command; true once it has ended, and
// wait_command then returns its status at once.
bool command_ended_within(int handle, int milliseconds);

// This process as process_state_of can find it again: what tells it from
// every other process, here or elsewhere, now or later, and where it runs.
struct own_process {
  uint64_t id;
  // When it started: on Linux clock ticks after the boot
  // (/proc/self/stat), on Windows its creation time; with the id, what
  // tells it from a later process that is given the same id.
  uint64_t start;
  // This boot of this machine (on Linux the boot id and the inode of the
  // pid namespace, since containers share a kernel but not their ids);
  // printable ASCII, no blank; "" where it cannot be told for certain.
  char machine[96];
  char host[256];       // the host's name as the OS gives it, or ""
  int64_t now_seconds;  // calendar seconds (UTC) when it was asked
};

// Fills *self; false, with machine "", where the process cannot be named
// for certain (its start unreadable, a /proc of another pid namespace):
// the host and the time are filled all the same.
bool describe_own_process(own_process* self);

enum process_state { PROCESS_ALIVE, PROCESS_GONE, PROCESS_UNTOLD };

// Whether the process id that started at start, on machine (as
// describe_own_process gave them), still runs.  PROCESS_GONE only where
// that is certain: machine is this boot's own (on Linux, in this pid
// namespace) and no process id is there, or it is a zombie, or it
// started at another moment (the id reused).  PROCESS_UNTOLD for another
// machine and whatever cannot be read.
process_state process_state_of(const char* machine, uint64_t id,
                               uint64_t start);
