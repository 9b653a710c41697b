#include "engine/lease.h"

#include <stdlib.h>
#include <string.h>

#include "engine/lock_actions.h"
#include "engine/reasons.h"
#include "engine/slots.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace {

const char GUARD_SUFFIX[] = ".break";
const size_t GUARD_SUFFIX_LENGTH = sizeof GUARD_SUFFIX - 1;

uint64_t stale_after(const lease_watch& watch, const file_identity& identity) {
  if (identity.changed_nanoseconds == 0 &&
      watch.stale_milliseconds < COARSE_STAMP_LEASE_MILLISECONDS)
    return COARSE_STAMP_LEASE_MILLISECONDS;
  return watch.stale_milliseconds;
}

// The second look: the file still shows what was judged stale.  An inode
// number alone could already belong to a new file, so the change time and
// the size must match too, and so must the text, read through the probe's
// own open: through sshfs a lock that another mount put in the dead one's
// place shows the dead one's attributes here for seconds, and only its
// text (under a lease, its holder's mark) tells it from the dead one.
bool still_shows(const char* name, const file_identity& judged) {
  file_identity now;
  bool known = false;
  return probe_file_identity(name, &now, &known) == PROBE_PRESENT && known &&
         same_identity(now, judged);
}

// What is kept between runs describes one lock; once that lock is gone,
// broken or taken, it describes nothing, and is removed, once a run.
void forget_kept(lease_watch* watch) {
  if (watch->forgotten)
    return;
  forget_sightings(watch->name);
  watch->forgotten = true;
  watch->recalled = true;  // nothing left to read in
}

lease_outcome break_stale_lock(lease_watch* watch, bool holder_gone) {
  if (holder_gone)
    tell_detail(watch->voice, "lks: ", watch->typed_name,
                "'s holder has ended on this machine: it is taken for stale",
                nullptr);
  else
    tell_detail(watch->voice, "lks: ", watch->typed_name,
                " has not changed for the lease: it is taken for stale",
                nullptr);
  guard_outcome guard = take_guard(&watch->guard);
  if (guard == GUARD_BUSY)
    tell_detail(watch->voice, "lks: ", watch->guard_name,
                " is in the way: another waiter is breaking the lock, or "
                "died doing so",
                nullptr);
  else if (guard == GUARD_FAILED)
    tell_reason(watch->voice, "lks: cannot create ", watch->guard_name, "",
                last_failure_reason());
  if (guard != GUARD_TAKEN)
    return LEASE_WAIT;
  // Holding the guard, no other waiter is between this look and the
  // deletion; only a holder that releases and a new one that takes the
  // lock in those microseconds could be.
  bool broken = false;
  if (still_shows(watch->name, watch->lock.identity)) {
    if (delete_file(watch->name) == 0) {
      if (watch->voice->progress) {
        print_named("Removed stale lock ", watch->typed_name, ".\n");
        flush_if_interactive();
      }
      broken = true;
    } else {
      tell_reason(watch->voice, "lks: cannot delete the stale lock ",
                  watch->typed_name, "", last_failure_reason());
    }
  }
  drop_guard(&watch->guard, false);
  // A lock that changed is counted afresh; one that could not be deleted
  // is tried again only after another lease, never at every probe.
  watch->lock.seen = false;
  if (broken)
    forget_kept(watch);
  return broken ? LEASE_BROKEN : LEASE_WAIT;
}

// The holder's line of the text in sight, read once for each text, through
// an open that follows no link; a read that shows another text than the
// look did names no holder.
void read_holder(lease_watch* watch, const file_identity& identity) {
  watch->holder_text = identity.text_hash;
  watch->holder_named = false;
  char text[HOLDER_LINE_ROOM * 4];
  file_identity read;
  bool known = false;
  entry_kind kind = ENTRY_FILE;
  size_t length = 0;
  if (read_without_following(watch->name, &read, &known, &kind, text,
                             sizeof text, &length) == PROBE_PRESENT &&
      known && kind == ENTRY_FILE && read.text_hash == identity.text_hash)
    watch->holder_named = find_holder_line(text, length, &watch->holder) &&
                          names_process(watch->holder);
}

// Whether the lock's holder, named in its text, has been found gone from
// this machine at every look for GONE_HOLDER_MILLISECONDS.  Only a text
// that has stood still past every renewal is read, and only a look that
// the platform answers for certain counts: another machine, another pid
// namespace, an id it may not ask about, all wait for the lease.
bool holder_gone_for_long(lease_watch* watch, const file_identity& identity,
                          uint64_t still) {
  if (still < RENEWAL_SILENCE_MILLISECONDS || identity.text_hash == 0) {
    watch->gone = false;
    return false;
  }
  if (watch->holder_text != identity.text_hash)
    read_holder(watch, identity);
  bool gone = watch->holder_named &&
              process_state_of(watch->holder.machine, watch->holder.id,
                               watch->holder.start) == PROCESS_GONE;
  if (!gone || !watch->gone) {
    watch->gone = gone;
    watch->gone_from = still;
    return false;
  }
  return still - watch->gone_from >= GONE_HOLDER_MILLISECONDS;
}

}  // namespace

uint64_t unchanged_milliseconds(file_sighting* sight,
                                const file_identity& identity, bool* fresh) {
  // Only this machine's own clock counts, from the first sight of this run
  // or of an earlier one: a time stamp written by another machine's clock
  // is never compared with it.
  uint64_t now = steady_milliseconds();
  *fresh = !sight->seen || !same_identity(sight->identity, identity) ||
           now < sight->since_milliseconds;
  if (*fresh) {
    sight->seen = true;
    sight->identity = identity;
    sight->since_milliseconds = now;
    return 0;
  }
  return now - sight->since_milliseconds;
}

bool unchanged_for(file_sighting* sight, const file_identity& identity,
                   uint64_t stale_milliseconds) {
  bool fresh;
  uint64_t still = unchanged_milliseconds(sight, identity, &fresh);
  return !fresh && still >= stale_milliseconds;
}

bool same_identity(const file_identity& a, const file_identity& b) {
  return a.device == b.device && a.inode == b.inode &&
         a.changed_seconds == b.changed_seconds &&
         a.changed_nanoseconds == b.changed_nanoseconds && a.size == b.size &&
         a.text_hash == b.text_hash;
}

char* guard_name_of(const char* name) {
  size_t length = strlen(name);
  char* guard = static_cast<char*>(malloc(length + GUARD_SUFFIX_LENGTH + 1));
  if (guard)
    put_name_beside(guard, name, length, GUARD_SUFFIX);
  return guard;
}

bool start_lease_watch(run_voice* voice, const char* typed_name,
                       const char* name, int32_t lease_seconds,
                       lease_watch* watch) {
  char* guard_name = guard_name_of(name);
  if (!guard_name)
    return false;
  *watch = lease_watch{};
  watch->voice = voice;
  watch->stale_milliseconds = static_cast<uint64_t>(lease_seconds) * 1000u;
  watch->typed_name = typed_name;
  watch->name = name;
  watch->guard_name = guard_name;
  start_guard(voice, guard_name, "the lock cannot be broken while it stands",
              &watch->guard);
  return true;
}

void end_lease_watch(lease_watch* watch, bool timed_out) {
  if (timed_out && watch->lock.seen)
    remember_sightings(watch->name, watch->lock, watch->guard.in_way);
  free(watch->guard_name);
  watch->guard_name = nullptr;
}

bool start_lease_watches(run_voice* voice, const char* const* typed,
                         const char* const* files, int count,
                         int32_t lease_seconds, lease_watch* watches) {
  for (int i = 0; i < count; ++i)
    if (!start_lease_watch(voice, typed[i], files[i], lease_seconds,
                           &watches[i])) {
      end_lease_watches(watches, i, false);
      return false;
    }
  return true;
}

void end_lease_watches(lease_watch* watches, int count, bool timed_out) {
  for (int i = 0; i < count; ++i)
    end_lease_watch(&watches[i], timed_out);
}

void judge_break_guard(lease_watch* watch) {
  judge_guard(&watch->guard);
}

void lease_lock_taken(lease_watch* watch) {
  forget_kept(watch);
}

lease_outcome watch_lease(lease_watch* watch, probe_answer seen,
                          const file_identity& identity, bool known) {
  // A look that did not see the file whole (gone, a share that did not
  // answer, an identity that could not be read) forgets it: staleness is
  // only ever counted across unbroken sights of one unchanged file.
  if (seen != PROBE_PRESENT || !known) {
    watch->lock.seen = false;
    return LEASE_WAIT;
  }
  // The first sight of this run takes up where an earlier run left off,
  // if it saw this same file.
  if (!watch->recalled) {
    watch->recalled = true;
    file_sighting lock;
    file_sighting guard;
    if (recall_sightings(watch->name, &lock, &guard)) {
      watch->lock = lock;
      watch->guard.in_way = guard;
    }
  }
  bool fresh;
  uint64_t still = unchanged_milliseconds(&watch->lock, identity, &fresh);
  uint64_t stale = stale_after(*watch, identity);
  if (fresh)
    watch->gone = false;
  if (!fresh && still >= stale)
    return break_stale_lock(watch, false);
  // The holder's end decides first only where it can come before the
  // lease: a short lease reads no holder's line.
  if (fresh ||
      stale <= RENEWAL_SILENCE_MILLISECONDS + GONE_HOLDER_MILLISECONDS ||
      !holder_gone_for_long(watch, identity, still))
    return LEASE_WAIT;
  return break_stale_lock(watch, true);
}
