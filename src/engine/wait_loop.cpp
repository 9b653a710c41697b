#include "engine/wait_loop.h"

#include <stdlib.h>

#include "engine/lease.h"
#include "engine/lock_actions.h"
#include "engine/reasons.h"
#include "engine/turns.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace {

struct look {
  probe_answer seen;
  file_identity identity;
  bool known;
  bool holder_told;  // -v has said who holds it
};

// One run of the loop: what it was asked and what it has seen.  Each
// name's look and lease live here: a run without -j keeps its one of each
// on the stack, whose pages every run touches anyway, and only -j asks
// the heap for room for its slots.
struct wait_run {
  const lock_request* request;
  const char* program_name;
  const name_set* names;
  run_voice* voice;
  bool with_lease;  // false: exactly the calls made before leases existed
  held_lock* held;
  int* taken;
  turn_state* turn;
  look* looks;
  lease_watch* leases;
};

// Creates the file for lock, deletes it for unlock.  Under -j, "Locked."
// names the slot, so that a script can unlock it by that name.  A lock
// under a lease carries its holder's mark.
action_outcome act_on(const wait_run& run, int index) {
  const lock_request& request = *run.request;
  const name_set& names = *run.names;
  const char* file = names.files[index];
  if (!request.want_absent)
    return delete_lock_file(run.voice, file);
  const char* shown = request.slots > 0 ? names.typed[index] : nullptr;
  bool marked = has_lease(request);
  if (run.held)
    return create_held_lock_file(
        run.voice, file, run.program_name, marked, run.held, shown,
        request.command ? request.command[0] : nullptr);
  return create_lock_file(run.voice, file, run.program_name, shown, marked);
}

// Looks at name i; with a lease, its identity too, for the lease to judge.
void look_at(wait_run* run, int i) {
  look& at = run->looks[i];
  const name_set& names = *run->names;
  at.identity = file_identity{};
  at.known = false;
  at.seen = run->with_lease
                ? probe_file_identity(names.files[i], &at.identity, &at.known)
                : probe_file(names.files[i]);
  if (at.seen == PROBE_UNKNOWN)
    tell_reason(run->voice, "lks: cannot tell whether ", names.typed[i],
                " exists", last_failure_reason());
  if (at.seen == PROBE_PRESENT && run->request->want_absent &&
      run->voice->details) {
    if (!at.holder_told)
      tell_holder(run->voice, names.files[i], names.typed[i]);
    at.holder_told = true;
    tell_age(run->voice, names.files[i], names.typed[i], run->with_lease);
  }
}

// The step on name i, whose look let it go on; true when it was done.
// *lost says whether a creation that failed lost a race to another
// holder's file: contention, never said as a failure; *said, whether the
// failure was said already (a text that could not be written).
bool take_step(wait_run* run, int i, bool holds_signals, bool* lost,
               bool* said) {
  turn_state* turn = run->turn;
  if (holds_signals)
    hold_ending_signals();
  if (turn && !run->request->want_absent)
    name_next_at_release(turn);
  action_outcome outcome = act_on(*run, i);
  if (outcome == ACTION_DONE) {
    if (run->with_lease)
      lease_lock_taken(&run->leases[i]);
    if (turn)
      turn_taken(turn);
    *run->taken = i;
    return true;
  }
  if (holds_signals)
    let_ending_signals_through();
  // A file made whose text could not be written: no race was lost, and the
  // write's failure was said where it happened.
  *said = outcome == ACTION_NOT_WRITTEN;
  *lost = !*said && run->request->want_absent &&
          creation_lost_race(run->names->files[i]);
  return false;
}

// Under a lease, each name looked at this round is judged; true when a
// stale lock was broken.
bool break_stale(wait_run* run, int looked) {
  bool broken = false;
  for (int i = 0; i < looked; ++i) {
    const look& at = run->looks[i];
    broken |= watch_lease(&run->leases[i], at.seen, at.identity, at.known) ==
              LEASE_BROKEN;
  }
  return broken;
}

// The loop itself.
int wait_and_act(wait_run* run) {
  const lock_request& request = *run->request;
  const name_set& names = *run->names;
  turn_state* turn = run->turn;
  uint32_t deadline = deadline_of(request);

  // Set after a failed action.  A lost race shows at the very next probe
  // (the other process's file is there, or gone); if the probe still says
  // the condition holds, the failure is lasting (no such directory, no
  // right to write) and trying again at once would spin, so it waits its
  // poll interval and honours the deadline like a failed probe.
  bool action_failed = false;
  // A lock taken for a command is released when the command ends; a signal
  // that ended lks before the command starts would leave it behind.
  bool holds_signals = request.command && request.want_absent;
  probe_answer wanted = request.want_absent ? PROBE_ABSENT : PROBE_PRESENT;
  const char* failed_name = names.typed[0];  // the last step that failed
  // Whether that step's failure may last: a lost race is no failure, and
  // the reason said is always the last failed step's own.
  bool failure_may_last = false;
  // wait needs every slot gone; lock takes the first free one, waitfor
  // and unlock the first that is there.  With one name, the same.
  bool wants_all = request.want_absent && !request.take_action;
  for (;;) {
    // Under -f a free lock is this run's only in its turn: when nobody is
    // named, or this run is.
    bool may_take = !turn || may_take_turn(turn);
    // A file system that could not be asked satisfies neither condition: a
    // dead share must not pass for a free lock, nor for a file that came.
    // The slots are looked at in order, and only until the answer is
    // decided: on a share each look is a round trip to the server.
    int absent = 0;
    int present = 0;
    int looked = 0;
    bool tried = false;  // a step was tried in this round, and failed
    for (int i = 0; i < names.count; ++i) {
      look_at(run, i);
      const look& at = run->looks[i];
      looked = i + 1;
      absent += at.seen == PROBE_ABSENT;
      present += at.seen == PROBE_PRESENT;
      if (at.seen == wanted && request.take_action && !action_failed &&
          may_take) {
        // The lowest slot first; a race lost for one moves on to the
        // next, within the same round and without a pause.
        failed_name = names.typed[i];
        bool lost = false;
        bool said = false;
        if (take_step(run, i, holds_signals, &lost, &said))
          return EXIT_DONE;
        tried = true;
        failure_may_last = !lost && !said;
        continue;
      }
      if (wants_all ? at.seen != PROBE_ABSENT : at.seen == wanted)
        break;
    }
    if (tried) {
      action_failed = true;
      continue;
    }
    bool holds = wants_all             ? absent == names.count
                 : request.want_absent ? absent > 0
                                       : present > 0;
    // A step to take was taken above; what holds here is a wait's end, or
    // a free lock that is another waiter's turn.
    bool held_back = request.take_action && !may_take;
    if (holds && !action_failed && !held_back)
      return EXIT_DONE;
    // The failure lasts: the look after it still let the step go on, and it
    // was no race lost to another holder, who may have freed the file since.
    if (holds && action_failed && failure_may_last)
      tell_reason(
          run->voice,
          request.want_absent ? "lks: cannot create " : "lks: cannot delete ",
          failed_name, "", last_failure_reason());
    action_failed = false;
    // A stale lock just deleted: the next probe, at once, and the
    // exclusive creation decide who takes it, as for any released lock.
    // Judged before the deadline, so that a run that looks only once (-n,
    // or -t -1, from cron) can break a lock that earlier runs saw.
    if (run->with_lease && break_stale(run, looked))
      continue;
    if (clock_seconds() > deadline) {
      if (turn)
        leave_room(turn);
      return EXIT_TIMED_OUT;
    }
    pause_between_looks(turn);
  }
}

bool start_leases(const wait_run& run) {
  const name_set& names = *run.names;
  return has_lease(*run.request) &&
         start_lease_watches(run.voice, names.typed, names.files, names.count,
                             run.request->lease_seconds, run.leases);
}

}  // namespace

uint32_t deadline_of(const lock_request& request) {
  // Unsigned addition: a negative or huge timeout wraps around, as the
  // deadline rules of the calendar clock have it.
  if (request.timeout_seconds == 0)
    return NO_DEADLINE;
  return clock_seconds() + static_cast<uint32_t>(request.timeout_seconds);
}

void pause_between_looks(turn_state* turn) {
  if (!turn) {
    pause_poll_interval(POLL_INTERVAL_MS);
    return;
  }
  wait_in_room(turn);
  pause_for_turn(turn, POLL_INTERVAL_MS);
}

int run_wait_loop(const lock_request& request, const char* program_name) {
  name_set names;
  if (!make_names(request, &names))
    return EXIT_TIMED_OUT;
  run_voice voice = voice_for(request);
  turn_state turn;
  start_turns(request, names, &voice, &turn);
  int status = run_wait_loop_on(request, program_name, names, &voice, nullptr,
                                nullptr, &turn);
  end_turns(&turn);
  free_names(&names);
  return status;
}

int run_wait_loop_on(const lock_request& request, const char* program_name,
                     const name_set& names, run_voice* voice, held_lock* held,
                     int* taken, turn_state* turn) {
  look one_look = {};
  lease_watch one_lease;
  wait_run run;
  run.request = &request;
  run.program_name = program_name;
  run.names = &names;
  run.voice = voice;
  run.looks = &one_look;
  run.leases = &one_lease;
  if (names.count > 1) {
    run.looks = static_cast<look*>(calloc(names.count, sizeof(look)));
    run.leases =
        static_cast<lease_watch*>(malloc(names.count * sizeof(lease_watch)));
    if (!run.looks || !run.leases) {
      free(run.looks);
      free(run.leases);
      return EXIT_TIMED_OUT;
    }
  }
  int taken_here = 0;
  run.taken = taken ? taken : &taken_here;
  // Only lock creates a file to keep.
  run.held = held && takes_lock(request) ? held : nullptr;
  run.with_lease = start_leases(run);
  // Without -f, every call as before turns existed.
  run.turn = turn && turn->active ? turn : nullptr;
  int status = wait_and_act(&run);
  if (run.with_lease)
    end_lease_watches(run.leases, names.count, status == EXIT_TIMED_OUT);
  if (names.count > 1) {
    free(run.looks);
    free(run.leases);
  }
  return status;
}
