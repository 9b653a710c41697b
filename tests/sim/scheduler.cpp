// The baton and virtual time: one party runs at a time, and at each of its
// seam calls the seed's generator picks who goes next and which fault, if
// any, meets the call.  Nothing depends on the OS's scheduler: a party runs
// only while it holds the baton, and the scheduler waits until it hands it
// back.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim.h"

sim_world world;

namespace {

std::mutex baton;
std::condition_variable scheduler_wake;
bool scheduler_turn;
thread_local sim_party* running;

std::condition_variable& wake_of(sim_party* party) {
  return *static_cast<std::condition_variable*>(party->wake);
}

// Hands the baton to the scheduler and waits until it is given back.
void hand_back(sim_party* party, bool ever_again) {
  std::unique_lock<std::mutex> lock(baton);
  party->go = false;
  scheduler_turn = true;
  scheduler_wake.notify_one();
  if (!ever_again)
    for (;;)
      wake_of(party).wait(lock);
  wake_of(party).wait(lock, [party] { return party->go; });
}

void resume(sim_party* party) {
  std::unique_lock<std::mutex> lock(baton);
  scheduler_turn = false;
  party->go = true;
  wake_of(party).notify_one();
  scheduler_wake.wait(lock, [] { return scheduler_turn; });
}

void party_thread(sim_party* party) {
  {
    std::unique_lock<std::mutex> lock(baton);
    wake_of(party).wait(lock, [party] { return party->go; });
  }
  running = party;
  run_party_script(party);
  party->state = PARTY_DONE;
  trace_line("script done");
  hand_back(party, false);
}

// What one call costs in virtual time: a round trip to a share is slower
// than a local disk's call.
int64_t call_cost(const sim_party& party) {
  const sim_mount& mount = world.mounts[world.machines[party.machine].mount];
  if (mount.kind == VIEW_LOCAL)
    return draw_between(&world.random, 5, 200);
  return draw_between(&world.random, 100, 3000);
}

std::string seconds_text(int64_t us) {
  char text[32];
  snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
  return text;
}

// A kill: the party is never resumed, its files stay, its handles close.
// A command started bound to its lks (start_bound_command, under -s) ends
// within its grace; any other runs on to its end.
void kill_party(sim_party* party) {
  party->state = PARTY_DEAD;
  party->ended = ENDED_KILLED;
  ++world.kills;
  close_handles_of(party->id);
  if (party->command >= 0 && world.commands[party->command].running &&
      world.commands[party->command].bound) {
    sim_command& command = world.commands[party->command];
    command.end_us = std::min(command.end_us, world.now_us + command.grace_us);
    command.status = 128 + SIGKILL;
  }
  if (party->holding && party->plan.script_form)
    check_leave(party);
}

// The fault that meets party's call, drawn from the seed's mix; true when
// the party is not to run now (killed or stopped).
bool draw_fault(sim_party* party, const std::string& call) {
  if (world.now_us >= world.faults_end_us)
    return false;
  const fault_mix& mix = world.faults;
  char line[200];
  // The search for an empty dead lock kills only where a lock was just
  // made and has no text yet.
  bool may_kill = world.profile != "item7" || call.compare(0, 5, "write") == 0;
  if (world.kills < mix.most_kills && may_kill &&
      draw_chance(&world.random, mix.kill)) {
    snprintf(line, sizeof line, "P%d killed at %s", party->id, call.c_str());
    trace_line(line);
    kill_party(party);
    return true;
  }
  // The search for a reader held up by its output stops only there.
  bool may_stop = world.profile != "item1" ||
                  call.compare(0, 5, "print") == 0 ||
                  call.compare(0, 5, "flush") == 0;
  if (may_stop && draw_chance(&world.random, mix.stop)) {
    int64_t length = draw_between(&world.random, 100000, mix.stop_high_us);
    party->stops.push_back(sim_stop{world.now_us, world.now_us + length, call});
    party->ready_us = world.now_us + length;
    snprintf(line, sizeof line, "P%d stopped for %s at %s", party->id,
             seconds_text(length).c_str(), call.c_str());
    trace_line(line);
    return true;
  }
  // The search for a signal in a leave's pause sends them only at pauses.
  bool may_signal =
      world.profile != "item4a" || call.compare(0, 5, "pause") == 0;
  if (!party->signal_pending && may_signal &&
      draw_chance(&world.random, mix.signal)) {
    const int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
    party->signal_pending = SIGNALS[draw_between(&world.random, 0, 2)];
    snprintf(line, sizeof line, "P%d sent signal %d at %s", party->id,
             party->signal_pending, call.c_str());
    trace_line(line);
  }
  if (draw_chance(&world.random, mix.error)) {
    const int ERRORS[] = {EIO, ENOSPC, ESTALE, EACCES};
    party->injected_error = ERRORS[draw_between(&world.random, 0, 3)];
  }
  if (draw_chance(&world.random, mix.mount_away)) {
    sim_mount& mount = world.mounts[world.machines[party->machine].mount];
    int64_t length = draw_between(&world.random, 500000, 10000000);
    mount.down_until_us = world.now_us + length;
    mount.away.push_back(sim_stop{world.now_us, mount.down_until_us, "away"});
    snprintf(line, sizeof line, "mount %d of P%d away for %s",
             world.machines[party->machine].mount, party->id,
             seconds_text(length).c_str());
    trace_line(line);
  }
  return false;
}

void end_commands() {
  for (auto it = world.running_commands.begin();
       it != world.running_commands.end();) {
    sim_command& command = world.commands[*it];
    if (command.end_us > world.now_us) {
      ++it;
      continue;
    }
    it = world.running_commands.erase(it);
    command.running = false;
    sim_party* party = &world.parties[command.party];
    char line[120];
    snprintf(line, sizeof line, "command of P%d ends with %d", party->id,
             command.status);
    trace_line(line);
    if (party->holding)
      check_leave(party);
  }
}

// The next moment anything happens: a party's time or a command's end.
int64_t next_event() {
  int64_t next = INT64_MAX;
  for (const sim_party& party : world.parties)
    if (party.state == PARTY_READY)
      next = std::min(next, party.ready_us);
  for (int index : world.running_commands)
    next = std::min(next, world.commands[index].end_us);
  return next;
}

void schedule() {
  std::vector<sim_party*> ready;
  while (world.failure.empty()) {
    end_commands();
    ready.clear();
    for (sim_party& party : world.parties)
      if (party.state == PARTY_READY && party.ready_us <= world.now_us)
        ready.push_back(&party);
    if (ready.empty()) {
      int64_t next = next_event();
      if (next == INT64_MAX)
        return;
      if (next > world.hard_end_us) {
        world.now_us = world.hard_end_us;
        return;
      }
      world.now_us = std::max(world.now_us, next);
      continue;
    }
    sim_party* party = ready[draw_between(
        &world.random, 0, static_cast<int64_t>(ready.size()) - 1)];
    std::string call = party->at_call;
    party->at_call.clear();
    if (!call.empty() && draw_fault(party, call)) {
      if (party->state == PARTY_READY)
        party->at_call = call;  // a stop: the call comes when it ends
      continue;
    }
    resume(party);
  }
}

}  // namespace

sim_party* current_party() {
  return running;
}

void trace_line(const std::string& line) {
  char head[48];
  snprintf(head, sizeof head, "%11.6f ",
           static_cast<double>(world.now_us) / 1e6);
  std::string text = head;
  if (running) {
    char who[16];
    snprintf(who, sizeof who, "P%-2d ", running->id);
    text += who;
  } else {
    text += "    ";
  }
  world.trace.push_back(text + line);
}

void enter_call(const char* call, const char* name) {
  sim_party* party = running;
  party->at_call = std::string(call) + (name ? std::string(" ") + name : "");
  party->ready_us = world.now_us + call_cost(*party);
  std::string made = party->at_call;
  hand_back(party, true);
  party->last_call = made;
}

void sleep_virtual(int64_t us) {
  sim_party* party = running;
  party->ready_us = world.now_us + us;
  hand_back(party, true);
}

void end_party(ending how, int status) {
  sim_party* party = running;
  party->state = PARTY_DEAD;
  party->ended = how;
  char line[80];
  snprintf(line, sizeof line, "ends with status %d", status);
  trace_line(line);
  close_handles_of(party->id);
  if (party->holding && party->plan.script_form)
    check_leave(party);
  hand_back(party, false);
  abort();  // never reached: the party is never resumed
}

int injected(const int* errors) {
  sim_party* party = running;
  int error = party->injected_error;
  if (error == 0)
    return 0;
  for (const int* e = errors; *e; ++e)
    if (*e == error) {
      party->injected_error = 0;
      return error;
    }
  return 0;
}

void take_signal_after_call() {
  sim_party* party = running;
  int signal_number = party->signal_pending;
  if (signal_number == 0 || party->signals_held)
    return;
  party->signal_pending = 0;
  if (party->command_started) {
    // Passed on to the command (platform/process.h), or, once it has
    // ended, taken by lks's handler and let be: lks goes on.
    if (party->command >= 0 && world.commands[party->command].running) {
      sim_command& command = world.commands[party->command];
      command.end_us = world.now_us;
      command.status = 128 + signal_number;
    }
    return;
  }
  end_party(ENDED_SIGNAL_AT_CALL, 128 + signal_number);
}

int run_seed(uint64_t seed, const char* profile, bool verbose_trace,
             bool brief) {
  world.profile = profile;
  draw_world(seed);
  world.verbose_trace = verbose_trace;
  // Never destroyed: parked parties wait on them until the child ends.
  auto* wakes = new std::vector<std::condition_variable>(world.parties.size());
  for (size_t i = 0; i < world.parties.size(); ++i) {
    world.parties[i].wake = &(*wakes)[i];
    std::thread(party_thread, &world.parties[i]).detach();
  }
  schedule();
  if (world.failure.empty())
    check_end();
  if (world.failure.empty()) {
    if (verbose_trace)
      for (const std::string& line : world.trace)
        printf("%s\n", line.c_str());
    printf("seed %llu: passed (%s; %zu calls, %.1f s simulated)\n",
           static_cast<unsigned long long>(seed), world.world_line.c_str(),
           world.trace.size(), static_cast<double>(world.now_us) / 1e6);
    return 0;
  }
  printf("seed %llu: %s\n", static_cast<unsigned long long>(seed),
         world.world_line.c_str());
  if (!brief)
    for (const std::string& line : world.trace)
      printf("%s\n", line.c_str());
  printf("seed %llu FAILED: %s\n", static_cast<unsigned long long>(seed),
         world.failure.c_str());
  printf("replay: build/dev/tests/lks_sim%s%s --seed %llu\n",
         *profile ? " --profile " : "", profile,
         static_cast<unsigned long long>(seed));
  return 1;
}
