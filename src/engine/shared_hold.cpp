#include "engine/shared_hold.h"

#include <stdlib.h>
#include <string.h>

#include "engine/command_form.h"
#include "engine/lease.h"
#include "engine/lock_actions.h"
#include "engine/own_lock.h"
#include "engine/reasons.h"
#include "engine/shared_steps.h"
#include "engine/turns.h"
#include "engine/wait_loop.h"
#include "platform/file_ops.h"
#include "platform/file_watch.h"
#include "platform/process.h"

namespace {

// Under -s, the lease of NAME while the join cannot go on (a dead plain
// holder's lock, or a shared text that no holder renews any more), and
// once every slot was seen taken, each slot's (a dead shared holder's).
// True when a lock was broken: the next look comes at once.
bool watch_leases(shared_run* run, const entry_look& name, bool full) {
  bool broken = watch_lease(&run->name_lease, name.seen, name.identity,
                            name.known) == LEASE_BROKEN;
  if (full)
    for (int i = 0; i < run->names.count; ++i) {
      const entry_look& at = run->slot_looks[i];
      broken |= watch_lease(&run->slot_leases[i], at.seen, at.identity,
                            at.known) == LEASE_BROKEN;
    }
  return broken;
}

// A step that failed is tried again at once, since a race lost shows at
// the next look; failed twice in a row, it is said, and the loop waits.
bool retry_at_once(shared_run* run, hold_step step, bool* failed_before) {
  if (step != STEP_FAILED) {
    *failed_before = false;
    return false;
  }
  if (!*failed_before) {
    *failed_before = true;
    return true;
  }
  *failed_before = false;
  tell_reason(&run->voice, run->failed_head, run->failed_name, "",
              last_failure_reason());
  return false;
}

// A share's client may show a file that another client deleted a moment
// ago as still there, text and all (GlusterFS for about a second after a
// look of its own).  A slot: two last holders leaving through two mounts
// at once could then each keep NAME for the other, and leave it with no
// holder; so a leave there that kept NAME for a slot it saw looks once
// more, once the client has had time to learn better.  NAME: a join could
// take a hold that is over for one still in; so a join into a hold that
// it did not make waits as long before it counts as in.  On a local disk
// a look is the truth, and nothing waits.
const int SETTLING_POLLS = 4;

// A pause while the leave holds the ending signals.  pause_poll_interval
// takes an ending signal even while it is held, and ends lks there, with
// the slot and NAME left; this pause keeps it until the leave is done
// (an unlock then ends by it).
void pause_in_leave(shared_run* run) {
  int ending = pause_or_wake(NO_FILE_WATCH, POLL_INTERVAL_MS);
  if (ending != 0 && run->kept_signal == 0)
    run->kept_signal = ending;
}

// Once the leave has let the signals through: one taken in its pauses
// ends lks now, as it would have then.
void end_by_kept_signal(shared_run* run) {
  if (run->kept_signal != 0)
    end_by_signal(run->kept_signal);
}

// A slot that the run gave up while a look could not tell whose it was
// keeps its hold's NAME for ever where nobody drops it: at the end the run
// tries, as a leave does, for at most LEAVE_GUARD_MILLISECONDS, and where
// it cannot, says what it leaves.  An ending signal meanwhile ends lks
// once the signals are let through.
void drop_stray_at_end(shared_run* run) {
  if (run->stray_slot == 0 && !run->name_undecided)
    return;
  int kept = run->kept_signal;
  hold_leave_signals(run);
  uint64_t since = steady_milliseconds();
  hold_step step;
  while ((step = try_drop_stray(run)) != STEP_DONE) {
    uint64_t now = steady_milliseconds();
    if (now < since || now - since >= LEAVE_GUARD_MILLISECONDS)
      break;
    pause_in_leave(run);
  }
  let_leave_signals_through(run);
  if (step != STEP_DONE && run->stray_slot == 0) {
    const char* parts[] = {"lks: ", run->names.guard,
                           " stayed in the way for 30 s: ", run->names.typed,
                           ", which this run made, is left\n"};
    say_line(parts, sizeof parts / sizeof parts[0]);
  } else if (step != STEP_DONE) {
    const char* typed = run->names.slot_typed[run->stray_slot - 1];
    const char* busy[] = {"lks: ", run->names.guard,
                          " stayed in the way for 30 s: ", typed,
                          ", a slot this run gave up, is left\n"};
    const char* doubt[] = {"lks: cannot tell whether ", typed,
                           " is still this run's slot: it is left\n"};
    if (run->guard_busy)
      say_line(busy, sizeof busy / sizeof busy[0]);
    else
      say_line(doubt, sizeof doubt / sizeof doubt[0]);
  }
  if (kept == 0)
    end_by_kept_signal(run);
}

// The wait of a join that is not yet in.  Under -s its slot, and NAME
// where a command will keep it fresh, are renewed after each poll as the
// command would renew them, so that no lease takes them for a dead
// holder's meanwhile: the last renewal comes right before the fresh look,
// so that from there to the command's first renewal nothing stands
// unrenewed longer than after a join that is in at once (a renewal before
// each pause left the last pause unrenewed too, and a reader stopped for
// less than S less the renewal interval was broken).  An ending signal in
// the wait takes the slot away first (and the seat), since nobody was
// told of it; one that its look cannot tell is tried as at the run's end.
void pause_to_settle_join(shared_run* run) {
  if (run->with_lease && run->keeps && run->name_handle < 0)
    run->name_handle = open_for_times(run->names.file);
  for (int i = 0; i < SETTLING_POLLS; ++i) {
    int ending = pause_or_wake(NO_FILE_WATCH, POLL_INTERVAL_MS);
    if (ending != 0) {
      give_up_join(run);
      if (run->turn)
        leave_room(run->turn);
      drop_stray_at_end(run);
      end_by_signal(ending);
    }
    if (run->slot_lock.handle >= 0)
      renew_file_times(run->slot_lock.handle);
    if (run->name_handle >= 0)
      renew_file_times(run->name_handle);
    if (run->turn)
      renew_seat(run->turn);
  }
}

// The join's pause between two looks.  With a stray slot, an ending
// signal in it tries to drop the slot first, as at the run's end (the
// turns' pause ends lks itself: there the slot stays).
void pause_between_joins(shared_run* run) {
  if (run->stray_slot == 0 || run->turn) {
    pause_between_looks(run->turn);
    return;
  }
  int ending = pause_or_wake(NO_FILE_WATCH, POLL_INTERVAL_MS);
  if (ending != 0) {
    drop_stray_at_end(run);
    end_by_signal(ending);
  }
}

void settle_if_shared_late(shared_run* run) {
  if (!run->kept_for_others || !shows_deletions_late(run->names.file))
    return;
  for (int i = 0; i < SETTLING_POLLS; ++i)
    pause_in_leave(run);
  settle_after_leave(run);
}

int join_loop(shared_run* run) {
  const lock_request& request = *run->request;
  const shared_names& names = run->names;
  uint32_t deadline = deadline_of(request);
  bool failed_before = false;
  for (;;) {
    turn_state* turn = run->turn;
    bool may_take = !turn || may_take_turn(turn);
    entry_look at;
    hold_mark mark;
    name_state state = look_at_name(names.file, &at, &mark);
    if (state == NAME_UNKNOWN)
      tell_reason(&run->voice, "lks: cannot tell whether ", names.typed,
                  " exists", last_failure_reason());
    if (state == NAME_HELD && request.verbose)
      tell_age(&run->voice, names.file, names.typed, run->with_lease);
    hold_step step = STEP_WAIT;
    if (may_take && (state == NAME_ABSENT ||
                     (state == NAME_SHARED && (!turn || may_join_held(turn)))))
      step = try_join(run);
    else if (run->name_undecided)
      try_drop_stray(run);  // a NAME of its own that the turns keep it from
    // A slot given up in doubt counts as a holder to every leave, and a
    // writer named in the room waits for the last holder to go while this
    // run waits for that writer's turn: out of its turn, the run drops the
    // slot at each look rather than at a join that would never come.
    else if (turn && !may_take && run->stray_slot != 0) {
      try_drop_stray(run);
      let_leave_signals_through(run);
    }
    if (step == STEP_UNSETTLED) {
      pause_to_settle_join(run);
      step = settle_join(run);
    }
    if (step == STEP_DONE) {
      if (run->with_lease)
        lease_lock_taken(&run->name_lease);
      if (turn)
        turn_taken(turn);
      if (run->voice.progress) {
        print_named("Locked ", names.slot_typed[run->slot - 1], ".\n");
        flush_if_interactive();
      } else if (!request.command) {
        // Under -q the slot's name is still data: the script unlocks it.
        print_named("", names.slot_typed[run->slot - 1], "\n");
      }
      return EXIT_DONE;
    }
    if (retry_at_once(run, step, &failed_before))
      continue;
    if (run->with_lease && watch_leases(run, at, step == STEP_FULL))
      continue;
    if (clock_seconds() > deadline) {
      if (turn)
        leave_room(turn);
      return EXIT_TIMED_OUT;
    }
    pause_between_joins(run);
  }
}

const uint64_t LEAVE_SAY_MILLISECONDS = 2000;

// A leave waits for a guard that another holds at most LEAVE_GUARD_MILLISECONDS
// (a leftover guard goes by the guard's own stale rule well before); true
// once that has passed, said once on standard error with what is left.
bool gave_up_leaving(shared_run* run, int slot, bool* waiting,
                     uint64_t* since) {
  uint64_t now = steady_milliseconds();
  if (!*waiting || now < *since) {
    *waiting = true;
    *since = now;
    return false;
  }
  // A guard is held for milliseconds: one in the way for seconds is worth
  // saying, once, before the leave's bound runs out.
  if (now - *since >= LEAVE_SAY_MILLISECONDS)
    tell_reason(&run->voice, "lks: ", run->names.guard,
                " stays in the way of the leave: it waits up to 30 s for it "
                "to go",
                nullptr);
  if (now - *since < LEAVE_GUARD_MILLISECONDS)
    return false;
  const char* parts[] = {"lks: ",
                         run->names.guard,
                         " stayed in the way of the leave for 30 s: ",
                         run->names.slot_typed[slot - 1],
                         " and ",
                         run->names.typed,
                         " are left\n"};
  say_line(parts, sizeof parts / sizeof parts[0]);
  return true;
}

// unlock of a slot: it waits until the slot is there, as unlock waits for
// its file, and then leaves, the ending signals held from the leave's
// first guard until it is done.
int leave_loop(shared_run* run, int slot) {
  const char* typed = run->names.slot_typed[slot - 1];
  uint32_t deadline = deadline_of(*run->request);
  bool failed_before = false;
  bool waiting = false;
  uint64_t since = 0;
  for (;;) {
    // A leave whose slot is gone already, its guard lost, decides NAME.
    probe_answer seen = run->slot_left
                            ? PROBE_PRESENT
                            : probe_file(run->names.slot_files[slot - 1]);
    if (seen == PROBE_UNKNOWN)
      tell_reason(&run->voice, "lks: cannot tell whether ", typed, " exists",
                  last_failure_reason());
    hold_step step =
        seen == PROBE_PRESENT ? try_leave(run, slot, nullptr) : STEP_WAIT;
    if (step == STEP_DONE) {
      settle_if_shared_late(run);
      let_leave_signals_through(run);
      end_by_kept_signal(run);
      return EXIT_DONE;
    }
    bool busy = step == STEP_WAIT && run->guard_busy;
    if (!busy) {
      waiting = false;
      let_leave_signals_through(run);
      end_by_kept_signal(run);
    }
    if (retry_at_once(run, step, &failed_before))
      continue;
    if ((busy && gave_up_leaving(run, slot, &waiting, &since)) ||
        clock_seconds() > deadline) {
      let_leave_signals_through(run);
      end_by_kept_signal(run);
      return EXIT_TIMED_OUT;
    }
    if (busy)
      pause_in_leave(run);
    else
      pause_poll_interval(POLL_INTERVAL_MS);
  }
}

// The leave once the command has ended: no deadline of -t's, which was
// fixed at the start, but a bound of its own on a guard in the way, and
// no wait for ever on a guard that cannot be made.  The ending signals
// wait until it is done, so that a SIGTERM meanwhile cannot leave the
// slot and NAME behind.
void leave_after_command(shared_run* run) {
  hold_leave_signals(run);
  bool failed_before = false;
  bool waiting = false;
  uint64_t since = 0;
  for (;;) {
    hold_step step = try_leave(run, run->slot, &run->slot_lock);
    if (step == STEP_DONE) {
      settle_if_shared_late(run);
      break;
    }
    if (retry_at_once(run, step, &failed_before))
      continue;
    if (step == STEP_FAILED ||
        gave_up_leaving(run, run->slot, &waiting, &since))
      break;
    pause_in_leave(run);
  }
  if (run->slot_lock.handle >= 0)
    close_file(run->slot_lock.handle);
  run->slot_lock.handle = -1;
  // A signal kept meanwhile went to the command, which has ended: lks
  // ends with the command's status (doc/lease.md, "The guard").
  let_leave_signals_through(run);
}

// Under -s the command's holder renews its slot and NAME.  A NAME that
// another holder made is opened for its times alone; where that cannot
// be, it is said once, and the hold may then be broken by a plain
// waiter's lease once the other holders are gone.
int run_held_command(shared_run* run) {
  const lock_request& request = *run->request;
  int handles[2];
  int count = 0;
  if (run->slot_lock.handle >= 0) {
    handles[count++] = run->slot_lock.handle;
    if (run->name_handle < 0)
      run->name_handle = open_for_times(run->names.file);
    if (run->name_handle >= 0)
      handles[count++] = run->name_handle;
    else
      tell_reason(&run->voice, "lks: ", run->names.typed,
                  " cannot be opened to keep it fresh: a lease may break it",
                  last_failure_reason());
  }
  int status =
      run_command(request.command, handles, count, request.lease_seconds);
  if (run->name_handle >= 0)
    close_file(run->name_handle);
  run->name_handle = -1;
  return status;
}

int join_and_run(shared_run* run) {
  const lock_request& request = *run->request;
  int status = join_loop(run);
  if (status != EXIT_DONE)
    return status;
  if (!request.command) {
    if (run->slot_lock.handle >= 0)
      close_file(run->slot_lock.handle);
    return EXIT_DONE;
  }
  flush_standard_output();
  flush_if_interactive();
  // A holder held up here (a pipe that nobody reads took "Locked") may
  // have been taken for dead meanwhile: it runs the command only while its
  // slot is still its own and NAME still its hold's.  One that does not
  // run it leaves its hold as after the command, so that no NAME stays
  // with no holder.
  if (!still_in_hold(run)) {
    leave_after_command(run);
    return EXIT_TIMED_OUT;
  }
  status = run_held_command(run);
  leave_after_command(run);
  return status;
}

// unlock with a command runs it once the hold has been left, as a plain
// unlock does, holding nothing for it.
int leave_and_run(shared_run* run, int slot) {
  int status = leave_loop(run, slot);
  if (status != EXIT_DONE || !run->request->command)
    return status;
  flush_standard_output();
  flush_if_interactive();
  return run_command(run->request->command, nullptr, 0, 0);
}

bool start_leases(shared_run* run) {
  const lock_request& request = *run->request;
  if (!has_lease(request))
    return false;
  const shared_names& names = run->names;
  size_t count = static_cast<size_t>(names.count);
  run->slot_leases =
      static_cast<lease_watch*>(calloc(count, sizeof(lease_watch)));
  run->slot_looks = static_cast<entry_look*>(calloc(count, sizeof(entry_look)));
  if (run->slot_leases && run->slot_looks &&
      start_lease_watch(&run->voice, names.typed, names.file,
                        request.lease_seconds, &run->name_lease)) {
    if (start_lease_watches(&run->voice, names.slot_typed, names.slot_files,
                            names.count, request.lease_seconds,
                            run->slot_leases))
      return true;
    end_lease_watch(&run->name_lease, false);
  }
  free(run->slot_leases);
  free(run->slot_looks);
  run->slot_leases = nullptr;
  run->slot_looks = nullptr;
  return false;
}

void end_leases(shared_run* run, bool timed_out) {
  if (!run->with_lease)
    return;
  end_lease_watch(&run->name_lease, timed_out);
  end_lease_watches(run->slot_leases, run->names.count, timed_out);
  free(run->slot_leases);
  free(run->slot_looks);
}

}  // namespace

[[gnu::cold]] int run_shared_request(const lock_request& request,
                                     const char* program_name) {
  const char* typed = request.file_name;
  size_t typed_length = strlen(typed);
  int slot = 0;
  if (!request.want_absent) {
    // unlock of NAME.r.K: the hold's names come from NAME.
    slot = shared_slot_of(lock_file_name(request), request.shared);
    size_t suffix = 3;
    for (int k = slot; k > 0; k /= 10)
      ++suffix;
    typed_length -= suffix;
  }
  // NAME as the file system stores it: its slots and its guard are that
  // file's, however NAME was spelt (on Windows "T." is "T").
  typed_length = stored_name_length(typed, typed_length);
  shared_run run{};
  run.request = &request;
  run.voice = voice_for(request);
  run.program_name = program_name;
  run.slot_lock.handle = -1;
  run.name_handle = -1;
  run.keeps = request.command && request.want_absent;
  if (!make_shared_names(typed, typed_length, request.shared, &run.names))
    return EXIT_TIMED_OUT;
  start_guard(&run.voice, run.names.guard,
              "no shared hold can be joined or left while it stands",
              &run.guard);
  draw_holder_mark(&run);
  // The turns take place on NAME, beside a plain lock's.
  // NAME alone, as a plain lock's names are made: nothing is allocated.
  lock_request on_lock = request;
  on_lock.file_name = run.names.typed;
  name_set on_name;
  make_names(on_lock, &on_name);
  turn_state turn;
  start_turns(request, on_name, &run.voice, &turn);
  if (turn.active)
    run.turn = &turn;
  run.with_lease = start_leases(&run);
  int status = slot > 0 ? leave_and_run(&run, slot) : join_and_run(&run);
  drop_stray_at_end(&run);
  end_leases(&run, status == EXIT_TIMED_OUT && run.slot == 0);
  end_turns(&turn);
  free_shared_names(&run.names);
  return status;
}
