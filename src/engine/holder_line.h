// The holder's line: who holds a lock that a process keeps for as long as
// it runs (lock NAME -- command under -s), written after the holder's
// mark, so that a person and a waiter can tell who holds it, and a waiter
// on the same machine whether that process is gone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/process.h"

// "Holder pid ID on HOST since YYYY-MM-DDTHH:MM:SSZ running WORD; start
// START machine MACHINE" CR LF.  HOST and WORD as given, less what could
// fool a reader: a byte that is no printable ASCII, a blank, "\" or ";"
// is written \xHH, and each is cut, at a whole byte, to its room below.
// MACHINE is "-" where the process could not be named for certain.
const char HOLDER_HEAD[] = "Holder pid ";
const size_t HOLDER_HOST_ROOM = 64;
const size_t HOLDER_WORD_ROOM = 128;
const size_t HOLDER_MACHINE_ROOM = sizeof own_process::machine;
// Room for the longest line, and more.
const size_t HOLDER_LINE_ROOM = 512;

struct holder_line {
  uint64_t id;
  uint64_t start;
  int64_t since;  // calendar seconds, UTC: when it took the lock
  char host[HOLDER_HOST_ROOM + 1];
  char word[HOLDER_WORD_ROOM + 1];
  char machine[HOLDER_MACHINE_ROOM + 1];  // "-": none to ask about
};

// Writes the line for self, whose command's first word is word, at out,
// which has HOLDER_LINE_ROOM bytes; its length.
size_t put_holder_line(const own_process& self, const char* word, char* out);

// Whether the length bytes of a lock's text hold a holder's line, at the
// start of a line, exactly as put_holder_line writes one (every field of
// printable ASCII alone), read into *line.
bool find_holder_line(const char* text, size_t length, holder_line* line);

// Whether the line names a process that can be asked about on its machine.
inline bool names_process(const holder_line& line) {
  return line.machine[0] != '-' || line.machine[1] != '\0';
}
