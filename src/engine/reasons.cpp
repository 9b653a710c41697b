#include "engine/reasons.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/text_hash.h"

namespace {

bool showing;

// The lines said so far, by their hash: a wait that fails the same way
// every half second says so once.
const int REMEMBERED = 32;
uint64_t said[REMEMBERED];
int said_count;

}  // namespace

void show_reasons(bool shown) {
  showing = shown;
}

void tell_reason(const char* head, const char* name, const char* tail,
                 const char* reason) {
  if (!showing)
    return;
  const char* parts[] = {
      head, name, tail, reason ? ": " : "", reason ? reason : "", "\n"};
  uint64_t hash = TEXT_HASH_START;
  for (const char* part : parts)
    hash = text_hash(hash, part, strlen(part));
  for (int i = 0; i < said_count; ++i)
    if (said[i] == hash)
      return;
  if (said_count < REMEMBERED)
    said[said_count++] = hash;
  // One write where it fits, so that the line is not torn by another
  // process's writes to the same stream; standard error is unbuffered.
  char line[512];
  size_t length = 0;
  for (const char* part : parts) {
    size_t part_length = strlen(part);
    if (length + part_length > sizeof line) {
      length = sizeof line + 1;
      break;
    }
    memcpy(line + length, part, part_length);
    length += part_length;
  }
  if (length <= sizeof line) {
    fwrite(line, 1, length, stderr);
    return;
  }
  for (const char* part : parts)
    fputs(part, stderr);
}
