/*
 * Answers the platform's file, clock, output and watch calls from the script that a test puts in
 * fake, so the engine runs without touching a real file or sleeping. A test fills the queues, runs
 * the engine, then compares fake.log with the calls it expects. A scripted call first adds its log
 * line and then takes the front result of its queue, so results must be queued in the order of the
 * calls. Most queues stop the run when they are empty, while writes, recalls and wakes fall back
 * to a plain default. Printed text goes to the real standard streams, where tests capture it.
 */
#include "fake_file_ops.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "platform/file_watch.h"

// The process fakes in fake_process.cpp push into this same object's log, which is what puts
// commands and signal holds in one order with the file steps.
fake_platform fake;

namespace {

// A loop that asks for more than its script holds is broken (it spins or
// skips its end); stop the run loudly rather than hang the suite.
template <typename T>
T next(std::deque<T>& queue, const char* what) {
  // An empty queue must be caught here, since front and pop_front on an empty deque are undefined
  // behaviour.
  if (queue.empty()) {
    fprintf(stderr, "fake platform: the script has no more %s results\n", what);
    // The calls so far show where the loop went astray.
    for (const std::string& call : fake.log)
      fprintf(stderr, "  %s\n", call.c_str());
    abort();
  }
  // Copied before the pop, because front gives a reference into the element that pop_front
  // destroys.
  T value = queue.front();
  queue.pop_front();
  return value;
}

}  // namespace

probe_answer probe_file(const char* name) {
  // Logged before the result is taken, so that when the queue is empty the printed log ends with
  // the very call that found nothing.
  fake.log.push_back(std::string("probe ") + name);
  return next(fake.probes, "probe").answer;
}

void pause_poll_interval(int milliseconds) {
  fake.log.push_back("pause " + std::to_string(milliseconds));
}

uint32_t clock_seconds() {
  fake.log.push_back("clock");
  return next(fake.clocks, "clock");
}

int create_file_exclusive(const char* name) {
  fake.log.push_back(std::string("create ") + name);
  return next(fake.creations, "creation");
}

bool creation_lost_race(const char*) {
  return fake.lost_race;
}

bool shows_deletions_late(const char* name) {
  fake.log.push_back(std::string("late ") + name);
  return fake.late_deletions;
}

const char* non_exclusive_client(const char* name) {
  fake.asked_exclusive.push_back(name);
  return fake.non_exclusive;
}

int open_for_times(const char* name) {
  fake.log.push_back(std::string("open for times ") + name);
  // Shares the creations queue with create_file_exclusive: a script that uses both calls lists
  // their handles in one sequence, in call order.
  return next(fake.creations, "creation");
}

bool write_file(int handle, const char* bytes, size_t length) {
  // The bytes are logged by length, so CR LF and other control characters stand in the log as they
  // were written, and an expected line must hold them too.
  fake.log.push_back("write " + std::to_string(handle) + " " +
                     std::string(bytes, length));
  if (fake.writes.empty())
    return true;
  bool whole = fake.writes.front();
  fake.writes.pop_front();
  return whole;
}

void close_file(int handle) {
  fake.log.push_back("close " + std::to_string(handle));
}

int delete_file(const char* name) {
  fake.log.push_back(std::string("delete ") + name);
  return next(fake.deletions, "deletion");
}

const char* program_path(const char* fallback) {
  return fallback;
}

void set_up_standard_output() {}

// The tests capture standard output whole; when it goes out does not show.
void print_line(const char* text, size_t length) {
  fwrite(text, 1, length, stdout);
}

void print_named(const char* head, const char* name, const char* tail) {
  fputs(head, stdout);
  fputs(name, stdout);
  fputs(tail, stdout);
}

void flush_standard_output() {
  fflush(stdout);
}

void print_error(const char* text, size_t length) {
  fwrite(text, 1, length, stderr);
}

void flush_if_interactive() {}

probe_answer probe_file_identity(const char* name, file_identity* identity,
                                 bool* known) {
  fake.log.push_back(std::string("look ") + name);
  // Looks, peeks and reads draw from one queue. Swapping two of these calls in the engine
  // therefore hands each the other's answer, besides changing the log.
  scripted_look look = next(fake.looks, "look");
  *known = look.known;
  // Without a known identity the caller's struct stays as it was, so the engine has to test known
  // before it uses identity.
  if (look.known)
    *identity = look.identity;
  return look.answer;
}

probe_answer look_without_following(const char* name, file_identity* identity,
                                    bool* known, entry_kind* kind) {
  fake.log.push_back(std::string("peek ") + name);
  scripted_look look = next(fake.looks, "peek");
  *known = look.known;
  *kind = look.kind;
  if (look.known)
    *identity = look.identity;
  return look.answer;
}

probe_answer read_without_following(const char* name, file_identity* identity,
                                    bool* known, entry_kind* kind, char* text,
                                    size_t capacity, size_t* length) {
  fake.log.push_back(std::string("read ") + name);
  scripted_look look = next(fake.looks, "read");
  *known = look.known;
  *kind = look.kind;
  *length = 0;
  if (look.known)
    *identity = look.identity;
  // Copies at most capacity bytes and adds no end mark; length alone says where the text ends. A
  // look scripted without a text leaves length at 0, whatever size its identity claims.
  if (look.text)
    for (const char* byte = look.text; *byte && *length < capacity; ++byte)
      text[(*length)++] = *byte;
  return look.answer;
}

bool read_file_identity(int handle, file_identity* identity) {
  fake.log.push_back("identify " + std::to_string(handle));
  scripted_look look = next(fake.owned, "own identity");
  if (look.known)
    *identity = look.identity;
  // False stands for a handle whose identity could not be read back, which a row scripts with a
  // bare probe_answer.
  return look.known;
}

void renew_file_times(int handle) {
  fake.log.push_back("renew " + std::to_string(handle));
}

uint64_t steady_milliseconds() {
  fake.log.push_back("steady");
  return next(fake.steadies, "steady clock");
}

bool recall_sightings(const char* name, file_sighting* lock,
                      file_sighting* guard) {
  fake.log.push_back(std::string("recall ") + name);
  // No kept sightings is a normal state, that of a first run, so an empty queue answers false
  // instead of aborting.
  if (fake.recalls.empty())
    return false;
  *lock = fake.recalls.front().lock;
  *guard = fake.recalls.front().guard;
  fake.recalls.pop_front();
  return true;
}

void remember_sightings(const char* name, const file_sighting& lock,
                        const file_sighting& guard) {
  fake.log.push_back(std::string("remember ") + name);
  fake.remembered.push_back(kept_sightings{lock, guard});
}

void forget_sightings(const char* name) {
  fake.log.push_back(std::string("forget ") + name);
}

// -v's age of a lock: no time stamp to read, so nothing is said.
bool read_modified_seconds(const char*, int64_t*) {
  return false;
}

bool local_time_of(int64_t, local_time*) {
  return false;
}

// Not logged: the mark changes only the lock's text, which the write shows.
void draw_unique_bytes(unsigned char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    bytes[i] = FAKE_UNIQUE_BYTE;
}

size_t stored_name_length(const char* name, size_t length) {
  size_t kept = length;
  // Stops at one character, so a name of nothing but dots does not become empty. With the flag
  // set, "G. ." of length 4 goes to 3, 2 and then 1, leaving "G".
  while (fake.strips_trailing_dots && kept > 1 &&
         (name[kept - 1] == '.' || name[kept - 1] == ' '))
    --kept;
  return kept;
}

bool is_path_separator(char c) {
  return c == '/' || (fake.backslash_separates && c == '\\');
}

const char* last_failure_reason() {
  return fake.failure_reason;
}

int start_file_watch(const char* const* names, int count,
                     watch_changes changes) {
  // The kind of watch is part of the log line: names A and B give "watch written A B" for
  // WATCH_WRITTEN and "watch A B" otherwise.
  std::string entry = changes == WATCH_WRITTEN ? "watch written" : "watch";
  for (int i = 0; i < count; ++i)
    entry += std::string(" ") + names[i];
  fake.log.push_back(entry);
  return fake.watch;
}

int pause_or_wake(int watch, int milliseconds) {
  fake.log.push_back("wake " + std::to_string(watch) + " " +
                     std::to_string(milliseconds));
  if (fake.wakes.empty())
    return 0;
  int ending = fake.wakes.front();
  fake.wakes.pop_front();
  return ending;
}

// The run ends here: the calls so far go to standard error, for a death
// test to compare, and the status says the signal.
void end_by_signal(int signal_number) {
  fake.log.push_back("end by " + std::to_string(signal_number));
  for (const std::string& call : fake.log)
    fprintf(stderr, "%s\n", call.c_str());
  fflush(stderr);
  // _exit skips exit handlers and leaves stdio buffers unwritten, hence the flush of standard
  // error before it. Signal 15 gives status 143.
  _exit(128 + signal_number);
}

void end_file_watch(int watch) {
  fake.log.push_back("unwatch " + std::to_string(watch));
}
