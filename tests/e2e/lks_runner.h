// Runs the lks under test as a separate process in a scratch directory and
// collects what a script would see: exit status, standard output, files.
//
// The program comes from the build (LKS_PROGRAM overrides it), with an
// optional launcher in front (LKS_LAUNCHER, words separated by blanks), so
// that the same cases can run against a build for another OS under an
// emulator; a .exe without LKS_LAUNCHER runs under the Wine that CMake
// found (LKS_WINE).  Whatever depends on the target is computed here and
// only here.
//
// A program ending in .exe is the Windows build, run under Wine: its stdout
// ends lines with CR LF, and it reports its path on Wine's drive Z: unless
// LKS_PROGRAM_PATH says otherwise.  The Wine prefix must show dot files
// (ShowDotFiles=Y), as Windows does, rather than hide them as Wine does by
// default; .ci/run sets one up.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error: what went wrong, and what -v adds
  double seconds = 0;
  double cpu_seconds = 0;  // user + system time of the process
};

// OUTPUT_CLOSED_PIPE: a pipe whose reader has gone before the run starts;
// OUTPUT_CLOSED: no standard output at all (>&- in the shell).
enum output_kind {
  OUTPUT_FILE,
  OUTPUT_TERMINAL,
  OUTPUT_CLOSED_PIPE,
  OUTPUT_CLOSED
};

struct run_options {
  output_kind output = OUTPUT_FILE;
  std::string invoked_as;  // argument 0 and what is executed, if not lks
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  double limit_seconds = 60;             // killed after this: a hang
  // Words run in front of the launcher and the program, such as setpriv,
  // strace or a shell that sets up a mount first and runs "$@".
  std::vector<std::string> prefix;
  // This build's own lks for the machine it runs on, with no launcher,
  // whatever the target: the peer of a lks.exe under Wine.
  bool native = false;
};

struct running_lks {
  pid_t pid = -1;
  int out_fd = -1;  // a file, or the terminal's master side
  int err_fd = -1;
  output_kind output = OUTPUT_FILE;
  double started = 0;
  double limit_seconds = 60;
  bool native = false;  // this build's own lks, whatever the target
};

// The target's view, computed once.
const std::string& lks_program();         // the file under test
const std::string& native_lks_program();  // this build's own lks
const std::string& lks_program_path();    // what lks reports as its path
const std::string& newline();             // line end of its stdout
// The arguments with each "{lks}" made the program under test, by the
// path it knows itself by (Wine's Z: drive for lks.exe).
std::vector<std::string> with_self(std::vector<std::string> args);
bool target_is_posix();                      // symlinks, modes, signals apply
bool target_is_windows();                    // a .exe, run under Wine
double start_allowance();                    // seconds of launcher start-up
double start_cpu_allowance();                // its CPU seconds in lks itself
std::string lines(const std::string& text);  // "\n" as the target writes it
std::string wine_path(const std::string& path);  // as Z:\... under Wine

// Why a case of lks.exe skips against any other build: not a failure, it
// has its run elsewhere.
const char WINDOWS_ONLY[] =
    "a case for lks.exe only: CI runs it under Wine (ctest --preset wine)";

// A fresh directory under $TMPDIR (else /tmp), by its absolute path with
// no symlink in it: the cwd of every run, removed at the end.
struct scratch_dir {
  scratch_dir();
  ~scratch_dir();
  std::string path;
  std::string operator/(const std::string& name) const;
};

running_lks start_lks(const scratch_dir& dir,
                      const std::vector<std::string>& args,
                      const run_options& options = {});
// /bin/sh -c script in dir, with $LKS set to the command that runs lks
// (launcher included), for cases that need many processes at once.
running_lks start_shell(const scratch_dir& dir, const std::string& script,
                        const run_options& options = {});

// Waits for a child of start_lks or start_shell, killing it past its limit.
run_result finish_lks(running_lks& child);
run_result run_lks(const scratch_dir& dir, const std::vector<std::string>& args,
                   const run_options& options = {});

// True once the child has ended; never blocks.
bool has_ended(const running_lks& child);

// Waits until the child sleeps in its poll pause: it has read its command
// line, written its message and found the condition not holding, so what
// a case does next happens while it waits.  The child (lks, or lks.exe in
// its Wine process) is watched through /proc, for up to seconds beyond the
// launcher's start; false if it never paused.  A native child (the Linux
// peer of a lks.exe) is watched as a Linux lks.  A child under another
// launcher (an emulator) cannot be watched so: it is given 0.7 s, which is
// enough on a machine that is not loaded, and true is returned.
bool wait_until_pausing(const running_lks& child, double seconds);

// Reads what a child of OUTPUT_TERMINAL has shown so far, until text is
// among it or seconds pass; returns all that was read.  What comes later
// is left for finish_lks.
std::string read_terminal_until(const running_lks& child,
                                const std::string& text, double seconds);

// The XDG_RUNTIME_DIR that every run gets unless its environment names
// another: private to this test program, and removed at its end.
const std::string& private_runtime_dir();

// Helpers for the files a case sets up and checks.
void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool exists(const std::string& path);  // lstat: links count too
std::vector<std::string> entries(const std::string& directory);  // sorted
// err less the lines in which -v says who holds a lock and since when
// ("lks: NAME is held ..."), for the rows about -v's other lines; the
// holder's rows (holder_test.cpp) check those byte for byte.
std::string without_holder_lines(const std::string& err);
// How often part stands in text, overlaps included.
size_t count_of(const std::string& text, const std::string& part);
double now_seconds();
void pause_briefly();  // 10 ms
void sleep_seconds(double seconds);
// Waits until predicate holds or seconds pass; returns whether it held.
template <typename F>
bool eventually(F predicate, double seconds) {
  double until = now_seconds() + seconds;
  while (!predicate()) {
    if (now_seconds() > until)
      return false;
    pause_briefly();
  }
  return true;
}
