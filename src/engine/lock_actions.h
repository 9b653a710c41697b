// Taking and releasing the lock once the wait loop has seen its condition.
#pragma once

#include "engine/lock_request.h"

enum action_outcome { ACTION_DONE, ACTION_RETRY };

// Creates name exclusively, prints "Locked." (under -j "Locked %s.\n" with
// shown, the slot's name as typed, so that a script can unlock that slot)
// and writes the lock text, which names the program's own file
// (program_path, with program_name as its fallback).  ACTION_RETRY when the
// file could not be created.
action_outcome create_lock_file(const char* name, const char* program_name,
                                const char* shown = nullptr);

// As create_lock_file, but the file stays open: its handle in *handle.
action_outcome create_kept_lock_file(const char* name, const char* program_name,
                                     int* handle, const char* shown = nullptr);

// A message with a name in it: head, the name, tail.  fputs, not printf:
// printf's formatting code would be a third of the static binary, and all
// of it is mapped into every run.
void print_named(const char* head, const char* name, const char* tail);

// Whether the progress messages ("Locked.", "Unlocked.", "Removed stale
// lock") are printed: unless -q, they are.
void show_progress(bool shown);
bool progress_shown();

// Deletes name and prints "Unlocked.".  ACTION_RETRY when it could not.
action_outcome delete_lock_file(const char* name);
