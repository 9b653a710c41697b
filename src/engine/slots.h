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
};

// Writes number (positive) in decimal digits and a terminating NUL at
// out; returns the place after the NUL.  Every numbered name beside a
// lock is written so, so that every party spells one number alike.
char* put_decimal(char* out, int number);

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
bool make_names(const lock_request& request, name_set* names);
void free_names(name_set* names);
