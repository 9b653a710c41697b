// The invariants, checked as each event happens: who is inside (the
// command running, or a script between its lock and its unlock), which
// files go, and what is left at the end.  It knows what the docs promise
// and what a script can see, nothing of how the engine keeps it.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iterator>

#include "engine/guard.h"
#include "engine/shared_hold.h"
#include "sim.h"

namespace {

struct claim {
  int party;
  int64_t since_us;
};

// The locks and slots that their makers hold, by serial.
std::map<uint64_t, claim> claims;

// The last deletion of each name: by whom, and when.
std::map<std::string, claim> deletions;

// Under -f, for each party seated in the room: how often each other party
// got in since it sat down.
std::map<int, std::map<int, int>> overtaken;

// When each seated party's seat was made, and the last naming.
std::map<int, int64_t> seated_since;
int64_t last_naming_us = -1;

bool is_seat(const std::string& key) {
  std::string lock = stored_name(world.stores[0], world.lock_name.c_str());
  return key.compare(0, lock.size() + 3, lock + ".q.") == 0;
}

bool is_naming(const std::string& key) {
  return key == stored_name(world.stores[0], world.lock_name.c_str()) + ".next";
}

// Through two mounts whose clients keep a "no such file" (NFS, SMB), a
// seat or a naming made through one may stay unseen through the other for
// up to 5 s: "a naming made less than 5 s after a seat may pass that seat
// by, and while a naming less than 5 s old stands, a run through another
// mount may take a free lock out of turn" (doc/usage.md, "A turn").
const int64_t UNSEEN_US = 5000000;

bool unseen_for_a_while(int seated) {
  int keeping = 0;
  for (const sim_mount& mount : world.mounts)
    keeping += mount.kind == VIEW_NFS;
  if (keeping < 2 || last_naming_us < 0)
    return false;
  int64_t seat_age = last_naming_us - seated_since[seated];
  return world.now_us - last_naming_us < UNSEEN_US ||
         (seat_age >= 0 && seat_age < UNSEEN_US);
}

// Once a run waits in the room, every other waiter and every later run
// goes first at most once before it (doc/usage.md, "A turn").  Judged
// only once the faults have stopped, for plain locks: a broken lease, a
// kill or a stop free a lock with nobody named, and it goes to whoever
// looks first.
void check_overtaking(const sim_party& entrant) {
  if (!world.turns || world.slots > 0 || world.shared > 0)
    return;
  for (auto& seated : overtaken) {
    if (seated.first == entrant.id || unseen_for_a_while(seated.first))
      continue;
    int times = ++seated.second[entrant.id];
    if (times < 2)
      continue;
    fail_invariant("overtaking: P" + std::to_string(entrant.id) +
                   " got in twice while P" + std::to_string(seated.first) +
                   " waited in the room");
    return;
  }
}

enum role { ROLE_WRITER, ROLE_SLOT, ROLE_READER };

role role_of(const sim_party& party) {
  if (party.plan.request.shared > 0)
    return ROLE_READER;
  if (party.plan.request.slots > 0)
    return ROLE_SLOT;
  return ROLE_WRITER;
}

const char* role_name(role r) {
  return r == ROLE_READER ? "reader"
         : r == ROLE_SLOT ? "slot holder"
                          : "writer";
}

int64_t lease_us() {
  return static_cast<int64_t>(world.lease_seconds) * 1000000;
}

std::string lock_key() {
  return stored_name(world.stores[0], world.lock_name.c_str());
}

bool all_digits(const std::string& text) {
  if (text.empty())
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// What kind of file beside the lock a name is.
enum file_kind { KIND_LOCK, KIND_SLOT, KIND_GUARD, KIND_TURNS, KIND_OTHER };

file_kind kind_of(const std::string& key) {
  std::string lock = lock_key();
  if (key == lock)
    return KIND_LOCK;
  if (key.compare(0, lock.size() + 1, lock + ".") != 0)
    return KIND_OTHER;
  std::string rest = key.substr(lock.size() + 1);
  if (all_digits(rest) ||
      (rest.compare(0, 2, "r.") == 0 && all_digits(rest.substr(2))))
    return KIND_SLOT;
  if (rest == "break")
    return KIND_GUARD;
  if (rest == "next" || rest == "next.break" ||
      (rest.compare(0, 2, "q.") == 0 && all_digits(rest.substr(2))))
    return KIND_TURNS;
  return KIND_OTHER;
}

// A hold that may be broken: under a lease, its holder did not renew for
// longer than S (stopped, or its mount away), or it renews nothing (the
// script form) and is older than S (doc/lease.md).
// A holder renews a quarter lease (at most a second) after its command
// starts, not at its start (engine/command_form.cpp): a stop before the
// command longer than the lease less that interval can let the lease
// lapse.  Counted here as a stop past the lease; the report lists it.
int64_t unrenewed_margin_us() {
  return world.lease_seconds >= 4 ? 1000000 : world.lease_seconds * 250000;
}

// A party's stops, and the times its mount was away, in which it renewed
// nothing either (its renewals went through that mount), as the pauses
// they make: stops that follow each other at once (a stop drawn again at
// the call it resumes at), or overlap, are one pause to a waiter.
std::vector<sim_stop> pauses_of(const sim_party& party) {
  std::vector<sim_stop> all = party.stops;
  const sim_mount& mount = world.mounts[world.machines[party.machine].mount];
  all.insert(all.end(), mount.away.begin(), mount.away.end());
  std::sort(all.begin(), all.end(), [](const sim_stop& a, const sim_stop& b) {
    return a.from_us < b.from_us;
  });
  std::vector<sim_stop> pauses;
  for (const sim_stop& stop : all) {
    if (!pauses.empty() && stop.from_us <= pauses.back().to_us)
      pauses.back().to_us = std::max(pauses.back().to_us, stop.to_us);
    else
      pauses.push_back(stop);
  }
  return pauses;
}

// The time a party spent stopped from since until its command's first
// renewal (or until now): a holder renews nothing before its command,
// and first a renewal interval after its start (engine/command_form.cpp),
// so to a waiter, who counts S from the last change it saw (doc/lease.md,
// "A waiter judges by what it sees"), the stops there add up to one
// pause.
int64_t stopped_before_command(const sim_party& party, int64_t since) {
  bool renewed = party.command_started && party.started_us >= since &&
                 party.renewed_us >= party.started_us;
  int64_t until = renewed ? party.renewed_us : world.now_us;
  int64_t total = 0;
  for (const sim_stop& stop : pauses_of(party)) {
    int64_t from = std::max(stop.from_us, since);
    int64_t to = std::min(stop.to_us, until);
    total += to > from ? to - from : 0;
  }
  return total;
}

bool may_be_broken(const sim_party& party, int64_t since) {
  if (world.lease_seconds <= 0)
    return false;
  int64_t bound = lease_us() - unrenewed_margin_us();
  if (stopped_longer_than(party, bound, since) ||
      stopped_before_command(party, since) > bound)
    return true;
  return party.plan.script_form && world.now_us - since > lease_us();
}

// The windows of one call that no look can close: a stop longer than S
// right at the call (the start of the command after the last look, the
// unlink of a release after its look, and the closes between them:
// doc/lease.md, "What remains").  A holder renews every S/4, at least
// once a second (doc/lease.md, "The holder keeps its lease fresh"), so
// its lock may stand unrenewed for that long before the stop begins: a
// stop longer than S less that interval can let the lease lapse.
bool stopped_at(const sim_party& party, const std::string& call) {
  if (world.lease_seconds <= 0 || party.stops.empty())
    return false;
  const sim_stop& stop = party.stops.back();
  return stop.at_call.compare(0, call.size(), call) == 0 &&
         stop.to_us <= world.now_us && stop.to_us >= world.now_us - 5000 &&
         stop.to_us - stop.from_us > lease_us() - unrenewed_margin_us();
}

// The shared holds' windows that no lease takes part in (doc/lease.md,
// "Shared holds"): a join or a leave stopped past the guard's stale bound
// at the one call after its last look, while another run judged its guard
// left over and took it, may delete what that run made meanwhile.
bool stopped_past_guard_at(const sim_party& party, const std::string& call) {
  if (world.shared <= 0 || party.stops.empty())
    return false;
  const sim_stop& stop = party.stops.back();
  return stop.at_call.compare(0, call.size(), call) == 0 &&
         stop.to_us <= world.now_us && stop.to_us >= world.now_us - 5000 &&
         stop.to_us - stop.from_us >
             static_cast<int64_t>(GUARD_STALE_MILLISECONDS) * 1000;
}

// The release's window after a command: once the command has ended,
// nothing renews the lock (doc/lease.md, "The release, between its look
// and its deletion": "its command has ended, so nothing renews its
// lock"), so the stops from the command's end to the deletion add up to
// one pause, as those before a command do.
bool stopped_since_command(const sim_party& party) {
  if (world.lease_seconds <= 0)
    return false;
  int64_t ended = -1;
  for (const sim_command& command : world.commands)
    if (command.party == party.id && !command.running &&
        command.end_us <= world.now_us)
      ended = std::max(ended, command.end_us);
  if (ended < 0)
    return false;
  int64_t total = 0;
  for (const sim_stop& stop : pauses_of(party)) {
    int64_t from = std::max(stop.from_us, ended);
    int64_t to = std::min(stop.to_us, world.now_us);
    total += to > from ? to - from : 0;
  }
  return total > lease_us() - unrenewed_margin_us();
}

bool is_live(const sim_party& party) {
  return party.state == PARTY_READY;
}

// A script whose unlock an ending signal ended while it waited (its look
// could not tell, a mount away) left its lock as a holder that died does:
// a signal "that ends a wait" ends lks by that signal (doc/usage.md),
// and the lock was the script's to release.
bool died(const sim_party& party) {
  return party.ended == ENDED_KILLED || party.ended == ENDED_SIGNAL_AT_CALL ||
         (party.ended == ENDED_SIGNAL_IN_PAUSE && party.in_leave &&
          party.plan.script_form);
}

std::string who(const sim_party& party) {
  char text[64];
  snprintf(text, sizeof text, "P%d (%s)", party.id, role_name(role_of(party)));
  return text;
}

void check_room(sim_party* party) {
  role mine = role_of(*party);
  // A slot that the run made and gave up before it got in with another
  // (a join that could not go on) was no hold of its: its breaking says
  // nothing of the slot the run is in with.
  if (party->hold_broken && kind_of(party->broken_at) == KIND_SLOT &&
      !party->locked_name.empty() && party->broken_at != party->locked_name)
    party->hold_broken = false;
  // A script-form hold renews nothing: under -s it is freed S after its
  // lock last changed ("A plain `lock` with `-s` renews nothing: its lock
  // is freed S seconds after it was last seen to change. That is an age
  // limit", doc/lease.md; "A hold taken in the script form renews
  // nothing: under `-s` it can be broken after S", doc/usage.md).  One
  // that a stop held up between its making and its return may so have
  // been broken before the script sees it: it is in with its hold broken.
  bool lapsed =
      party->plan.script_form && world.lease_seconds > 0 &&
      party->made_us >= 0 &&
      world.now_us - party->made_us > lease_us() - unrenewed_margin_us();
  if (lapsed)
    party->hold_broken = true;
  // A hold broken before its holder got in (as the lease allows, judged
  // when its files went) counts no more than the others' below.  A
  // script's lock can be broken after S whatever it does (doc/usage.md);
  // a command's holder looks again before its command, and starts it
  // only where its hold still stands (doc/lease.md, "A holder held up
  // before its command looks again"), but for a stop at the start itself.
  // Broken after its last look at the file that went, a look made after
  // its "Locked" (the look before the command): the window between
  // the look and the start, which a lease breaks only past a stop longer
  // than S
  // (doc/lease.md, "What remains"), an unlock by hand at any time (it
  // deletes the name it is given).
  // Under -q nothing says "Locked": the look before the command is then
  // any look after the lock was made.
  auto looked = party->looked_at.find(party->broken_at);
  int64_t taken_us = party->locked_us >= 0 ? party->locked_us : party->made_us;
  bool at_start = stopped_at(*party, "start") ||
                  (party->hold_broken && looked != party->looked_at.end() &&
                   taken_us >= 0 && looked->second >= taken_us &&
                   party->broken_us >= looked->second);
  if (party->hold_broken && !party->plan.script_form && !at_start) {
    fail_invariant(who(*party) +
                   " started its command after its hold was broken, which "
                   "only a stop past the lease at the start allows");
    return;
  }
  bool excused = at_start || lapsed || party->hold_broken;
  int readers = mine == ROLE_READER && !party->hold_broken;
  int slots = mine == ROLE_SLOT && !party->hold_broken;
  for (sim_party& other : world.parties) {
    if (&other == party || !other.holding)
      continue;
    role theirs = role_of(other);
    bool counts =
        !other.hold_broken && !may_be_broken(other, other.hold_from_us);
    readers += counts && theirs == ROLE_READER;
    slots += counts && theirs == ROLE_SLOT;
    bool clash = mine == ROLE_WRITER || theirs == ROLE_WRITER
                     ? mine != ROLE_SLOT && theirs != ROLE_SLOT
                     : mine == ROLE_SLOT && theirs == ROLE_SLOT &&
                           !party->locked_name.empty() &&
                           party->locked_name == other.locked_name;
    if (!clash || excused || other.hold_broken ||
        may_be_broken(other, other.hold_from_us))
      continue;
    fail_invariant(who(*party) + " got in while " + who(other) +
                   " holds the lock, which no stop of a holder past the "
                   "lease allows");
    return;
  }
  std::string inside;
  for (const sim_party& other : world.parties)
    if (other.holding)
      inside += " P" + std::to_string(other.id) + ":" + other.locked_name;
  if (mine == ROLE_READER && readers > world.shared)
    fail_invariant(who(*party) + " got in as reader " +
                   std::to_string(readers) + " of at most " +
                   std::to_string(world.shared) + " (inside:" + inside + ")");
  if (mine == ROLE_SLOT && slots > world.slots)
    fail_invariant(who(*party) + " got in as holder " + std::to_string(slots) +
                   " of at most " + std::to_string(world.slots) +
                   " (inside:" + inside + ")");
}

}  // namespace

bool stopped_longer_than(const sim_party& party, int64_t us, int64_t since) {
  for (const sim_stop& stop : pauses_of(party)) {
    int64_t from = std::max(stop.from_us, since);
    int64_t to = std::min(stop.to_us, world.now_us);
    if (to - from > us)
      return true;
  }
  return false;
}

void fail_invariant(const std::string& reason) {
  if (!world.failure.empty())
    return;
  world.failure = reason;
  trace_line("INVARIANT BROKEN: " + reason);
}

void check_enter(sim_party* party) {
  check_overtaking(*party);
  overtaken.erase(party->id);
  party->holding = true;
  party->waiting = false;
  party->hold_from_us = world.now_us;
  trace_line("is in as " + std::string(role_name(role_of(*party))));
  check_room(party);
}

void check_leave(sim_party* party) {
  party->holding = false;
  party->in_shared = false;
  party->in_leave = true;  // its release runs from here
  for (auto it = claims.begin(); it != claims.end();)
    it = it->second.party == party->id ? claims.erase(it) : std::next(it);
  char line[64];
  snprintf(line, sizeof line, "P%d is out", party->id);
  trace_line(line);
}

void note_locked(sim_party* party, const char* name) {
  party->locked_name = name;
  if (role_of(*party) != ROLE_READER)
    return;
  sim_file* file = file_at(&world.stores[0], lock_key());
  // NAME went between the join and its "Locked" (a stop past the lease
  // there): the hold is broken already, and the look before the command
  // must find it so (doc/lease.md, "A holder held up before its command
  // looks again"); a reader that starts its command all the same is
  // caught at its entry.
  if (party->joined_name_serial != 0 &&
      (!file || file->serial != party->joined_name_serial)) {
    party->hold_broken = true;
    party->broken_us = world.now_us;
    party->broken_at = lock_key();
    return;
  }
  party->in_shared = true;
  party->in_since_us = world.now_us;
  party->shared_name_serial = file ? file->serial : 0;
  party->joined_stale = file && world.lease_seconds > 0 &&
                        (server_ns(0) - file->modified_ns) / 1000 >
                            lease_us() - unrenewed_margin_us();
}

void note_created(sim_party* party, uint64_t serial, const std::string& key) {
  if (is_seat(key) && world.now_us > world.faults_end_us &&
      world.faults.kill + world.faults.stop == 0 &&
      !overtaken.count(party->id)) {
    overtaken[party->id];
    seated_since[party->id] = world.now_us;
  }
  if (is_naming(key))
    last_naming_us = world.now_us;
  file_kind kind = kind_of(key);
  bool own = kind == KIND_SLOT ||
             (kind == KIND_LOCK && role_of(*party) != ROLE_READER);
  if (own) {
    // A new hold, tried again after the last was broken.
    claims[serial] = claim{party->id, world.now_us};
    party->made_us = world.now_us;
    party->hold_broken = false;
  }
  if (kind == KIND_SLOT && role_of(*party) == ROLE_READER) {
    sim_file* name = file_at(&world.stores[0], lock_key());
    party->joined_name_serial = name ? name->serial : 0;
  }
}

// A maker that asks to delete its own file gives it up, whether or not
// the deletion succeeds (a take whose text could not be written, on a
// mount gone away): the file is then a lock that nobody holds, which a
// waiter's lease rightly breaks (doc/usage.md, "The lock file": "a lock
// that nobody holds, which a waiter's lease ...").
void note_given_up(sim_party* party, uint64_t serial) {
  auto found = claims.find(serial);
  if (found != claims.end() && found->second.party == party->id)
    claims.erase(found);
}

void note_request_end(sim_party* party) {
  overtaken.erase(party->id);
  if (party->holding)
    return;
  party->in_shared = false;
  party->hold_broken = false;
  for (auto it = claims.begin(); it != claims.end();)
    it = it->second.party == party->id ? claims.erase(it) : std::next(it);
}

void check_deletion(sim_party* deleter, const sim_file& file,
                    const std::string& key) {
  if (!deleter)
    return;
  // A seat that goes, by its waiter or by a judge of dead seats, ends
  // that waiter's claim to its turn.
  if (is_seat(key) && file.creator >= 0)
    overtaken.erase(file.creator);
  // Windows of one call, and a script's unlock under a lease, whose hold
  // renewed nothing and may have been broken (an unlock deletes the name
  // it is given: that is the documented word).
  // A deletion whose last look at the name came before another party
  // deleted it (a release whose lock an unlock of the name took, or a
  // breaker whose stale holder, renewing nothing, released) meets the next
  // holder's lock in the one call between that look and its unlink, with
  // no stop past the lease (doc/lease.md, "What remains": the release's
  // "an unlock that deletes the name it is given", and the breaker's "a
  // holder that had not renewed for S ... releases").
  auto looked = deleter->looked_at.find(key);
  auto gone = deletions.find(key);
  bool crossed = looked != deleter->looked_at.end() &&
                 gone != deletions.end() && gone->second.party != deleter->id &&
                 gone->second.since_us >= looked->second;
  deletions[key] = claim{deleter->id, world.now_us};
  bool excused = crossed || stopped_at(*deleter, "delete") ||
                 stopped_past_guard_at(*deleter, "delete") ||
                 stopped_at(*deleter, "close") ||
                 (deleter->in_leave && stopped_since_command(*deleter)) ||
                 // A script's unlock deletes the slot at the name it is
                 // given, whoever's: under a lease, or once its own hold
                 // was broken (by a leave stopped in the guard's window),
                 // that may be a newer holder's.
                 (deleter->plan.script_form && deleter->in_leave &&
                  (world.lease_seconds > 0 || deleter->hold_broken));
  auto found = claims.find(file.serial);
  if (found != claims.end()) {
    claim held = found->second;
    claims.erase(found);
    sim_party& owner = world.parties[held.party];
    // A slot whose joiner is not in yet (a join into a held hold on a
    // share waits for the client's cache before it counts as in:
    // doc/usage.md) is no hold: a fresh join of a newer hold may clear it
    // as a leftover, and its joiner, looking again, stays out; one that
    // went in on it all the same is caught at its entry.
    bool broken = owner.hold_broken || may_be_broken(owner, held.since_us) ||
                  (kind_of(key) == KIND_SLOT && !owner.holding);
    if (held.party != deleter->id && (excused || broken) &&
        !owner.hold_broken) {
      owner.hold_broken = true;
      owner.broken_us = world.now_us;
      owner.broken_at = key;
    }
    if (held.party != deleter->id && is_live(owner) && !excused && !broken) {
      fail_invariant(who(*deleter) + " deleted " + key + ", which " +
                     who(owner) +
                     " made and holds, never stopped longer than the lease");
      return;
    }
  }
  if (kind_of(key) != KIND_LOCK)
    return;
  // NAME's lease runs from its last change, which only a running command
  // renews: a reader that joined a NAME that nobody renewed, or holds it
  // in the script form, may see it broken within S of its join.  Counted
  // as a broken hold here; the report lists it.
  int64_t unchanged_us = (server_ns(0) - file.modified_ns) / 1000;
  bool stale = world.lease_seconds > 0 &&
               unchanged_us > lease_us() - unrenewed_margin_us();
  for (sim_party& reader : world.parties) {
    // A joiner not yet in (held up before its "Locked") whose NAME goes
    // so has its hold broken too, and its slot may go at the next fresh
    // join (doc/usage.md: that join "deletes every slot of an earlier
    // hold it finds").
    if (&reader != deleter && reader.waiting && !reader.hold_broken &&
        reader.joined_name_serial == file.serial &&
        (excused || stale ||
         may_be_broken(reader, reader.made_us >= 0 ? reader.made_us : 0))) {
      reader.hold_broken = true;
      reader.broken_us = world.now_us;
      reader.broken_at = key;
    }
    // A script's unlock under way when its hold's NAME goes so has its
    // hold broken too: the slot at the name it was given may be a newer
    // hold's by the time it deletes it.
    if (&reader != deleter && excused && is_live(reader) && reader.in_leave &&
        reader.plan.script_form && !reader.hold_broken &&
        reader.shared_name_serial == file.serial) {
      reader.hold_broken = true;
      reader.broken_us = world.now_us;
      reader.broken_at = key;
    }
    if (&reader == deleter || !is_live(reader) || !reader.in_shared ||
        reader.hold_broken || reader.shared_name_serial != file.serial)
      continue;
    // A waiter that judged such a NAME stale may delete it a call later,
    // after a command that joined it meanwhile has renewed it.
    bool joined_stale =
        reader.joined_stale && world.now_us - reader.in_since_us <= lease_us();
    if (excused || stale || joined_stale ||
        may_be_broken(reader, reader.in_since_us)) {
      reader.hold_broken = true;
      reader.broken_us = world.now_us;
      reader.broken_at = key;
      continue;
    }
    fail_invariant(who(*deleter) + " deleted " + key + " while " + who(reader) +
                   " holds it, never stopped longer than the lease");
    return;
  }
}

// "Through two mounts of GlusterFS, whose client shows a file deleted
// through another mount for up to about a second (doc/network.md), a
// naming made in the second after the last waiter left through the other
// mount may name its seat: that naming names nobody, and stays beside the
// lock" (doc/usage.md, "What is left on disk").
const int64_t DELETION_SHOWN_US = 1000000;

int mount_of(const sim_party& party) {
  return world.machines[party.machine].mount;
}

bool names_a_seat_just_gone(const std::string& key, const sim_file& naming) {
  if (!is_naming(key) || naming.creator < 0)
    return false;
  int seat = atoi(naming.text.c_str());
  auto gone = deletions.find(lock_key() + ".q." + std::to_string(seat));
  if (seat <= 0 || gone == deletions.end())
    return false;
  const sim_party& namer = world.parties[naming.creator];
  const sim_party& leaver = world.parties[gone->second.party];
  int64_t after = last_naming_us - gone->second.since_us;
  return world.mounts[mount_of(namer)].kind == VIEW_GLUSTER &&
         mount_of(namer) != mount_of(leaver) && after >= 0 &&
         after < DELETION_SHOWN_US;
}

void check_end() {
  bool cut_short = false;
  for (const sim_party& party : world.parties)
    cut_short |= is_live(party);
  // A lock left by a holder that died stays without -s (doc/lease.md),
  // and keeps every waiter out: nothing else may.
  bool dead_lock = false;
  for (const sim_store& store : world.stores)
    for (const auto& entry : store.names) {
      const sim_file& file = store.files[entry.second - 1];
      file_kind kind = kind_of(entry.first);
      if (file.creator >= 0 &&
          (died(world.parties[file.creator]) ||
           world.kept_files.count(file.serial)) &&
          (kind == KIND_LOCK || kind == KIND_SLOT))
        dead_lock = true;
    }
  std::string on_disk;
  for (const auto& entry : world.stores[0].names)
    on_disk += " " + entry.first;
  if (cut_short) {
    for (const sim_party& party : world.parties) {
      if (!is_live(party))
        continue;
      char line[200];
      if (party.in_leave)
        snprintf(line, sizeof line,
                 "liveness: the release of P%d has not ended %.1f s after "
                 "the faults stopped",
                 party.id,
                 static_cast<double>(world.now_us - world.faults_end_us) / 1e6);
      else if (party.waiting && !(dead_lock && world.lease_seconds <= 0))
        snprintf(line, sizeof line,
                 "liveness: P%d still waits %.1f s after the faults stopped, "
                 "and no dead holder's lock keeps it out",
                 party.id,
                 static_cast<double>(world.now_us - world.faults_end_us) / 1e6);
      else
        continue;
      fail_invariant(line + std::string(" (on disk:") + on_disk + ")");
      return;
    }
    return;
  }
  bool any_died = false;
  for (const sim_party& party : world.parties)
    any_died |= died(party);
  // A slot kept where lks could not tell it its own keeps its hold's NAME
  // too: a leave, "where no slot of its hold is left, deletes `NAME` too"
  // (doc/usage.md), and only then.
  bool slot_kept = false;
  for (const sim_store& store : world.stores)
    for (const auto& entry : store.names)
      slot_kept |=
          kind_of(entry.first) == KIND_SLOT &&
          world.kept_files.count(store.files[entry.second - 1].serial) > 0;
  for (const sim_store& store : world.stores)
    for (const auto& entry : store.names) {
      const sim_file& file = store.files[entry.second - 1];
      file_kind kind = kind_of(entry.first);
      if (file.creator < 0)
        continue;
      const sim_party& maker = world.parties[file.creator];
      if (maker.ended == ENDED_KILLED)
        continue;
      if (maker.ended == ENDED_SIGNAL_IN_PAUSE && died(maker) &&
          (kind == KIND_LOCK || kind == KIND_SLOT))
        continue;
      // Whatever the file system would not delete stays: a release that
      // cannot delete its lock neither waits nor says `Unlocked.`
      // (doc/usage.md), and a guard left behind goes at the next join,
      // leave or break once it has stood for the guard's bound
      // (doc/lease.md, "One rule for a guard left behind").  A release
      // that cannot tell its lock its own leaves it too, and says so
      // (doc/lease.md: "If it cannot tell ... it leaves the lock too").
      if (world.kept_files.count(file.serial))
        continue;
      if (maker.ended == ENDED_SIGNAL_AT_CALL && kind != KIND_GUARD)
        continue;
      if (kind == KIND_TURNS &&
          (any_died || names_a_seat_just_gone(entry.first, file)))
        continue;
      if (kind == KIND_LOCK &&
          file.text.compare(0, SHARED_PREFIX_LENGTH, SHARED_PREFIX) == 0 &&
          (any_died || slot_kept))
        continue;
      const char* how =
          maker.ended == ENDED_SIGNAL_IN_PAUSE  ? "a signal in a pause"
          : maker.ended == ENDED_SIGNAL_AT_CALL ? "a signal at a call"
                                                : "its script's end";
      fail_invariant("left on disk: " + entry.first + ", made by P" +
                     std::to_string(maker.id) + ", which ended by " + how);
      return;
    }
}
