// The names a request waits on: its file, or under -j N the N slots
// NAME.1 ... NAME.N beside it, each a lock of its own.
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
  char* storage;  // the slots' names, on the heap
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

// Fills names for the request; false when memory runs out.  free_names
// gives back what it took.
bool make_names(const lock_request& request, name_set* names);
void free_names(name_set* names);
