// Taking and releasing the lock once the wait loop has seen its condition.
#pragma once

#include "engine/lock_request.h"

enum action_outcome { ACTION_DONE, ACTION_RETRY };

// Creates the lock file for lock, deletes it for unlock.
action_outcome carry_out_action(const lock_request& request,
                                const char* program_name);

// Creates name exclusively, prints "Locked." and writes the lock text,
// which names the program's own file (program_path, with program_name as
// its fallback).  ACTION_RETRY when the file could not be created.
action_outcome create_lock_file(const char* name, const char* program_name);

// A message with a name in it: head, the name, tail.  fputs, not printf:
// printf's formatting code would be a third of the static binary, and all
// of it is mapped into every run.
void print_named(const char* head, const char* name, const char* tail);

// As create_lock_file, but the file stays open: its handle in *handle.
action_outcome create_kept_lock_file(const char* name, const char* program_name,
                                     int* handle);

// Deletes name and prints "Unlocked.".  ACTION_RETRY when it could not.
action_outcome delete_lock_file(const char* name);
