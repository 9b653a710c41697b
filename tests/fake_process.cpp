#include "fake_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fake_file_ops.h"
#include "platform/process.h"

own_process fake_own_process() {
  own_process own = {};
  own.id = 4242;
  own.start = 777;
  strcpy(own.machine, "fake-boot:1");
  strcpy(own.host, "fakehost");
  own.now_seconds = 1800000000;
  return own;
}

fake_commands fake_command;
const char* const FAKE_COMMAND_OUTPUT = "[command]\n";

namespace {

template <typename T>
T next(std::deque<T>& queue, const char* what) {
  if (queue.empty()) {
    fprintf(stderr, "fake process: the script has no more %s results\n", what);
    abort();
  }
  T value = queue.front();
  queue.pop_front();
  return value;
}

}  // namespace

// Logged only where a row asks (signal_holds_logged): a hold changes no
// step of the run, only which signals end it, and where it stands among
// the steps.
void hold_ending_signals() {
  if (fake.signal_holds_logged)
    fake.log.push_back("hold signals");
}

void let_ending_signals_through() {
  if (fake.signal_holds_logged)
    fake.log.push_back("let signals through");
}

namespace {

int start(char* const* arguments, int grace_milliseconds, int* status) {
  fake_command.graces.push_back(grace_milliseconds);
  std::string entry = "start";
  for (char* const* argument = arguments; *argument; ++argument)
    entry += std::string(" ") + *argument;
  fake.log.push_back(entry);
  int handle = next(fake_command.starts, "start");
  if (handle < 0) {
    *status = -handle;
    return -1;
  }
  ssize_t written =
      write(STDOUT_FILENO, FAKE_COMMAND_OUTPUT, strlen(FAKE_COMMAND_OUTPUT));
  (void)written;
  return handle;
}

}  // namespace

int start_command(char* const* arguments, int* status) {
  return start(arguments, -1, status);
}

// Logged as start_command is, so that the order of calls reads the same;
// the grace that the engine asked for is kept for the tests to see.
int start_bound_command(char* const* arguments, int grace_milliseconds,
                        int* status) {
  return start(arguments, grace_milliseconds, status);
}

int wait_command(int handle) {
  fake.log.push_back("wait " + std::to_string(handle));
  return next(fake_command.statuses, "status");
}

bool command_ended_within(int handle, int milliseconds) {
  fake.log.push_back("ended " + std::to_string(handle) + " " +
                     std::to_string(milliseconds));
  return next(fake_command.ended, "ended");
}

bool describe_own_process(own_process* self) {
  *self = fake_command.own;
  return self->machine[0] != '\0';
}

process_state process_state_of(const char* machine, uint64_t id,
                               uint64_t start) {
  fake.log.push_back(std::string("holder ") + machine + " " +
                     std::to_string(id) + " " + std::to_string(start));
  return next(fake_command.holders, "holder");
}
