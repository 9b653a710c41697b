#include "engine/turn_naming.h"

#include "engine/turn_files.h"
#include "engine/turn_names.h"
#include "platform/file_ops.h"

// Names the first seat taken after the one served, in seat order round
// the room (a waiter that mends a naming may so name itself), deleting the
// links it passes, by creating
// the naming exclusively: where one exists already, nobody else is named.
// A look that cannot tell passes the seat by.  A waiter that took the lock
// in the meantime, without a naming, gives up its seat before it looks
// for one; so a seat gone after the naming was made means a naming that
// nobody would take, and this naming is taken back.  A seat that this run
// deleted a moment ago (own_gone: its own, given up as it took the lock
// or left) is passed by: through a client's cache a look may still show it
// (GlusterFS shows a deletion for up to a second), and a naming of it
// would name nobody, left behind where no waiter is left to judge it.
void name_after(turn_state* turn, int served, bool own_gone) {
  int last = own_gone ? ROOM_SEATS - 1 : ROOM_SEATS;
  for (int step = 1; step <= last; ++step) {
    int seat = (served + step - 1) % ROOM_SEATS + 1;
    const char* name = seat_name(*turn, seat);
    file_identity sitting;
    bool seen = false;
    entry_kind kind = ENTRY_FILE;
    probe_answer at = peek_turn_file(name, &sitting, &seen, &kind);
    // No waiter makes a link: one at a seat is no waiter, and is deleted
    // here, in the same search (the link, never what it leads to), so
    // that links planted at every seat cost one search, not a stale time
    // each, and do not fill the room.  Only where a look is the truth: on
    // a share a cached look may show a link that a waiter's seat has
    // replaced, and one look never decides a deletion there; the link is
    // passed by.
    if (at == PROBE_PRESENT && kind == ENTRY_LINK) {
      if (!shows_deletions_late(name))
        delete_file(name);
      continue;
    }
    if (at != PROBE_PRESENT || (seen && !is_seat_file(sitting, kind)))
      continue;
    int handle = create_file_exclusive(turn->next_name);
    if (handle < 0)
      return;
    write_naming(handle, seat);
    file_identity made;
    bool known = read_file_identity(handle, &made);
    close_file(handle);
    if (probe_file(name) != PROBE_ABSENT)
      return;
    if (!known || !turn_file_still_shows(turn->next_name, made) ||
        delete_file(turn->next_name) != 0)
      return;
  }
}
