#include "engine/turn_names.h"

#include <stdlib.h>
#include <string.h>

#include "engine/lease.h"

namespace {

const char SEAT_INFIX[] = ".q.";
const char NEXT_SUFFIX[] = ".next";
// The longer suffix and its end: ".q." and two digits fit.
const size_t SUFFIX_ROOM = sizeof NEXT_SUFFIX;

// A name beside the lock, by the one rule for them: a long lock name's
// seats and naming are cut and carry its hash, so that they can be made.
char* put_text(char* out, const char* head, const char* tail) {
  return put_name_beside(out, head, strlen(head), tail);
}

char* put_seat_name(char* out, const char* name, int seat) {
  char suffix[8];
  memcpy(suffix, SEAT_INFIX, sizeof SEAT_INFIX - 1);
  char* digit = suffix + sizeof SEAT_INFIX - 1;
  if (seat >= 10)
    *digit++ = static_cast<char>('0' + seat / 10);
  *digit++ = static_cast<char>('0' + seat % 10);
  *digit = '\0';
  return put_text(out, name, suffix);
}

}  // namespace

bool make_turn_names(const name_set& names, turn_state* turn) {
  const char* name = names.own_file;
  size_t room = (ROOM_SEATS + 1) * (strlen(name) + SUFFIX_ROOM);
  turn->storage = static_cast<char*>(malloc(room));
  turn->seats =
      static_cast<const char**>(malloc(ROOM_SEATS * sizeof(const char*)));
  turn->watched = static_cast<const char**>(
      malloc((static_cast<size_t>(names.count) + 1) * sizeof(const char*)));
  if (!turn->storage || !turn->seats || !turn->watched)
    return false;
  char* out = turn->storage;
  for (int seat = 1; seat <= ROOM_SEATS; ++seat) {
    turn->seats[seat - 1] = out;
    out = put_seat_name(out, name, seat);
  }
  turn->next_name = out;
  put_text(out, name, NEXT_SUFFIX);
  // The lease's rule for a guard's name: NAME.next.break, or a shortened
  // form where that would be too long a name to create.
  turn->guard_name = guard_name_of(turn->next_name);
  if (!turn->guard_name)
    return false;
  start_guard(turn->voice, turn->guard_name,
              "the turns cannot be mended, and this run takes the lock as "
              "without -f",
              &turn->guard);
  for (int i = 0; i < names.count; ++i)
    turn->watched[i] = names.files[i];
  turn->watched[names.count] = turn->next_name;
  turn->watched_count = names.count + 1;
  return true;
}

void free_turn_names(turn_state* turn) {
  free(turn->storage);
  free(turn->seats);
  free(turn->watched);
  free(turn->guard_name);
}

const char* seat_name(const turn_state& turn, int seat) {
  return turn.seats[seat - 1];
}
