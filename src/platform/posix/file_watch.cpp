#include "platform/file_watch.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/pause.h"

namespace {

// Events about other names that one pause takes before it stops reading
// them until its end, and past which the run gives its watch up: a
// directory that busy would cost the waiter more than polling does.
const int UNRELATED_PER_PAUSE = 32;
const int UNRELATED_GIVE_UP = 64;

// Watches ended and not yet closed: closing an inotify descriptor whose
// watch went a moment ago waits for the kernel's grace period (10 to 30
// ms), and a watch ends on the way from a look to the take and from the
// take to the command.  An ended one is only told to stop (which is
// quick), and is closed once this many more have ended, or by the exit.
// Each is close-on-exec: no command inherits one.
const int PARKED_MOST = 4;

// One watch a run: a waiter waits on one set of names.
struct watch_record {
  int events;   // the inotify descriptor, -1 once given up
  int mark;     // the directory's watch on it
  int signals;  // a signalfd of pause_signals
  char* names;  // the last components, each ended by a null, on the heap
  int count;
};
watch_record the_watch = {-1, -1, -1, nullptr, 0};
bool in_use;
int parked[PARKED_MOST];
int parked_count;

const char* last_component(const char* name) {
  const char* last = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/')
      last = p + 1;
  return last;
}

// The directory of name, as the watch is given it: "." for a bare name.
char* directory_of(const char* name) {
  size_t length = static_cast<size_t>(last_component(name) - name);
  if (length == 0)
    return strdup(".");
  char* directory = static_cast<char*>(malloc(length + 1));
  if (!directory)
    return nullptr;
  memcpy(directory, name, length);
  // "/F" keeps its "/"; "D/F" loses the one before F.
  directory[length > 1 ? length - 1 : length] = '\0';
  return directory;
}

bool names_watched(const char* event_name) {
  const char* name = the_watch.names;
  for (int i = 0; i < the_watch.count; ++i) {
    if (strcmp(name, event_name) == 0)
      return true;
    name += strlen(name) + 1;
  }
  return false;
}

// Stops the kernel's events on the watch without waiting for their end:
// the descriptor is parked, and the oldest one parked is closed where
// there is no room for it, long after its own events stopped.
void give_up_events() {
  if (the_watch.events < 0)
    return;
  inotify_rm_watch(the_watch.events, the_watch.mark);
  if (parked_count == PARKED_MOST) {
    close(parked[0]);
    memmove(parked, parked + 1, (PARKED_MOST - 1) * sizeof parked[0]);
    --parked_count;
  }
  parked[parked_count++] = the_watch.events;
  the_watch.events = -1;
}

// Reads what the watch has queued: whether a watched name changed, and
// how many events named others.  A queue that overflowed may have lost a
// watched name's event, so it counts as a change.
bool read_events(int* unrelated) {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  for (;;) {
    ssize_t length = read(the_watch.events, buffer, sizeof buffer);
    if (length <= 0)
      return changed;  // EAGAIN: all read
    for (char* at = buffer; at < buffer + length;) {
      inotify_event* event = reinterpret_cast<inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED))
        changed = true;
      else if (event->len > 0 && names_watched(event->name))
        changed = true;
      else
        ++*unrelated;
    }
  }
}

long long monotonic_milliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

int take_signal() {
  signalfd_siginfo info;
  if (read(the_watch.signals, &info, sizeof info) != sizeof info)
    return 0;
  return static_cast<int>(info.ssi_signo);
}

// The pause on the watch, with pause_signals blocked: the signalfd hands
// over an ending signal, the inotify descriptor a change.
int watch_pause(int milliseconds) {
  long long until = monotonic_milliseconds() + milliseconds;
  int unrelated = 0;
  for (;;) {
    long long left = until - monotonic_milliseconds();
    if (left <= 0)
      return 0;
    pollfd ready[2] = {{the_watch.signals, POLLIN, 0},
                       {the_watch.events, POLLIN, 0}};
    bool reads_events =
        the_watch.events >= 0 && unrelated < UNRELATED_PER_PAUSE;
    int result = poll(ready, reads_events ? 2 : 1, static_cast<int>(left));
    if (result < 0 && errno != EINTR)
      return sleep_taking_signal(static_cast<int>(left));
    if (result <= 0)
      continue;  // the time is over, or a stop and continue
    if (ready[0].revents) {
      int taken = take_signal();
      if (taken > 0)
        return taken;
    }
    if (reads_events && ready[1].revents) {
      if (read_events(&unrelated))
        return 0;
      if (unrelated >= UNRELATED_GIVE_UP)
        give_up_events();
    }
  }
}

}  // namespace

int start_file_watch(const char* const* names, int count,
                     watch_changes changes) {
  if (in_use || count <= 0)
    return NO_FILE_WATCH;
  size_t room = 0;
  for (int i = 0; i < count; ++i)
    room += strlen(last_component(names[i])) + 1;
  char* kept = static_cast<char*>(malloc(room));
  char* directory = directory_of(names[0]);
  int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  int signals = signalfd(-1, &pause_signals(), SFD_NONBLOCK | SFD_CLOEXEC);
  // Creation, deletion and renaming of a name, and a write's end: a
  // naming's size is its meaning, and it is written after its creation.
  // No attribute changes: the waiters' renewals of their seats would wake
  // every waiter at every poll.  A file written whole only: the kernel
  // then queues no event for the creations and deletions of the other
  // names either, which in a busy room are most of its events.
  uint32_t mask = IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_EXCL_UNLINK;
  if (changes == WATCH_ANY_CHANGE)
    mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM;
  int mark = events < 0 || !directory
                 ? -1
                 : inotify_add_watch(events, directory, mask);
  if (!kept || !directory || events < 0 || signals < 0 || mark < 0) {
    free(kept);
    free(directory);
    if (events >= 0)
      close(events);
    if (signals >= 0)
      close(signals);
    return NO_FILE_WATCH;
  }
  free(directory);
  char* out = kept;
  for (int i = 0; i < count; ++i) {
    const char* last = last_component(names[i]);
    size_t length = strlen(last) + 1;
    memcpy(out, last, length);
    out += length;
  }
  the_watch = watch_record{events, mark, signals, kept, count};
  in_use = true;
  return 0;
}

int pause_or_wake(int watch, int milliseconds) {
  sigset_t mask_before;
  sigprocmask(SIG_BLOCK, &pause_signals(), &mask_before);
  int taken = watch == 0 && in_use ? watch_pause(milliseconds)
                                   : sleep_taking_signal(milliseconds);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  return taken;
}

void end_file_watch(int watch) {
  if (watch != 0 || !in_use)
    return;
  give_up_events();
  close(the_watch.signals);
  free(the_watch.names);
  the_watch = watch_record{-1, -1, -1, nullptr, 0};
  in_use = false;
}
