#include "engine/reasons.h"

#include <stdint.h>
#include <string.h>

#include "engine/holder_line.h"
#include "platform/file_ops.h"
#include "platform/text_hash.h"

namespace {

const int REMEMBERED = sizeof run_voice::said / sizeof run_voice::said[0];

// A lock older than this has outlived most of the work that takes one: a
// holder that crashed may have left it.
const int64_t AGE_WORTH_SAYING = 60;

// "2026-12-23 04:10" into text, which has room for 17 bytes; the length,
// or 0 for a year of more than four digits.  Digit by digit, not
// strftime: in the static build that would bring printf's formatting code
// along, a third of the binary.
size_t put_local_time(const local_time& when, char* text) {
  if (when.year < 0 || when.year > 9999)
    return 0;
  const int fields[] = {when.year, when.month, when.day, when.hour,
                        when.minute};
  const int widths[] = {4, 2, 2, 2, 2};
  const char after[] = {'-', '-', ' ', ':', '\0'};
  size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    int value = fields[field];
    for (int digit = widths[field] - 1; digit >= 0; --digit) {
      text[at + digit] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += widths[field];
    text[at++] = after[field];
  }
  return at - 1;
}

// "HH:MM:SS (N s)" of the calendar second at, in local time, N its age
// by this machine's clock (0 for a time ahead of it); 0 where the local
// time cannot be told.  A zone's offset is whole minutes, so the seconds
// are the calendar's own.
size_t put_since(int64_t at, char* text) {
  local_time when;
  if (at < 0 || !local_time_of(at, &when))
    return 0;
  const int fields[] = {when.hour, when.minute, static_cast<int>(at % 60)};
  size_t length = 0;
  for (int field = 0; field < 3; ++field) {
    text[length++] = static_cast<char>('0' + fields[field] / 10);
    text[length++] = static_cast<char>('0' + fields[field] % 10);
    text[length++] = field < 2 ? ':' : ' ';
  }
  int64_t age = static_cast<int64_t>(clock_seconds()) - at;
  uint64_t seconds = age > 0 ? static_cast<uint64_t>(age) : 0;
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + seconds % 10);
    seconds /= 10;
  } while (seconds > 0);
  text[length++] = '(';
  while (count > 0)
    text[length++] = digits[--count];
  memcpy(text + length, " s)", 4);
  return length + 3;
}

}  // namespace

run_voice voice_for(const lock_request& request) {
  run_voice voice;
  voice.progress = !request.quiet;
  voice.details = request.verbose;
  voice.said_count = 0;
  return voice;
}

void say_line(const char* const* parts, int count) {
  // One write where it fits, so that the line is not torn by another
  // process's writes to the same stream; standard error is unbuffered.
  char line[512];
  size_t length = 0;
  for (int i = 0; i < count && length <= sizeof line; ++i) {
    size_t part_length = strlen(parts[i]);
    if (length + part_length > sizeof line) {
      length = sizeof line + 1;
      break;
    }
    memcpy(line + length, parts[i], part_length);
    length += part_length;
  }
  if (length <= sizeof line) {
    print_error(line, length);
    return;
  }
  for (int i = 0; i < count; ++i)
    print_error(parts[i], strlen(parts[i]));
}

void tell_reason(run_voice* voice, const char* head, const char* name,
                 const char* tail, const char* reason) {
  const char* parts[] = {
      head, name, tail, reason ? ": " : "", reason ? reason : "", "\n"};
  uint64_t hash = TEXT_HASH_START;
  for (const char* part : parts)
    hash = text_hash(hash, part, strlen(part));
  for (int i = 0; i < voice->said_count; ++i)
    if (voice->said[i] == hash)
      return;
  if (voice->said_count < REMEMBERED)
    voice->said[voice->said_count++] = hash;
  say_line(parts, sizeof parts / sizeof parts[0]);
}

void tell_detail(run_voice* voice, const char* head, const char* name,
                 const char* tail, const char* reason) {
  if (voice->details)
    tell_reason(voice, head, name, tail, reason);
}

void tell_age(run_voice* voice, const char* file, const char* typed,
              bool leased) {
  int64_t modified;
  if (!voice->details || !read_modified_seconds(file, &modified) ||
      static_cast<int64_t>(clock_seconds()) - modified < AGE_WORTH_SAYING)
    return;
  const char SINCE[] = " has been there since ";
  const char HINT[] = "; if its holder has died, -s <seconds> frees it";
  char tail[sizeof SINCE + 32 + sizeof HINT];
  memcpy(tail, SINCE, sizeof SINCE - 1);
  size_t length = sizeof SINCE - 1;
  local_time when;
  if (!local_time_of(modified, &when))
    return;
  size_t time_length = put_local_time(when, tail + length);
  if (time_length == 0)
    return;
  length += time_length;
  if (!leased) {
    memcpy(tail + length, HINT, sizeof HINT - 1);
    length += sizeof HINT - 1;
  }
  tail[length] = '\0';
  tell_reason(voice, "lks: ", typed, tail, nullptr);
}

void tell_holder(run_voice* voice, const char* file, const char* typed) {
  if (!voice->details)
    return;
  char text[HOLDER_LINE_ROOM * 4];
  file_identity identity;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  size_t length = 0;
  holder_line line;
  bool named = read_without_following(file, &identity, &known, &kind, text,
                                      sizeof text, &length) == PROBE_PRESENT &&
               known && kind == ENTRY_FILE &&
               find_holder_line(text, length, &line);
  int64_t since = 0;
  if (!named && !read_modified_seconds(file, &since))
    return;
  char when[64];
  if (put_since(named ? line.since : since, when) == 0)
    return;
  // The line's fields hold printable ASCII alone (find_holder_line), so a
  // hostile text can show nothing but its escapes.
  if (named) {
    char pid[24];
    size_t digits = 0;
    uint64_t id = line.id;
    char reversed[20];
    do {
      reversed[digits++] = static_cast<char>('0' + id % 10);
      id /= 10;
    } while (id > 0);
    for (size_t i = 0; i < digits; ++i)
      pid[i] = reversed[digits - 1 - i];
    pid[digits] = '\0';
    const char* parts[] = {
        "lks: ",   typed, " is held by pid ", pid,       " on ", line.host,
        " since ", when,  ", running ",       line.word, "\n"};
    say_line(parts, sizeof parts / sizeof parts[0]);
    return;
  }
  const char* parts[] = {"lks: ", typed, " is held since ", when,
                         "; its text names no holder\n"};
  say_line(parts, sizeof parts / sizeof parts[0]);
}
