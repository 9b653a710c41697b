// The calls of platform/process.h, and the open files of the parties'
// processes.  A command is a simulated one of a drawn virtual length: the
// checker sees when it starts and when it ends.
#include <stdio.h>
#include <string.h>

#include "platform/process.h"
#include "sim.h"

namespace {

const int FIRST_HANDLE = 3;
const int FIRST_COMMAND = 1000;

sim_command* command_of(int handle) {
  size_t index = static_cast<size_t>(handle - FIRST_COMMAND);
  return index < world.commands.size() ? &world.commands[index] : nullptr;
}

// A signal that meets a call while the command runs is passed on to it.
void pass_signal_on() {
  take_signal_after_call();
}

}  // namespace

int open_handle(int party, int mount, uint64_t serial, const char* name) {
  world.handles.push_back(sim_handle{party, mount, serial, name, true});
  return FIRST_HANDLE + static_cast<int>(world.handles.size()) - 1;
}

sim_handle* handle_of(int handle) {
  size_t index = static_cast<size_t>(handle - FIRST_HANDLE);
  if (index >= world.handles.size() || !world.handles[index].open)
    return nullptr;
  return &world.handles[index];
}

void close_handles_of(int party) {
  for (sim_handle& handle : world.handles)
    if (handle.party == party)
      handle.open = false;
}

void hold_ending_signals() {
  enter_call("hold signals", nullptr);
  current_party()->signals_held = true;
}

void let_ending_signals_through() {
  enter_call("let signals through", nullptr);
  current_party()->signals_held = false;
  take_signal_after_call();
}

namespace {

int start(char* const* arguments, bool bound, int grace_milliseconds) {
  enter_call(bound ? "start bound" : "start", arguments[0]);
  sim_party* party = current_party();
  party->command_started = true;
  party->started_us = world.now_us;
  party->renewed_us = -1;
  party->signals_held = false;
  sim_command command{};
  command.party = party->id;
  command.start_us = world.now_us;
  command.end_us =
      world.now_us + draw_between(&world.random, party->plan.hold_us_low,
                                  party->plan.hold_us_high);
  command.running = true;
  command.status = 0;
  command.bound = bound;
  command.grace_us = static_cast<int64_t>(grace_milliseconds) * 1000;
  world.commands.push_back(command);
  party->command = static_cast<int>(world.commands.size()) - 1;
  world.running_commands.insert(party->command);
  check_enter(party);
  // A signal held since the lock's creation goes to the command now.
  pass_signal_on();
  return FIRST_COMMAND + party->command;
}

}  // namespace

int start_command(char* const* arguments, int* status) {
  (void)status;
  return start(arguments, false, 0);
}

int start_bound_command(char* const* arguments, int grace_milliseconds,
                        int* status) {
  (void)status;
  return start(arguments, true, grace_milliseconds);
}

int wait_command(int handle) {
  enter_call("wait command", nullptr);
  pass_signal_on();
  sim_command* command = command_of(handle);
  while (command->running)
    sleep_virtual(command->end_us - world.now_us);
  current_party()->command = -1;
  return command->status;
}

bool command_ended_within(int handle, int milliseconds) {
  char text[16];
  snprintf(text, sizeof text, "%d", milliseconds);
  enter_call("ended within", text);
  pass_signal_on();
  sim_command* command = command_of(handle);
  if (command->running)
    sleep_virtual(std::min<int64_t>(static_cast<int64_t>(milliseconds) * 1000,
                                    command->end_us - world.now_us));
  return !command->running;
}

namespace {

// The parties of one machine share its ids, so each party has its own;
// its machine's boot is named by the machine's number.
const uint64_t FIRST_PROCESS_ID = 100;

void put_machine(int machine, char* text, size_t capacity) {
  snprintf(text, capacity, "sim-boot:%d", machine);
}

}  // namespace

bool describe_own_process(own_process* self) {
  enter_call("describe process", nullptr);
  sim_party* party = current_party();
  *self = own_process{};
  self->id = FIRST_PROCESS_ID + static_cast<uint64_t>(party->id);
  self->start = party->process_serial;
  put_machine(party->machine, self->machine, sizeof self->machine);
  snprintf(self->host, sizeof self->host, "sim%d", party->machine);
  // This machine's calendar, as its clock_seconds reads it.
  self->now_seconds =
      (world.now_us +
       world.machines[party->machine].calendar_offset_s * 1000000 +
       CALENDAR_START_SECONDS * 1000000 + 500000) /
      1000000;
  take_signal_after_call();
  return true;
}

// A party killed, ended by a signal or done with its script runs no lks
// any more; one that runs a later request has the id under another start.
process_state process_state_of(const char* machine, uint64_t id,
                               uint64_t start) {
  char text[96];
  snprintf(text, sizeof text, "%s %llu %llu", machine,
           static_cast<unsigned long long>(id),
           static_cast<unsigned long long>(start));
  enter_call("process state", text);
  sim_party* asking = current_party();
  char own[sizeof own_process::machine];
  put_machine(asking->machine, own, sizeof own);
  process_state state = PROCESS_UNTOLD;
  if (strcmp(own, machine) == 0) {
    state = PROCESS_GONE;
    for (const sim_party& party : world.parties)
      if (FIRST_PROCESS_ID + static_cast<uint64_t>(party.id) == id &&
          party.machine == asking->machine && party.state == PARTY_READY &&
          party.process_serial == start)
        state = PROCESS_ALIVE;
  }
  trace_line(std::string("process state ") + text + " -> " +
             (state == PROCESS_GONE    ? "gone"
              : state == PROCESS_ALIVE ? "alive"
                                       : "untold"));
  take_signal_after_call();
  return state;
}
