#include "engine/lease.h"

#include <stdlib.h>
#include <string.h>

#include "engine/lock_actions.h"
#include "platform/file_ops.h"

namespace {

const char GUARD_SUFFIX[] = ".break";

// Whether the file has now shown the same identity for the lease's length.
// Only this waiter's own clock counts, from its own first sight: a time
// stamp written by another machine's clock is never compared with it.  Any
// change starts the count again.
bool unchanged_for_lease(lease_sight* sight, const file_identity& identity,
                         uint64_t stale_milliseconds) {
  uint64_t now = steady_milliseconds();
  if (!sight->seen || !same_identity(sight->identity, identity)) {
    sight->seen = true;
    sight->identity = identity;
    sight->since_milliseconds = now;
    return false;
  }
  return now - sight->since_milliseconds >= stale_milliseconds;
}

// The second look: the file still shows what was judged stale.  An inode
// number alone could already belong to a new file, so the change time and
// the size must match too.
bool still_shows(const char* name, const file_identity& judged) {
  file_identity now;
  bool known = false;
  return probe_file_identity(name, &now, &known) == PROBE_PRESENT && known &&
         same_identity(now, judged);
}

// The guard could not be created: a breaker holds it, or died holding it.
// A guard nobody renews that stays unchanged for the lease's length was
// left by a breaker that died; it is deleted so that breaking can go on.
void judge_guard(lease_watch* watch) {
  file_identity identity;
  bool known = false;
  if (probe_file_identity(watch->guard_name, &identity, &known) !=
          PROBE_PRESENT ||
      !known) {
    watch->guard.seen = false;
    return;
  }
  if (!unchanged_for_lease(&watch->guard, identity, watch->stale_milliseconds))
    return;
  if (still_shows(watch->guard_name, watch->guard.identity))
    delete_file(watch->guard_name);
  watch->guard.seen = false;
}

lease_outcome break_stale_lock(lease_watch* watch) {
  int guard = create_file_exclusive(watch->guard_name);
  if (guard < 0) {
    judge_guard(watch);
    return LEASE_WAIT;
  }
  close_file(guard);
  watch->guard.seen = false;
  // Holding the guard, no other waiter is between this look and the
  // deletion; only a holder that releases and a new one that takes the
  // lock in those microseconds could be.
  bool broken = false;
  if (still_shows(watch->name, watch->lock.identity) &&
      delete_file(watch->name) == 0) {
    print_named("Removed stale lock ", watch->typed_name, ".\n");
    flush_if_interactive();
    broken = true;
  }
  delete_file(watch->guard_name);
  // A lock that changed is counted afresh; one that could not be deleted
  // is tried again only after another lease, never at every probe.
  watch->lock.seen = false;
  return broken ? LEASE_BROKEN : LEASE_WAIT;
}

}  // namespace

bool same_identity(const file_identity& a, const file_identity& b) {
  return a.device == b.device && a.inode == b.inode &&
         a.changed_seconds == b.changed_seconds &&
         a.changed_nanoseconds == b.changed_nanoseconds && a.size == b.size;
}

bool start_lease_watch(const lock_request& request, lease_watch* watch) {
  const char* name = lock_file_name(request);
  size_t length = strlen(name);
  char* guard_name = static_cast<char*>(malloc(length + sizeof GUARD_SUFFIX));
  if (!guard_name)
    return false;
  memcpy(guard_name, name, length);
  memcpy(guard_name + length, GUARD_SUFFIX, sizeof GUARD_SUFFIX);
  *watch = lease_watch{};
  watch->stale_milliseconds =
      static_cast<uint64_t>(request.lease_seconds) * 1000u;
  watch->typed_name = request.file_name;
  watch->name = name;
  watch->guard_name = guard_name;
  return true;
}

void end_lease_watch(lease_watch* watch) {
  free(watch->guard_name);
  watch->guard_name = nullptr;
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
  if (!unchanged_for_lease(&watch->lock, identity, watch->stale_milliseconds))
    return LEASE_WAIT;
  return break_stale_lock(watch);
}
