// The calls of platform/file_ops.h, file_watch.h and sightings.h, for the
// party that makes them, through its machine's mount.  One function per
// call: each enters the scheduler first, then answers as its contract and
// the POSIX implementation's rules say.
#include <errno.h>
#include <string.h>
#include <time.h>

#include "platform/file_watch.h"
#include "platform/posix/name_pattern.h"
#include "platform/sightings.h"
#include "platform/text_hash.h"
#include "platform/windows/rules/stored_names.h"
#include "sim.h"

namespace {

const int NOT_ONE_FILE = -1;
const int LOOK_ERRORS[] = {EIO, ESTALE, 0};
const int CREATE_ERRORS[] = {EIO, ENOSPC, EACCES, 0};
const int DELETE_ERRORS[] = {EIO, EACCES, ESTALE, 0};
const int WRITE_ERRORS[] = {EIO, ENOSPC, 0};
const size_t TEXT_READ_LIMIT = 64 * 1024;

sim_party* me() {
  return current_party();
}

int my_mount() {
  return world.machines[me()->machine].mount;
}

sim_machine& my_machine() {
  return world.machines[me()->machine];
}

std::string key_of(const char* name) {
  return stored_name(world.stores[world.mounts[my_mount()].store], name);
}

bool is_unreachable(int error) {
  return error == EIO || error == ENOTCONN || error == ESTALE ||
         error == ETIMEDOUT;
}

probe_answer failed_probe(int error) {
  if (!is_unreachable(error))
    return PROBE_ABSENT;
  me()->last_error = error;
  return PROBE_UNKNOWN;
}

const char* answer_text(probe_answer answer) {
  return answer == PROBE_PRESENT  ? "present"
         : answer == PROBE_ABSENT ? "absent"
                                  : "unknown";
}

std::string identity_text(const file_identity& identity) {
  char text[160];
  snprintf(text, sizeof text, " ino %llu ctime %lld.%09lld size %lld text %llx",
           static_cast<unsigned long long>(identity.inode),
           static_cast<long long>(identity.changed_seconds),
           static_cast<long long>(identity.changed_nanoseconds),
           static_cast<long long>(identity.size),
           static_cast<unsigned long long>(identity.text_hash));
  return text;
}

void trace_result(const std::string& text) {
  trace_line(me()->last_call + " -> " + text);
}

// As the POSIX confirm_by_open: the open asks the server (or what the
// client answers for it), fstat gives the attributes as the mount shows
// them, and the text is read through the same open.
probe_answer confirm_by_open(const char* name, const view_answer& stated,
                             file_identity* identity, bool* known,
                             std::string* read = nullptr) {
  int mount = my_mount();
  uint64_t serial = 0;
  int error = view_open(mount, name, &serial);
  if (error == ENOENT)
    return PROBE_ABSENT;
  if (error && is_unreachable(error))
    return failed_probe(error);
  if (error) {
    if (error == EACCES && identity) {
      *identity = stated.identity;
      *known = true;
    }
    return PROBE_PRESENT;
  }
  // The POSIX look has the kernel fetch the open file's attributes again
  // (statx with AT_STATX_FORCE_SYNC) before its fstat and its read, where
  // it asks for the identity (platform/posix/file_ops.cpp).
  if (identity)
    view_fetch_again(mount, name, serial);
  view_answer status = view_fstat(mount, name, serial);
  if (status.error)
    return is_unreachable(status.error) ? failed_probe(status.error)
                                        : PROBE_PRESENT;
  if (status.kind != ENTRY_FILE)
    return PROBE_ABSENT;
  if (!identity)
    return PROBE_PRESENT;
  *identity = status.identity;
  std::string text;
  error = injected(LOOK_ERRORS);
  if (!error)
    error = view_read(mount, name, serial, &text);
  if (error) {
    identity->text_hash = 0;
    if (is_unreachable(error))
      return failed_probe(error);
    *known = true;
    return PROBE_PRESENT;
  }
  if (text.size() > TEXT_READ_LIMIT)
    text.resize(TEXT_READ_LIMIT);
  identity->text_hash = text_hash(TEXT_HASH_START, text.data(), text.size());
  *known = true;
  if (read)
    *read = text;
  return PROBE_PRESENT;
}

probe_answer probe_pattern(const char* name) {
  const char* pattern = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/')
      pattern = p + 1;
  probe_answer answer = PROBE_ABSENT;
  for (const std::string& entry : view_listing(my_mount())) {
    if (!matches(pattern, entry.c_str()))
      continue;
    view_answer stated = view_stat(my_mount(), entry.c_str());
    if (stated.error) {
      if (failed_probe(stated.error) == PROBE_UNKNOWN)
        answer = PROBE_UNKNOWN;
      continue;
    }
    if (stated.kind != ENTRY_FILE)
      continue;
    probe_answer seen =
        confirm_by_open(entry.c_str(), stated, nullptr, nullptr);
    if (seen == PROBE_PRESENT)
      return PROBE_PRESENT;
    if (seen == PROBE_UNKNOWN)
      answer = PROBE_UNKNOWN;
  }
  return answer;
}

probe_answer probe_one(const char* name, file_identity* identity, bool* known,
                       entry_kind* kind, std::string* read) {
  int error = injected(LOOK_ERRORS);
  view_answer stated = error ? view_answer{} : view_stat(my_mount(), name);
  if (error)
    stated.error = error;
  if (stated.error)
    return failed_probe(stated.error);
  if (kind)
    *kind = stated.kind == ENTRY_FILE        ? ENTRY_FILE
            : stated.kind == ENTRY_LINK      ? ENTRY_LINK
            : stated.kind == ENTRY_DIRECTORY ? ENTRY_DIRECTORY
                                             : ENTRY_OTHER;
  if (stated.kind == ENTRY_FILE)
    return confirm_by_open(name, stated, identity, known, read);
  if (!kind)
    return PROBE_ABSENT;  // a probe follows links: none leads to a file
  *identity = stated.identity;
  *known = true;
  return PROBE_PRESENT;
}

probe_answer traced_probe(const char* call, const char* name,
                          file_identity* identity, bool* known,
                          entry_kind* kind, std::string* read = nullptr) {
  enter_call(call, name);
  me()->looked_at[key_of(name)] = world.now_us;
  if (known)
    *known = false;
  probe_answer answer = is_pattern(name)
                            ? probe_pattern(name)
                            : probe_one(name, identity, known, kind, read);
  std::string text = answer_text(answer);
  if (identity && known && *known)
    text += identity_text(*identity);
  trace_result(text);
  take_signal_after_call();
  return answer;
}

// A change through this mount wakes the watches of this machine's
// parties on that name (a change through another mount brings no event:
// platform/file_watch.h).
void tell_watches(const char* name) {
  std::string key = key_of(name);
  for (sim_party& party : world.parties) {
    if (party.machine != me()->machine || party.watch_dirty < 0)
      continue;
    for (const std::string& watched : party.watched)
      if (watched == key) {
        party.watch_dirty = 1;
        if (party.in_watch_pause && party.ready_us > world.now_us)
          party.ready_us = world.now_us + 100;
      }
  }
}

}  // namespace

probe_answer probe_file(const char* name) {
  return traced_probe("probe", name, nullptr, nullptr, nullptr);
}

probe_answer probe_file_identity(const char* name, file_identity* identity,
                                 bool* known) {
  return traced_probe("look", name, identity, known, nullptr);
}

probe_answer look_without_following(const char* name, file_identity* identity,
                                    bool* known, entry_kind* kind) {
  *kind = ENTRY_OTHER;
  return traced_probe("peek", name, identity, known, kind);
}

probe_answer read_without_following(const char* name, file_identity* identity,
                                    bool* known, entry_kind* kind, char* text,
                                    size_t capacity, size_t* length) {
  *kind = ENTRY_OTHER;
  std::string read;
  probe_answer answer =
      traced_probe("read", name, identity, known, kind, &read);
  *length = read.size() < capacity ? read.size() : capacity;
  memcpy(text, read.data(), *length);
  return answer;
}

bool read_file_identity(int handle, file_identity* identity) {
  enter_call("identify", nullptr);
  sim_handle* open = handle_of(handle);
  bool read = false;
  if (open) {
    view_answer status =
        view_fstat(open->mount, open->name.c_str(), open->serial);
    if (!status.error) {
      *identity = status.identity;
      identity->text_hash = 0;
      read = true;
    }
  }
  trace_result(read ? identity_text(*identity) : "failed");
  take_signal_after_call();
  return read;
}

void draw_unique_bytes(unsigned char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<unsigned char>(draw(&world.random));
}

void renew_file_times(int handle) {
  enter_call("renew", nullptr);
  sim_handle* open = handle_of(handle);
  if (open && world.now_us >= world.mounts[open->mount].down_until_us) {
    sim_file* file =
        file_of(&world.stores[world.mounts[open->mount].store], open->serial);
    file->changed_ns = file->modified_ns =
        server_ns(world.mounts[open->mount].store);
    me()->renewed_us = world.now_us;
    trace_result("renewed");
  } else {
    trace_result("not renewed");
  }
  take_signal_after_call();
}

uint64_t steady_milliseconds() {
  enter_call("steady", nullptr);
  uint64_t now = static_cast<uint64_t>(world.now_us / 1000 +
                                       my_machine().steady_offset_ms);
  take_signal_after_call();
  return now;
}

void pause_poll_interval(int milliseconds) {
  char text[16];
  snprintf(text, sizeof text, "%d", milliseconds);
  enter_call("pause", text);
  // sigtimedwait takes an ending signal in the pause, held or not
  // (platform/posix/pause.cpp), and lks ends by it.
  if (me()->signal_pending)
    end_party(ENDED_SIGNAL_IN_PAUSE, 128 + me()->signal_pending);
  sleep_virtual(static_cast<int64_t>(milliseconds) * 1000);
}

uint32_t clock_seconds() {
  enter_call("clock", nullptr);
  // Calendar seconds on this machine's clock, rounded as POSIX's is.
  int64_t us = world.now_us + my_machine().calendar_offset_s * 1000000 +
               CALENDAR_START_SECONDS * 1000000;
  uint32_t seconds = static_cast<uint32_t>((us + 500000) / 1000000);
  take_signal_after_call();
  return seconds;
}

int create_file_exclusive(const char* name) {
  enter_call("create", name);
  int handle = -1;
  int error = is_pattern(name) ? NOT_ONE_FILE : injected(CREATE_ERRORS);
  if (!error) {
    uint64_t serial = 0;
    error = view_create(my_mount(), name, me()->id, &serial);
    if (!error) {
      handle = open_handle(me()->id, my_mount(), serial, name);
      note_created(me(), serial, key_of(name));
      tell_watches(name);
    }
  }
  if (error)
    me()->last_error = error;
  trace_result(handle >= 0 ? "handle " + std::to_string(handle)
                           : std::string("failed: ") +
                                 (error > 0 ? strerror(error) : "pattern"));
  take_signal_after_call();
  return handle;
}

int open_for_times(const char* name) {
  enter_call("open for times", name);
  int handle = -1;
  int error = injected(CREATE_ERRORS);
  uint64_t serial = 0;
  if (!error)
    error = view_open(my_mount(), name, &serial);
  if (!error) {
    view_answer status = view_fstat(my_mount(), name, serial);
    error = status.error                ? status.error
            : status.kind != ENTRY_FILE ? EINVAL
                                        : 0;
  }
  if (!error)
    handle = open_handle(me()->id, my_mount(), serial, name);
  else
    me()->last_error = error;
  trace_result(handle >= 0 ? "handle " + std::to_string(handle)
                           : std::string("failed: ") + strerror(error));
  take_signal_after_call();
  return handle;
}

const char* non_exclusive_client(const char*) {
  // Every simulated file system creates exclusively.  No scheduling point:
  // the runs of the regression seeds keep their interleavings.
  return nullptr;
}

bool shows_deletions_late(const char* name) {
  enter_call("late", name);
  bool late = view_shows_deletions_late(my_mount());
  trace_result(late ? "true" : "false");
  take_signal_after_call();
  return late;
}

bool write_file(int handle, const char* bytes, size_t length) {
  enter_call("write", nullptr);
  sim_handle* open = handle_of(handle);
  int error = injected(WRITE_ERRORS);
  bool written =
      open && !error && world.now_us >= world.mounts[open->mount].down_until_us;
  if (written) {
    int store = world.mounts[open->mount].store;
    sim_file* file = file_of(&world.stores[store], open->serial);
    file->text.append(bytes, length);
    file->changed_ns = file->modified_ns = server_ns(store);
    trace_result(std::to_string(length) + " bytes");
  } else {
    if (error)
      me()->last_error = error;
    trace_result("lost");
  }
  take_signal_after_call();
  return written;
}

void close_file(int handle) {
  enter_call("close", nullptr);
  sim_handle* open = handle_of(handle);
  if (open)
    open->open = false;
  take_signal_after_call();
}

int delete_file(const char* name) {
  enter_call("delete", name);
  int error = is_pattern(name) ? NOT_ONE_FILE : injected(DELETE_ERRORS);
  if (!error)
    error = view_unlink(my_mount(), name, me()->id);
  sim_file* kept =
      error > 0 && error != ENOENT
          ? file_at(&world.stores[world.mounts[my_mount()].store], key_of(name))
          : nullptr;
  if (kept) {
    world.kept_files.insert(kept->serial);
    note_given_up(me(), kept->serial);
  }
  if (error)
    me()->last_error = error;
  else
    tell_watches(name);
  trace_result(error ? std::string("failed: ") +
                           (error > 0 ? strerror(error) : "pattern")
                     : "deleted");
  take_signal_after_call();
  return error ? -1 : 0;
}

bool read_modified_seconds(const char* name, int64_t* seconds) {
  enter_call("modified", name);
  view_answer status = view_stat(my_mount(), name);
  if (!status.error)
    *seconds = status.identity.changed_seconds;
  take_signal_after_call();
  return status.error == 0;
}

bool local_time_of(int64_t seconds, local_time* when) {
  time_t at = static_cast<time_t>(seconds);
  struct tm utc;
  if (!gmtime_r(&at, &utc))
    return false;
  *when = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
           utc.tm_min};
  return true;
}

// Pure answers, no scheduling point: they touch nothing shared.
bool is_path_separator(char c) {
  sim_party* party = me();
  return c == '/' || (party && party->backslash_separates && c == '\\');
}

const char* last_failure_reason() {
  int error = me()->last_error;
  if (error == NOT_ONE_FILE)
    return "a name with * or ? names no one file";
  return error ? strerror(error) : nullptr;
}

const char* program_path(const char*) {
  return "/usr/local/bin/lks";
}

void set_up_standard_output() {}

namespace {

void output(const char* call, const std::string& text, bool error) {
  enter_call(call, nullptr);
  sim_party* party = me();
  (error ? party->err : party->out) += text;
  std::string shown = text;
  if (!shown.empty() && shown.back() == '\n')
    shown.pop_back();
  trace_result((error ? "stderr: " : "stdout: ") + shown);
  take_signal_after_call();
}

}  // namespace

void print_line(const char* text, size_t length) {
  output("print", std::string(text, length), false);
  if (std::string(text, length) == "Locked.\n")
    me()->locked_us = world.now_us;
}

void print_named(const char* head, const char* name, const char* tail) {
  output("print", std::string(head) + name + tail, false);
  if (strcmp(head, "Locked ") == 0) {
    me()->locked_us = world.now_us;
    note_locked(me(), name);
  }
  // Where lks cannot tell, it keeps the lock and says so (doc/lease.md).
  sim_file* kept =
      strcmp(head, "Not unlocked: ") == 0 &&
              strstr(tail, " may be another holder's") == tail
          ? file_at(&world.stores[world.mounts[my_mount()].store], key_of(name))
          : nullptr;
  if (kept)
    world.kept_files.insert(kept->serial);
}

void flush_standard_output() {
  enter_call("flush", nullptr);
  take_signal_after_call();
}

namespace {

void keep(const std::string& name) {
  sim_file* kept = file_at(&world.stores[world.mounts[my_mount()].store],
                           key_of(name.c_str()));
  if (kept)
    world.kept_files.insert(kept->serial);
}

// A leave that gave up on a guard busy for its whole bound leaves its
// slot and NAME, "freed as a killed reader's are" (doc/usage.md).
void note_leave_given_up(const std::string& line) {
  const std::string said = " stayed in the way of the leave for 30 s: ";
  const std::string tail = " are left\n";
  size_t at = line.find(said);
  size_t and_at = line.find(" and ", at == std::string::npos ? 0 : at);
  if (at == std::string::npos || and_at == std::string::npos ||
      line.size() < tail.size() ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return;
  size_t slot_from = at + said.size();
  keep(line.substr(slot_from, and_at - slot_from));
  size_t name_from = and_at + 5;
  keep(line.substr(name_from, line.size() - tail.size() - name_from));
}

// A holder that cannot tell its slot its own at the look before its
// command runs nothing and leaves the slot, as a release that cannot tell
// leaves its lock (doc/lease.md: "If it cannot tell ... it leaves the
// lock too").
void note_not_run(const std::string& line) {
  // Broken, or where no look could tell ("cannot tell whether NAME is
  // still this run's lock").
  std::string head = "lks: cannot tell whether ";
  std::string tail = " is still this run's lock: the command was not run\n";
  if (line.compare(0, head.size(), head) != 0) {
    head = "lks: ";
    tail = " is no longer this run's lock: the command was not run\n";
  }
  if (line.size() < head.size() + tail.size() ||
      line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return;
  std::string name =
      line.substr(head.size(), line.size() - head.size() - tail.size());
  sim_file* file = file_at(&world.stores[world.mounts[my_mount()].store],
                           key_of(name.c_str()));
  if (file && file->creator == me()->id)
    world.kept_files.insert(file->serial);
}

// A guard whose own look could not tell it this run's stays, and lks
// says so (doc/lease.md: "where it still cannot tell, the guard stays");
// others judge it stale after the guard's bound.
void note_guard_kept(const std::string& line) {
  const std::string head = "lks: cannot tell whether ";
  const std::string said = " is still this run's guard, and leaves it";
  size_t at = line.find(said);
  if (line.compare(0, head.size(), head) != 0 || at == std::string::npos)
    return;
  keep(line.substr(head.size(), at - head.size()));
}

// A slot that a run gave up while its look could not tell whose it was,
// and could not drop by the run's end, stays, and lks says so
// (doc/usage.md, a join that gives up its slot: "past that it says `lks:
// cannot tell whether NAME.r.k is still this run's slot: it is left`").
void note_stray_kept(const std::string& line) {
  const std::string head = "lks: cannot tell whether ";
  const std::string said = " is still this run's slot: it is left";
  const std::string busy = " stayed in the way for 30 s: ";
  const std::string gave_up = ", a slot this run gave up, is left";
  size_t at = line.find(said);
  if (line.compare(0, head.size(), head) == 0 && at != std::string::npos)
    keep(line.substr(head.size(), at - head.size()));
  size_t from = line.find(busy);
  size_t to = line.find(gave_up);
  if (from != std::string::npos && to != std::string::npos && to > from)
    keep(line.substr(from + busy.size(), to - from - busy.size()));
}

// A reader that runs no command after its "Locked" (its hold no longer
// its own, or a look that cannot tell) is not inside: it leaves at once
// (doc/usage.md: "Either way it then leaves as after a command").
void note_command_not_run(const std::string& line) {
  const std::string tail = ": the command was not run\n";
  if (line.size() >= tail.size() &&
      line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
    me()->in_shared = false;
}

}  // namespace

void print_error(const char* text, size_t length) {
  std::string line(text, length);
  output("print error", line, true);
  note_command_not_run(line);
  note_leave_given_up(line);
  note_not_run(line);
  note_guard_kept(line);
  note_stray_kept(line);
}

void flush_if_interactive() {}

// Every watch wakes on any change of its names, WATCH_WRITTEN too (its
// contract lets it).
int start_file_watch(const char* const* names, int count, watch_changes) {
  enter_call("watch", count > 0 ? names[0] : nullptr);
  sim_party* party = me();
  party->watched.clear();
  for (int i = 0; i < count; ++i)
    party->watched.push_back(key_of(names[i]));
  party->watch_dirty = 0;
  take_signal_after_call();
  return party->id;
}

int pause_or_wake(int watch, int milliseconds) {
  char text[16];
  snprintf(text, sizeof text, "%d", milliseconds);
  enter_call("wake", text);
  sim_party* party = me();
  int ending = party->signal_pending;
  if (ending) {
    // The pause returns the signal for the caller to tidy up.
    party->signal_pending = 0;
    trace_result("signal " + std::to_string(ending));
    return ending;
  }
  if (watch != NO_FILE_WATCH && party->watch_dirty > 0) {
    party->watch_dirty = 0;
    trace_result("changed");
    return 0;
  }
  party->in_watch_pause = watch != NO_FILE_WATCH;
  sleep_virtual(static_cast<int64_t>(milliseconds) * 1000);
  party->in_watch_pause = false;
  if (party->watch_dirty > 0)
    party->watch_dirty = 0;
  return 0;
}

void end_by_signal(int signal_number) {
  enter_call("end by signal", nullptr);
  end_party(ENDED_SIGNAL_IN_PAUSE, 128 + signal_number);
}

void end_file_watch(int) {
  enter_call("unwatch", nullptr);
  me()->watched.clear();
  me()->watch_dirty = -1;
  take_signal_after_call();
}

bool recall_sightings(const char* name, file_sighting* lock,
                      file_sighting* guard) {
  enter_call("recall", name);
  auto& kept = my_machine().sightings;
  auto found = kept.find(key_of(name));
  bool recalled = found != kept.end();
  if (recalled) {
    *lock = found->second.first;
    *guard = found->second.second;
  }
  take_signal_after_call();
  return recalled;
}

void remember_sightings(const char* name, const file_sighting& lock,
                        const file_sighting& guard) {
  enter_call("remember", name);
  my_machine().sightings[key_of(name)] = std::make_pair(lock, guard);
  take_signal_after_call();
}

void forget_sightings(const char* name) {
  enter_call("forget", name);
  my_machine().sightings.erase(key_of(name));
  take_signal_after_call();
}

bool creation_lost_race(const char* name) {
  enter_call("lost race", name);
  // As the POSIX call: EEXIST or sshfs's EPERM, and a regular file at the
  // name, or none any more after EEXIST.
  int error = me()->last_error;
  bool lost = false;
  if (error == EEXIST || error == EPERM) {
    view_answer stated = view_stat(my_mount(), name);
    if (stated.error)
      lost = error == EEXIST && stated.error == ENOENT;
    else if (stated.kind == ENTRY_DIRECTORY)
      me()->last_error = EISDIR;
    else
      lost = stated.kind == ENTRY_FILE;
  }
  trace_result(lost ? "true" : "false");
  take_signal_after_call();
  return lost;
}

// A pure answer, as is_path_separator: where the party's OS is Windows-like,
// the name less the dots and blanks that end its last component.
size_t stored_name_length(const char* name, size_t length) {
  sim_party* party = me();
  if (!party || !party->backslash_separates)
    return length;
  return windows_stored_length(name, length);
}
