// describe_own_process and process_state_of on Linux, through /proc.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_ops.h"
#include "platform/process.h"

namespace {

// Digits by hand, not snprintf: in the static build its formatting code
// would be a third of the binary.  value's decimal digits at text, ended
// by a null; their count.
size_t put_decimal(unsigned long long value, char* text) {
  char reversed[24];
  size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (size_t i = 0; i < count; ++i)
    text[i] = reversed[count - 1 - i];
  text[count] = '\0';
  return count;
}

// The whole of a small file of /proc into text, ended by a null; false
// where it cannot be read.
bool read_small_file(const char* path, char* text, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  size_t length = 0;
  for (;;) {
    ssize_t got = read(fd, text + length, capacity - 1 - length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    length += static_cast<size_t>(got);
    if (length == capacity - 1)
      break;
  }
  close(fd);
  text[length] = '\0';
  return length > 0;
}

// Whether this /proc is of this process's own pid namespace: a /proc of
// another (a container that shares the host's) names processes by other
// ids, and what it says of an id would be of another process.
bool proc_is_own() {
  char link[32];
  ssize_t length = readlink("/proc/self", link, sizeof link - 1);
  if (length <= 0)
    return false;
  link[length] = '\0';
  char own[24];
  put_decimal(static_cast<unsigned long long>(getpid()), own);
  return strcmp(link, own) == 0;
}

// The inode of /proc/self/ns/NAME as ":INODE" at out; "" where the kernel
// has no such namespace (time namespaces came with Linux 5.6), so that
// every process of one kernel writes the same form.
bool put_namespace(const char* path, char* out, size_t capacity) {
  struct stat space;
  out[0] = '\0';
  if (stat(path, &space) != 0)
    return errno == ENOENT;
  if (capacity < 26)
    return false;
  out[0] = ':';
  put_decimal(space.st_ino, out + 1);
  return true;
}

// This boot, this pid namespace and this time namespace:
// "BOOTID:PIDNS[:TIMENS]".  A process's start time in /proc is shifted by
// the reader's time namespace (unshare -T, a restored checkpoint), so a
// holder seen from another one would look like a reused id: there it is
// another machine, judged by the lease.
bool read_machine(char* machine, size_t capacity) {
  char boot[64];
  if (!read_small_file("/proc/sys/kernel/random/boot_id", boot, sizeof boot))
    return false;
  size_t length = strcspn(boot, "\n");
  boot[length] = '\0';
  if (length == 0)
    return false;
  for (size_t i = 0; i < length; ++i)
    if (boot[i] <= ' ' || boot[i] > '~' || boot[i] == ':')
      return false;
  char spaces[64];
  size_t pid_length;
  if (!put_namespace("/proc/self/ns/pid", spaces, 26) || !spaces[0] ||
      !proc_is_own())
    return false;
  pid_length = strlen(spaces);
  if (!put_namespace("/proc/self/ns/time", spaces + pid_length, 26))
    return false;
  size_t spaces_length = strlen(spaces);
  if (length + spaces_length >= capacity)
    return false;
  memcpy(machine, boot, length);
  memcpy(machine + length, spaces, spaces_length + 1);
  return true;
}

// A process's state letter and start time (field 22) from /proc/ID/stat;
// false where it cannot be read.  The name in parentheses may hold
// anything, a ")" included, so the fields are counted from the last one.
bool read_stat(const char* path, char* state, uint64_t* start) {
  char text[1024];
  if (!read_small_file(path, text, sizeof text))
    return false;
  const char* after = strrchr(text, ')');
  if (!after || after[1] != ' ')
    return false;
  *state = after[2];
  const char* at = after + 2;
  for (int field = 3; field < 22; ++field) {
    at = strchr(at, ' ');
    if (!at)
      return false;
    ++at;
  }
  uint64_t ticks = 0;
  const char* first = at;
  while (*at >= '0' && *at <= '9' && at - first < 19)
    ticks = ticks * 10 + static_cast<uint64_t>(*at++ - '0');
  if (at == first || (*at != ' ' && *at != '\0'))
    return false;
  *start = ticks;
  return true;
}

}  // namespace

bool describe_own_process(own_process* self) {
  *self = own_process{};
  self->now_seconds = clock_seconds();
  if (gethostname(self->host, sizeof self->host) != 0)
    self->host[0] = '\0';
  self->host[sizeof self->host - 1] = '\0';
  self->id = static_cast<uint64_t>(getpid());
  char state;
  if (!read_machine(self->machine, sizeof self->machine) ||
      !read_stat("/proc/self/stat", &state, &self->start)) {
    self->machine[0] = '\0';
    return false;
  }
  return true;
}

process_state process_state_of(const char* machine, uint64_t id,
                               uint64_t start) {
  char own[sizeof own_process::machine];
  if (id == 0 || id > 0x7FFFFFFF || !read_machine(own, sizeof own) ||
      strcmp(own, machine) != 0)
    return PROCESS_UNTOLD;
  pid_t pid = static_cast<pid_t>(id);
  // kill's answer is of this pid namespace whatever /proc shows (a /proc
  // mounted with hidepid hides another user's living process).
  if (kill(pid, 0) != 0 && errno == ESRCH)
    return PROCESS_GONE;
  char path[40] = "/proc/";
  size_t at = 6 + put_decimal(static_cast<unsigned long long>(pid), path + 6);
  memcpy(path + at, "/stat", 6);
  char state;
  uint64_t now_start;
  if (!read_stat(path, &state, &now_start))
    return PROCESS_UNTOLD;
  // Another start: the holder ended and its id went to a later process.
  // A zombie has ended, and so has its keeper's hold on its command.
  if (now_start != start || state == 'Z' || state == 'X')
    return PROCESS_GONE;
  return PROCESS_ALIVE;
}
