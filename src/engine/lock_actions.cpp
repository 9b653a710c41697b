#include "engine/lock_actions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/file_ops.h"

namespace {

// Written with fwrite and their known lengths: the stream's own work is
// most of what a short run costs, and fputs would measure them first.
const char LOCKED[] = "Locked.\n";
const char UNLOCKED[] = "Unlocked.\n";

// CR LF on every OS: the file may sit on a share that several OSes read,
// and each of them should find the same bytes.
const char LOCK_TEXT_TAIL[] = " lockfile.  Do not remove.\r\n";
const size_t LOCK_TEXT_TAIL_LENGTH = sizeof LOCK_TEXT_TAIL - 1;

// Room on the stack for the paths programs are installed under; a longer
// one takes the heap.  Room for any path (4 KiB) would cost every lock a
// page of stack that the rest of the run never touches.
const size_t LOCK_TEXT_ROOM = 512;

void write_lock_text(int handle, const char* program_name) {
  size_t name_length = strlen(program_name);
  size_t length = name_length + LOCK_TEXT_TAIL_LENGTH;
  char room[LOCK_TEXT_ROOM];
  char* text =
      length <= sizeof room ? room : static_cast<char*>(malloc(length));
  if (!text)
    return;  // the file exists, so the lock holds, note or not
  memcpy(text, program_name, name_length);
  memcpy(text + name_length, LOCK_TEXT_TAIL, LOCK_TEXT_TAIL_LENGTH);
  // One write, so that a reader never sees half a line.
  write_file(handle, text, length);
  if (text != room)
    free(text);
}

bool showing_progress = true;

}  // namespace

void show_progress(bool shown) {
  showing_progress = shown;
}

bool progress_shown() {
  return showing_progress;
}

void print_named(const char* head, const char* name, const char* tail) {
  fputs(head, stdout);
  fputs(name, stdout);
  fputs(tail, stdout);
}

action_outcome create_lock_file(const char* name, const char* program_name,
                                const char* shown) {
  int handle;
  action_outcome outcome =
      create_kept_lock_file(name, program_name, &handle, shown);
  if (outcome == ACTION_DONE)
    close_file(handle);
  return outcome;
}

action_outcome create_kept_lock_file(const char* name, const char* program_name,
                                     int* handle, const char* shown) {
  *handle = create_file_exclusive(name);
  if (*handle < 0)
    return ACTION_RETRY;
  if (showing_progress) {
    if (shown)
      print_named("Locked ", shown, ".\n");
    else
      fwrite(LOCKED, 1, sizeof LOCKED - 1, stdout);
    flush_if_interactive();
  }
  write_lock_text(*handle, program_path(program_name));
  return ACTION_DONE;
}

action_outcome delete_lock_file(const char* name) {
  if (delete_file(name) != 0)
    return ACTION_RETRY;
  if (showing_progress)
    fwrite(UNLOCKED, 1, sizeof UNLOCKED - 1, stdout);
  return ACTION_DONE;
}
