// Everything lks asks of the operating system.  One implementation per OS;
// tests link a scripted fake instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What a probe learnt: a regular file is there, none is, or the file system
// could not be asked (a network share that does not answer), which
// satisfies neither presence nor absence.
enum probe_answer { PROBE_ABSENT, PROBE_PRESENT, PROBE_UNKNOWN };

// Whether name, which may hold the wildcards * and ? in its last component,
// names a regular file.  PROBE_UNKNOWN only for the errors that mean the file
// system could not be asked; every other failure counts as absent.  Nothing
// stays open after it returns.
probe_answer probe_file(const char* name);

// What tells a file from one made later under the same name: a new file
// differs in one of these, even where its inode number is a reused one.
struct file_identity {
  uint64_t device;          // Windows: the volume's serial number
  uint64_t inode;           // Windows: the file index
  int64_t changed_seconds;  // status change time (Windows: last write)
  int64_t changed_nanoseconds;
  int64_t size;
  // FNV-1a of the file's bytes (its first 64 KiB), read through the open
  // that confirmed it; 0 where they could not be read.  A network client
  // can answer a file's attributes from its cache after another machine
  // replaced it, yet reads what an open of its own finds on the server.
  uint64_t text_hash;
};

// As probe_file.  When the answer is PROBE_PRESENT for a name without
// wildcards, *known says whether the open that confirmed the file read its
// identity into *identity: on a network file system, the server's answer
// for the text; the attributes may still be the client's cached ones.
probe_answer probe_file_identity(const char* name, file_identity* identity,
                                 bool* known);

// What stands at a name, as a look that follows no link finds it.
enum entry_kind { ENTRY_FILE, ENTRY_LINK, ENTRY_DIRECTORY, ENTRY_OTHER };

// As probe_file_identity for one name without wildcards, but no link is
// followed: a regular file is opened without following one and read as
// there; anything else that stands at the name (a link, a directory, a
// FIFO) is PROBE_PRESENT with its own entry's identity, no text, *known
// true; *kind says which it is.
probe_answer look_without_following(const char* name, file_identity* identity,
                                    bool* known, entry_kind* kind);

// As look_without_following, and for a regular file also the start of its
// text, read through the same open: up to capacity bytes into text, *length
// their count (0 for what is not a regular file, or where identity's
// text_hash is 0: the text could not be read).
probe_answer read_without_following(const char* name, file_identity* identity,
                                    bool* known, entry_kind* kind, char* text,
                                    size_t capacity, size_t* length);

// The identity of a file open through a handle of create_file_exclusive,
// its text_hash 0 (the handle only writes); false when it cannot be read.
bool read_file_identity(int handle, file_identity* identity);

// Fills bytes with numbers that no other run, here or on another machine,
// draws alike: the mark that tells one holder's lock from another's.
void draw_unique_bytes(unsigned char* bytes, size_t length);

// Sets the file's modification time to now through the handle, which moves
// what probe_file_identity reads as its change time.
void renew_file_times(int handle);

// Milliseconds of a clock that setting the system time does not move and
// that counts through a suspend, from an arbitrary start.
uint64_t steady_milliseconds();

// Returns after milliseconds (the engine's poll interval), however often a
// signal interrupts the sleep.  A signal that would end lks meanwhile (on
// Windows, a console's Ctrl+C, Ctrl+Break or close) first has standard
// output written out, then ends it as that signal would have.
void pause_poll_interval(int milliseconds);

// Calendar seconds at the first call, advanced after it by a clock that
// setting the system time does not move.
uint32_t clock_seconds();

// Creates name, failing if anything of that name exists (a dangling symlink
// included), and returns a handle for writing; negative on failure.
int create_file_exclusive(const char* name);

// After create_file_exclusive(name) failed: whether only another holder's
// regular file stood at the name (EEXIST, sshfs's EPERM, Windows'
// ERROR_FILE_EXISTS, the file there or gone again since), a race lost; false
// for a failure that may last (a directory or link at the name, no right,
// no such directory), which last_failure_reason still tells, a directory at
// the name as such rather than as a file that exists.
bool creation_lost_race(const char* name);

// Opens the regular file name, following no link, only to move its times
// (renew_file_times) while others may still delete it; negative when it
// cannot be opened so (gone, a link, a directory, no right to write).
int open_for_times(const char* name);

// Whether name lies on a file system whose client may go on showing, for a
// moment, a file that another client deleted (FUSE, NFS, SMB): there a
// look cannot prove another holder gone.  False on a local disk, and
// where it cannot be told.
bool shows_deletions_late(const char* name);

// The name of the client that serves name's directory where it is one
// known to create a file without excluding others (smbnetfs, which asks
// the server to overwrite-if): no lock can hold there.  Null on a local
// disk, on every other client and where it cannot be told.
const char* non_exclusive_client(const char* name);

// Writes the bytes in one call; true when all of them were written, false
// for a write that failed or was cut short (last_failure_reason tells why;
// a write cut short without an error is a full disk's).
bool write_file(int handle, const char* bytes, size_t length);

void close_file(int handle);

// Deletes name; 0 on success, non-zero on failure.
int delete_file(const char* name);

// The modification time of name itself (a link is not followed), in
// calendar seconds since 1970; false when it cannot be read.
bool read_modified_seconds(const char* name, int64_t* seconds);

// A moment of the local calendar, to the minute.
struct local_time {
  int year, month, day, hour, minute;
};

// Calendar seconds as the local date and time; false when the time cannot
// be told.
bool local_time_of(int64_t seconds, local_time* when);

// How many of the first length bytes of name the file system stores its
// file under, so that every name built beside it is that file's own: on
// POSIX all; on Windows all but the dots and blanks that end the last
// component, which Win32 strips (a pattern, a name behind \\?\ and a
// component of dots and blanks alone are kept whole).
size_t stored_name_length(const char* name, size_t length);

// Whether c ends a directory's part of a name: only "/" on POSIX, where
// "\" is a character like any other; "/" and "\" on Windows.
bool is_path_separator(char c);

// The system's words for why the last failed step failed: a probe whose
// file system could not be asked, a creation or a deletion ("Permission
// denied", "Read-only file system"), or a write; null when none has failed
// yet.
const char* last_failure_reason();

// The full path of the program's own file, or fallback when the OS cannot
// tell it.
const char* program_path(const char* fallback);

// Buffers standard output so that each message is written out when it is
// complete, whatever the device: a person, a pipe or a CI log sees it at
// once, in one write where it fits.
// Output that nobody reads any more is dropped without ending the run, so
// that the exit status always says what was done to the file; a standard
// stream that is closed is opened on the null device, so that no file the
// run opens takes its place.
void set_up_standard_output();

// Writes one message of progress, a whole line (its length bytes, the last
// a line feed), to standard output, in one write where the device takes it
// whole.  Every message before it ended its line, so none of them still
// waits in the stream: the order is kept.
void print_line(const char* text, size_t length);

// Writes head, name and tail to standard output as one message, through
// the stream: a message with a name in it, whose length varies.
void print_named(const char* head, const char* name, const char* tail);

// Writes out what standard output's stream still holds.
void flush_standard_output();

// Writes the length bytes of text to standard error at once: it holds no
// buffer, so that a line is out before the run goes on or ends.
void print_error(const char* text, size_t length);

// Called after a message that the run goes on from (a wait or a file step
// follows): it writes out what standard output holds where the C runtime
// has no line buffering, and on a console waits until the message is
// shown, so that it is seen whole and at once.
void flush_if_interactive();
