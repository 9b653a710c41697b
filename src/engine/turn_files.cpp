#include "engine/turn_files.h"

#include <string.h>

#include "engine/lease.h"
#include "platform/text_hash.h"

namespace {

// The naming's text: as many bytes as the seat's number, the number first,
// so that its size says the seat to an older lks, which reads the size;
// blanks, and a line feed last where there is room.  Into text, ROOM_SEATS
// bytes.
void put_naming(char* text, int seat) {
  memset(text, ' ', ROOM_SEATS);
  size_t length = static_cast<size_t>(seat);
  int at = 0;
  if (seat >= 10)
    text[at++] = static_cast<char>('0' + seat / 10);
  text[at++] = static_cast<char>('0' + seat % 10);
  if (length > static_cast<size_t>(at))
    text[length - 1] = '\n';
}

}  // namespace

// Whether the file has shown the same identity for the stale time,
// counted on this machine's clock only and across unbroken sightings.
bool unchanged_long_enough(file_sighting* sight,
                           const file_identity& identity) {
  return unchanged_for(sight, identity,
                       identity.changed_nanoseconds == 0
                           ? COARSE_STAMP_WAIT_MILLISECONDS
                           : SEAT_STALE_MILLISECONDS);
}

// A look that follows no link, so that a link planted at a turn's name is
// judged itself: its own identity never changes, and it is taken for stale
// like a file left by a dead waiter, then deleted (the link, never what it
// leads to).  What no waiter makes (a directory, a FIFO) counts as no file,
// as it always has.
probe_answer peek_turn_file(const char* name, file_identity* identity,
                            bool* known, entry_kind* kind) {
  entry_kind found = ENTRY_FILE;
  probe_answer seen = look_without_following(name, identity, known, &found);
  // What stands there only when something does: an absent name's kind is
  // none of these.
  if (kind)
    *kind = seen == PROBE_PRESENT ? found : ENTRY_FILE;
  if (seen == PROBE_PRESENT && found != ENTRY_FILE && found != ENTRY_LINK) {
    *known = false;
    return PROBE_ABSENT;
  }
  return seen;
}

// A second look through a fresh open: the file still shows what was seen.
// What was read through this run's own handle holds no text
// (read_file_identity), and is compared by the attributes alone.
bool turn_file_still_shows(const char* name, const file_identity& seen) {
  file_identity now;
  bool known = false;
  if (peek_turn_file(name, &now, &known) != PROBE_PRESENT || !known)
    return false;
  if (seen.text_hash == 0)
    now.text_hash = 0;
  return same_identity(now, seen);
}

// Deletes name where a second look still shows it as judged.  A deletion
// that fails while the file still stands as judged is refused: another
// owner's file in a sticky directory (/tmp), or no right to the directory.
judged_deletion delete_judged(const char* name, const file_identity& judged) {
  if (!turn_file_still_shows(name, judged))
    return JUDGED_CHANGED;
  if (delete_file(name) == 0)
    return JUDGED_DELETED;
  return turn_file_still_shows(name, judged) ? JUDGED_REFUSED : JUDGED_CHANGED;
}

void write_naming(int handle, int seat) {
  char text[ROOM_SEATS];
  put_naming(text, seat);
  write_file(handle, text, static_cast<size_t>(seat));
}

// The seat that what a look found at the naming's name names, read from
// its text (the hash of what the look's open read), never from its size:
// a network client may serve an old size after a replacement, and with it
// a seat that is not named.  The text is a naming's for one seat; 0 for an
// empty file (its writer died between the create and the write) or a link
// (which no lks makes there), each judged as a naming left without its
// seat; -1 for anything else, which is no naming (a lock named NAME.next,
// a text that could not be read) and is neither followed nor judged.
int named_by(const file_identity& naming, entry_kind kind) {
  if (kind == ENTRY_LINK || naming.text_hash == TEXT_HASH_START ||
      (naming.size == 0 && naming.text_hash == 0))
    return 0;
  if (naming.text_hash == 0)
    return -1;
  // The size says the seat where it is fresh: that one first.
  int first = naming.size >= 1 && naming.size <= ROOM_SEATS
                  ? static_cast<int>(naming.size)
                  : 1;
  char text[ROOM_SEATS];
  for (int step = 0; step < ROOM_SEATS; ++step) {
    int seat = (first + step - 1) % ROOM_SEATS + 1;
    put_naming(text, seat);
    if (text_hash(TEXT_HASH_START, text, static_cast<size_t>(seat)) ==
        naming.text_hash)
      return seat;
  }
  return -1;
}

// Whether what a look found at a seat's name is a seat: a file that holds
// the seat's text, or none (an older lks's, or a waiter's that died before
// its write), or a link, which no lks makes there and which is judged as a
// seat left by the dead.  Anything else, a lock named NAME.q.1 or a text
// that could not be read, is no seat.
bool is_seat_file(const file_identity& seat, entry_kind kind) {
  if (kind == ENTRY_LINK || seat.size == 0)
    return true;
  return seat.size == static_cast<int64_t>(SEAT_TEXT_LENGTH) &&
         seat.text_hash ==
             text_hash(TEXT_HASH_START, SEAT_TEXT, SEAT_TEXT_LENGTH);
}

// A look at a seat's name: PROBE_PRESENT only for a seat (is_seat_file).
probe_answer peek_seat(const char* name, file_identity* identity, bool* known) {
  entry_kind kind = ENTRY_FILE;
  probe_answer seen = peek_turn_file(name, identity, known, &kind);
  if (seen == PROBE_PRESENT && *known && !is_seat_file(*identity, kind)) {
    *known = false;
    return PROBE_ABSENT;
  }
  return seen;
}
