// The names a request waits on: its file, or under -j N the N slots
// NAME.1 ... NAME.N beside it, each a lock of its own.  Every file's name
// is built from NAME as the file system stores it (stored_name_length), so
// that two spellings of one file (on Windows "T." and "T") share them, and
// so do the names that the lease and the turns build beside the lock.
#pragma once

#include <stddef.h>

#include "engine/lock_request.h"

// The most slots -j takes; every party to a lock must give the same N.
const int MOST_SLOTS = 1000;

struct name_set {
  int count;
  const char* const* typed;  // as shown in the messages
  const char* const* files;  // as probed, created and deleted
  // Without -j, the one name, with no allocation: every run passes here.
  const char* own_typed;
  const char* own_file;
  char* storage;      // the slots' names, on the heap
  char* own_storage;  // own_file, where it is not the typed name's end
  char* shortened;    // the slots' files' names that were too long, or null
};

// Writes number (positive) in decimal digits and a terminating NUL at
// out; returns the place after the NUL.  Every numbered name beside a
// lock is written so, so that every party spells one number alike.
char* put_decimal(char* out, int number);

// Writes at out the name of a file beside name (its first length bytes),
// then a NUL, and returns the place after it: name and suffix, or, where
// the last component would pass LONGEST_NAME, name cut at a character's
// start, "~" and sixteen hexadecimal digits of the hash of its whole last
// component, then suffix.  Every name that lks builds beside a lock (the
// guard, the slots of -j and -r, the seats and the naming of -f) follows
// this one rule, so that every lks on every OS derives one long name's
// files alike.  Never longer than name and suffix: out holds that and the
// NUL.
char* put_name_beside(char* out, const char* name, size_t length,
                      const char* suffix);

// Where the last component of name (its first length bytes) starts.
size_t last_component_start(const char* name, size_t length);

// As make_numbered_names's files, each slot's file named by
// put_name_beside where name's files would pass LONGEST_NAME: those in
// *shortened (on the heap, null where none is), the others left as they
// are.  False when memory runs out.
bool shorten_numbered_files(const char* name, int count, const char** files,
                            char** shortened);

// The names of count numbered files beside a name: each the first
// typed_length bytes of typed, infix (".", ".r.") and its number from 1.
// *pointers gets 2 * count entries, the names as typed and then the
// files' names, which leave out the first blanks bytes; the texts are in
// *storage.  Both on the heap; false when memory runs out.
bool make_numbered_names(const char* typed, size_t typed_length, size_t blanks,
                         const char* infix, int count, const char*** pointers,
                         char** storage);

// Fills names for the request, the slots' shown as typed up to the stored
// name's end, so that a script can unlock a slot by the name that lock
// printed; false when memory runs out.  free_names gives back what it took.
// A slot's file whose name would pass LONGEST_NAME is named by
// put_name_beside, and so is a name without -j that cannot be a file but
// reads as a slot's (NAME.K, K from 1 to MOST_SLOTS as lock prints it,
// the last component too long): `unlock NAME.K` frees the slot that
// `-j N lock NAME` printed.
bool make_names(const lock_request& request, name_set* names);
void free_names(name_set* names);
