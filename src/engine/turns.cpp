#include "engine/turns.h"

#include <stdlib.h>
#include <string.h>

#include "engine/lease.h"
#include "engine/reasons.h"
#include "platform/file_ops.h"
#include "platform/file_watch.h"
#include "platform/text_hash.h"

namespace {

const char SEAT_INFIX[] = ".q.";
const char NEXT_SUFFIX[] = ".next";
// The longer suffix and its end: ".q." and two digits fit.
const size_t SUFFIX_ROOM = sizeof NEXT_SUFFIX;
// Every this many renewals a waiter makes sure its seat is still its own.
const int SEAT_CHECK_RENEWALS = 8;
// After this many looks in a row at which the named seat showed no
// renewal (a live waiter renews at each of its own, at least every poll
// interval), the other seats are swept for the dead too.
const int SWEEP_AFTER_LOOKS = 2;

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
probe_answer look_at(const char* name, file_identity* identity, bool* known,
                     entry_kind* kind = nullptr) {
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
bool still_shows(const char* name, const file_identity& seen) {
  file_identity now;
  bool known = false;
  if (look_at(name, &now, &known) != PROBE_PRESENT || !known)
    return false;
  if (seen.text_hash == 0)
    now.text_hash = 0;
  return same_identity(now, seen);
}

// How a judged file's deletion went.
enum judged_deletion { JUDGED_DELETED, JUDGED_CHANGED, JUDGED_REFUSED };

// Deletes name where a second look still shows it as judged.  A deletion
// that fails while the file still stands as judged is refused: another
// owner's file in a sticky directory (/tmp), or no right to the directory.
judged_deletion delete_judged(const char* name, const file_identity& judged) {
  if (!still_shows(name, judged))
    return JUDGED_CHANGED;
  if (delete_file(name) == 0)
    return JUDGED_DELETED;
  return still_shows(name, judged) ? JUDGED_REFUSED : JUDGED_CHANGED;
}

const char TURNS_OFF[] =
    "the turns are off, and this run takes the lock as without -f";

// What stands at name keeps anyone from being named for good, and lks
// cannot or may not remove it: a waiter would only ever get in at the pace
// of the polls, or never.  Said once, whatever -v; the run leaves the room
// and takes the lock as without -f, still excluding every other holder.
void turns_off(turn_state* turn, const char* name, const char* why) {
  tell_reason(turn->voice, "lks: ", name, why, TURNS_OFF);
  leave_room(turn);
  turn->room = false;
}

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
bool is_seat(const file_identity& seat, entry_kind kind) {
  if (kind == ENTRY_LINK || seat.size == 0)
    return true;
  return seat.size == static_cast<int64_t>(SEAT_TEXT_LENGTH) &&
         seat.text_hash ==
             text_hash(TEXT_HASH_START, SEAT_TEXT, SEAT_TEXT_LENGTH);
}

// A look at a seat's name: PROBE_PRESENT only for a seat (is_seat).
probe_answer look_at_seat(const char* name, file_identity* identity,
                          bool* known) {
  entry_kind kind = ENTRY_FILE;
  probe_answer seen = look_at(name, identity, known, &kind);
  if (seen == PROBE_PRESENT && *known && !is_seat(*identity, kind)) {
    *known = false;
    return PROBE_ABSENT;
  }
  return seen;
}

// Names the first seat taken after the one served, in seat order round
// the room (a waiter that mends a naming may so name itself), deleting the
// links it passes, by creating
// the naming exclusively: where one exists already, nobody else is named.
// A look that cannot tell passes the seat by.  A waiter that took the lock
// in the meantime, without a naming, gives up its seat before it looks
// for one; so a seat gone after the naming was made means a naming that
// nobody would take, and this naming is taken back.
void name_after(turn_state* turn, int served) {
  for (int step = 1; step <= ROOM_SEATS; ++step) {
    int seat = (served + step - 1) % ROOM_SEATS + 1;
    const char* name = seat_name(*turn, seat);
    file_identity sitting;
    bool seen = false;
    entry_kind kind = ENTRY_FILE;
    probe_answer at = look_at(name, &sitting, &seen, &kind);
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
    if (at != PROBE_PRESENT || (seen && !is_seat(sitting, kind)))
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
    if (!known || !still_shows(turn->next_name, made) ||
        delete_file(turn->next_name) != 0)
      return;
  }
}

// The other dead seats seen by the sweep (sweep_seats), each deleted
// where a second look still shows it as judged: so that a room of waiters
// killed together is cleared at once, not one stale time each.
void delete_swept(turn_state* turn, int named) {
  if (!turn->sweep)
    return;
  for (int seat = 1; seat <= ROOM_SEATS; ++seat) {
    seat_watch* watch = &turn->sweep[seat - 1];
    if (seat == named || !watch->dead)
      continue;
    if (still_shows(seat_name(*turn, seat), watch->sight.identity))
      delete_file(seat_name(*turn, seat));
    // The others keep their count: one of them is named next.
    watch->dead = false;
    watch->sight.seen = false;
  }
}

// A guard left behind whose deletion failed and which still stands: no
// mend can ever be guarded while it does.  The guard has said why it
// stays; the turns are off for the run.
bool guard_refused(turn_state* turn) {
  if (!turn->guard.deletion_failed)
    return false;
  turn->guard.deletion_failed = false;
  file_identity found;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  if (look_without_following(turn->guard_name, &found, &known, &kind) !=
      PROBE_PRESENT)
    return false;
  turns_off(turn, turn->guard_name, " cannot be deleted");
  return true;
}

// The named waiter is gone: its seat has stayed unchanged for the stale
// time (seat_seen), or the naming has while its seat was not to be seen.
// Under the guard, and only where a second look shows each file as it was
// judged, the seat and the naming are deleted, with every other seat that
// the sweep found dead, and the seat after it named.  What a look cannot
// tell stays.
void mend_naming(turn_state* turn, int named, const file_identity& naming,
                 bool seat_seen) {
  // A guard in the way is judged by the guard's one rule.  What lks never
  // deletes there (a directory, another kind's file) would leave the dead
  // waiter named for good, and every run after it waiting out its stale
  // time: where a look is the truth the mend goes on without the guard,
  // said once, since the second looks still keep it from deleting what
  // changed, and two judges that meet at most delete a fresh naming that
  // the later one makes again.  On a share, where one look decides no
  // deletion, the turns are off for the run instead, and this run takes
  // the lock as without -f: the exclusive creation still lets one holder
  // in at once.
  bool guarded = false;
  if (!turn->mend_unguarded) {
    if (!turn->share_known) {
      turn->on_share = shows_deletions_late(turn->next_name);
      turn->share_known = true;
    }
    turn->guard.consequence =
        turn->on_share ? "the turns cannot be mended, and this run takes the "
                         "lock as without -f"
                       : "the turns are mended without it";
    guard_outcome guard = take_guard(&turn->guard);
    guarded = guard == GUARD_TAKEN;
    if (guard == GUARD_FOREIGN && turn->on_share) {
      leave_room(turn);
      turn->room = false;
      return;
    }
    if (guard == GUARD_FOREIGN)
      turn->mend_unguarded = true;
    else if (guard == GUARD_BUSY && guard_refused(turn))
      return;
    else if (!guarded)
      return;
  }
  judged_deletion seat_gone = JUDGED_DELETED;
  if (seat_seen)
    seat_gone =
        delete_judged(seat_name(*turn, named), turn->named_seat.identity);
  judged_deletion naming_gone = seat_gone == JUDGED_DELETED
                                    ? delete_judged(turn->next_name, naming)
                                    : JUDGED_CHANGED;
  if (naming_gone == JUDGED_DELETED) {
    delete_swept(turn, named);
    name_after(turn, named);
  }
  if (guarded)
    drop_guard(&turn->guard, false);
  turn->named_seat.seen = false;
  turn->unchanged_looks = 0;
  // Left standing, the dead waiter's seat or its naming would hold the
  // queue for good.
  if (seat_gone == JUDGED_REFUSED)
    turns_off(turn, seat_name(*turn, named), " cannot be deleted");
  else if (naming_gone == JUDGED_REFUSED)
    turns_off(turn, turn->next_name, " cannot be deleted");
}

// Once the named waiter has missed its renewals for a while, every other
// seat is looked at too, at each look, and a seat unchanged for the stale
// time is marked dead: the waiters of a room are often killed together
// (a job's group, a machine), and judging them only as the naming reaches
// each would hold the queue one stale time per dead seat.  Only then: in
// a room of live waiters nobody looks at seats that are not named.
void sweep_seats(turn_state* turn, int named) {
  if (!turn->sweep) {
    turn->sweep =
        static_cast<seat_watch*>(calloc(ROOM_SEATS, sizeof(seat_watch)));
    if (!turn->sweep)
      return;  // no memory: the dead are judged one at a time
  }
  for (int seat = 1; seat <= ROOM_SEATS; ++seat) {
    seat_watch* watch = &turn->sweep[seat - 1];
    if (seat == named || seat == turn->seat) {
      watch->sight.seen = watch->dead = false;
      continue;
    }
    file_identity found;
    bool known = false;
    if (look_at_seat(seat_name(*turn, seat), &found, &known) == PROBE_PRESENT &&
        known) {
      watch->dead = unchanged_long_enough(&watch->sight, found);
    } else {
      watch->sight.seen = watch->dead = false;
    }
  }
}

// What stands at the named seat is no waiter, and a look here is the
// truth (a local disk): a link, a directory or a FIFO, which no waiter
// makes.  On a share a cached look may show what a waiter's seat has
// replaced, so there the stale time decides, as for a dead waiter.
bool plainly_no_waiter(const char* seat, probe_answer seen, entry_kind kind) {
  bool foreign = (seen == PROBE_PRESENT && kind == ENTRY_LINK) ||
                 kind == ENTRY_DIRECTORY || kind == ENTRY_OTHER;
  return foreign && !shows_deletions_late(seat);
}

// Counts the looks in a row at which the judged file showed the same
// identity; the sweep starts after SWEEP_AFTER_LOOKS of them.
void count_unchanged(turn_state* turn, const file_identity& identity) {
  if (turn->named_seat.seen &&
      same_identity(turn->named_seat.identity, identity))
    ++turn->unchanged_looks;
  else
    turn->unchanged_looks = 0;
}

// Judges the waiter that the naming names, seat named, or the naming
// itself where it names no seat (a link).
void judge_named(turn_state* turn, const file_identity& naming, int named) {
  if (named != turn->judged) {
    turn->judged = named;
    turn->named_seat.seen = false;
    turn->unchanged_looks = 0;
    // The sweep has watched this seat already: its count goes on.
    if (turn->sweep && named > 0 && turn->sweep[named - 1].sight.seen) {
      turn->named_seat = turn->sweep[named - 1].sight;
      turn->unchanged_looks = SWEEP_AFTER_LOOKS;
    }
  }
  file_identity seat;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  probe_answer seen = PROBE_ABSENT;
  if (named > 0) {
    const char* name = seat_name(*turn, named);
    seen = look_at(name, &seat, &known, &kind);
    if (plainly_no_waiter(name, seen, kind)) {
      turn->named_seat.identity = seat;
      mend_naming(turn, named, naming, seen == PROBE_PRESENT && known);
      return;
    }
    if (seen == PROBE_PRESENT && known && !is_seat(seat, kind)) {
      seen = PROBE_ABSENT;
      known = false;
    }
  }
  // No seat to judge: the naming itself is, since a look may miss a seat
  // that a fresh one would find, and a waiter that took the lock and gave
  // up its seat deletes the naming a moment later.
  if (seen == PROBE_ABSENT) {
    count_unchanged(turn, naming);
    bool stale = unchanged_long_enough(&turn->named_seat, naming);
    if (turn->unchanged_looks >= SWEEP_AFTER_LOOKS)
      sweep_seats(turn, named);
    if (stale)
      mend_naming(turn, named, naming, false);
    return;
  }
  if (seen != PROBE_PRESENT || !known) {
    turn->named_seat.seen = false;
    turn->unchanged_looks = 0;
    return;
  }
  count_unchanged(turn, seat);
  bool stale = unchanged_long_enough(&turn->named_seat, seat);
  if (turn->unchanged_looks >= SWEEP_AFTER_LOOKS)
    sweep_seats(turn, named);
  if (stale)
    mend_naming(turn, named, naming, true);
}

// Whether the seat's name still holds this run's file, the one it renews.
bool still_own_seat(turn_state* turn) {
  file_identity own;
  return read_file_identity(turn->seat_handle, &own) &&
         still_shows(seat_name(*turn, turn->seat), own);
}

// Deletes this run's seat, and then the naming where it names this seat;
// true when it did.  The seat first: a releaser that named it a moment
// ago finds it gone and takes its naming back, and a judge that finds a
// naming without its seat only starts counting.  Only while the seat's
// name still holds this run's file: a waiter stopped past the stale time
// was judged dead, and the seat and the naming of that number may now be
// a newcomer's.
bool give_up_seat(turn_state* turn) {
  int seat = turn->seat;
  bool own = still_own_seat(turn);
  close_file(turn->seat_handle);
  turn->seat = 0;
  if (!own)
    return false;
  delete_file(seat_name(*turn, seat));
  file_identity naming;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  if (look_at(turn->next_name, &naming, &known, &kind) != PROBE_PRESENT ||
      !known || named_by(naming, kind) != seat)
    return false;
  delete_file(turn->next_name);
  return true;
}

// Starts the watch this run's next pause wakes by, or moves it to what it
// must take in now.  In the room only the named waiter wakes when the lock
// goes: it alone may take it then, so waking early gives it no edge over
// a waiter that sees the share from another machine and only polls.  The
// others wake only when the naming changes, which may name them.  A lock
// freed with nobody named (a release without -f, a broken lease) then
// goes to whoever looks first at the pace of the polls, wherever it looks
// from.
void watch_for_turn(turn_state* turn) {
  bool wants_watch =
      turn->room ? turn->seat > 0 || turn->room_full : turn->watched_count > 0;
  bool watch_lock = !turn->room || turn->named;
  if (turn->watch_started && watch_lock != turn->watching_lock) {
    end_file_watch(turn->watch);
    turn->watch_started = false;
  }
  if (wants_watch && !turn->watch_started) {
    int count = watch_lock ? turn->watched_count : 1;
    // A seated waiter that is not named cares only for a new naming,
    // written whole: not for the creations and deletions of the lock and
    // the seats at every turn, which would wake every waiter many times.
    turn->watch = start_file_watch(
        turn->watched + (turn->watched_count - count), count,
        turn->room && !watch_lock ? WATCH_WRITTEN : WATCH_ANY_CHANGE);
    turn->watch_started = true;
    turn->watching_lock = watch_lock;
  }
}

// Where a newcomer tries to sit first: at the queue's end, the seat after
// the last one taken round the room, so that the naming, which passes the
// seats in that order from the one served, reaches every waiter seated
// before it; a waiter served and seated again so goes behind them all,
// not ahead of them at the lowest free seat.  The end is found without
// the naming (which a waiter that took the lock deletes a moment before
// it names the next): the free seats lie between the last waiter and the
// one served, so the queue's end is the seat before the longest run of
// free seats.  Each seat is looked at: a look that shows a seat gone a
// moment ago, or one taken a moment ago not yet, as a network client
// may, moves that end by a seat or two, where a walk that stopped at the
// first seat it found would be misled by the one stale seat.
int first_seat_to_try(turn_state* turn) {
  bool taken[ROOM_SEATS];
  bool any = false;
  for (int seat = 1; seat <= ROOM_SEATS; ++seat) {
    // The named seat is the queue's head, whether or not its file shows.
    taken[seat - 1] = seat == turn->head ||
                      probe_file(seat_name(*turn, seat)) != PROBE_ABSENT;
    any |= taken[seat - 1];
  }
  if (!any)
    return 1;
  int best = 1;
  int best_length = 0;
  for (int start = 0; start < ROOM_SEATS; ++start) {
    if (taken[start] || !taken[(start + ROOM_SEATS - 1) % ROOM_SEATS])
      continue;
    int length = 0;
    while (length < ROOM_SEATS && !taken[(start + length) % ROOM_SEATS])
      ++length;
    if (length > best_length) {
      best = start + 1;
      best_length = length;
    }
  }
  return best;
}

}  // namespace

void start_turns(const lock_request& request, const name_set& names,
                 run_voice* voice, turn_state* turn) {
  // Every run passes here: without -f only the flags that every call
  // below tests first are set, not the whole record.
  turn->active = turn->room = turn->namer = false;
  if (!request.turns)
    return;
  *turn = turn_state{};
  turn->voice = voice;
  turn->watch = NO_FILE_WATCH;
  // A pattern names no one file to take turns on, nor one to watch.
  for (const char* p = request.file_name; *p; ++p)
    if (*p == '*' || *p == '?')
      return;
  if (!make_turn_names(names, turn)) {
    free_turn_names(turn);
    *turn = turn_state{};
    turn->watch = NO_FILE_WATCH;
    return;
  }
  turn->active = true;
  turn->room = takes_lock(request);
  turn->namer = request.take_action && !request.want_absent;
  if (!turn->room && !turn->namer)
    turn->watched_count = names.count;  // the names waited on, no naming
}

void end_turns(turn_state* turn) {
  // Without -f nothing was set up: every run passes here.
  if (!turn->active)
    return;
  if (turn->watch_started)
    end_file_watch(turn->watch);
  if (turn->seat > 0)
    close_file(turn->seat_handle);
  free(turn->sweep);
  free_turn_names(turn);
  *turn = turn_state{};
  turn->watch = NO_FILE_WATCH;
}

bool may_take_turn(turn_state* turn) {
  if (!turn->room)
    return true;
  file_identity naming;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  probe_answer seen = look_at(turn->next_name, &naming, &known, &kind);
  // A directory or a FIFO, which lks never deletes, stands where the
  // naming is made: nobody can be named, and a waiter would only ever get
  // in at the pace of the polls.  The run says so once, whatever -v, and
  // takes the lock as without -f.
  if (kind == ENTRY_DIRECTORY || kind == ENTRY_OTHER) {
    turns_off(turn, turn->next_name,
              kind == ENTRY_DIRECTORY ? " is a directory" : " is not a file");
    return true;
  }
  int named = seen == PROBE_PRESENT && known ? named_by(naming, kind) : 0;
  // Another kind's file at the naming's name names nobody.
  if (named < 0)
    seen = PROBE_ABSENT;
  turn->head = seen == PROBE_PRESENT && known && named > 0 ? named : 0;
  if (seen == PROBE_UNKNOWN || (seen == PROBE_PRESENT && !known))
    turn->head = -1;
  turn->named =
      seen == PROBE_PRESENT && known && turn->seat > 0 && named == turn->seat;
  // The number alone may be a newcomer's: a waiter stopped past the stale
  // time lost its seat, and sits down anew.
  if (turn->named && !still_own_seat(turn)) {
    close_file(turn->seat_handle);
    turn->seat = 0;
    turn->named = false;
  }
  if (seen == PROBE_ABSENT) {
    turn->named_seat.seen = false;
    return true;
  }
  turn->contended = true;
  if (seen != PROBE_PRESENT || !known)
    return false;
  // Armed before the look at the lock that follows, never after it: a
  // holder names this run and deletes the lock a moment later, and a
  // deletion between that look and a watch started later would be missed
  // until the poll's end.
  if (turn->named) {
    watch_for_turn(turn);
    return true;
  }
  judge_named(turn, naming, named);
  // Turned off by what the judging found: the free lock is taken at this
  // look, as without -f.
  return !turn->room;
}

bool may_join_held(turn_state* turn) {
  if (!turn->room || turn->named)
    return true;
  name_after(turn, turn->served);
  return may_take_turn(turn);
}

void turn_taken(turn_state* turn) {
  if (!turn->room)
    return;
  // Nothing to wake for while the lock is held: the watch would only queue
  // events in the kernel for as long as a command runs.
  if (turn->watch_started)
    end_file_watch(turn->watch);
  turn->watch_started = false;
  turn->watch = NO_FILE_WATCH;
  turn->served = turn->seat;
  if (turn->seat > 0)
    give_up_seat(turn);
  if (turn->contended)
    name_after(turn, turn->served);
}

void name_next_at_release(turn_state* turn) {
  if (!turn->room && !turn->namer)
    return;
  if (probe_file(turn->next_name) == PROBE_ABSENT)
    name_after(turn, turn->served);
}

void wait_in_room(turn_state* turn) {
  if (!turn->room)
    return;
  if (turn->seat > 0) {
    renew_file_times(turn->seat_handle);
    if (++turn->renewals % SEAT_CHECK_RENEWALS != 0 || still_own_seat(turn))
      return;
    // A waiter stopped past the stale time had its seat judged dead and
    // deleted, and perhaps taken by another: it sits down anew.
    close_file(turn->seat_handle);
    turn->seat = 0;
  }
  turn->contended = true;
  // Where the queue ends depends on who is named: a run that could not
  // tell sits down at a later look, rather than ahead of waiters that sit
  // behind a naming it could not see.
  if (turn->head < 0)
    return;
  // The first time, every seat from the one after the queue's end, round
  // the room, passing the named seat by; once the room was found full, one
  // seat a look, round the room: a waiter left outside would otherwise try
  // every seat at every look, and a crowd of them would cost many times
  // what as many plain waiters cost.
  int first = turn->next_try % ROOM_SEATS + 1;
  int tries = 1;
  if (turn->room_full) {
    ++turn->next_try;
    // The seat freed last is the one before the named one: its waiter
    // took the lock and gave it up a moment ago, and a seat taken there
    // is at the queue's end.  Woken by the naming written at that turn,
    // a run outside takes it before its holder, still at its command,
    // comes back for a seat: in within one round of the room.
    if (turn->head > 0)
      first = (turn->head + ROOM_SEATS - 2) % ROOM_SEATS + 1;
  } else {
    first = first_seat_to_try(turn);
    tries = ROOM_SEATS;
  }
  for (int step = 0; step < tries; ++step) {
    int seat = (first + step - 1) % ROOM_SEATS + 1;
    // An absent named seat is a dead waiter's, about to be judged: taking
    // its number would name this run out of turn.
    if (seat == turn->head && !turn->room_full)
      continue;
    int handle = create_file_exclusive(seat_name(*turn, seat));
    if (handle >= 0) {
      write_file(handle, SEAT_TEXT, SEAT_TEXT_LENGTH);
      turn->seat = seat;
      turn->seat_handle = handle;
      return;
    }
  }
  turn->room_full = true;
}

void pause_for_turn(turn_state* turn, int milliseconds) {
  watch_for_turn(turn);
  int ending = pause_or_wake(turn->watch, milliseconds);
  if (ending == 0)
    return;
  leave_room(turn);
  end_by_signal(ending);
}

void leave_room(turn_state* turn) {
  if (!turn->room || turn->seat == 0)
    return;
  int seat = turn->seat;
  if (give_up_seat(turn))
    name_after(turn, seat);
}
