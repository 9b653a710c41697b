#include "platform/file_ops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/identity_from_status.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/name_pattern.h"
#include "platform/text_hash.h"

// [[gnu::cold]] marks what a quick run (a plain name, no -s, -f or -v, no
// failure) never calls: it is compiled for size and placed apart from the
// quick path, whose pages every run maps.

namespace {

// Why the last step failed, for last_failure_reason: an errno, or
// NOT_ONE_FILE for a pattern that was to be created or deleted.
const int NOT_ONE_FILE = -1;
int last_error = 0;

// A loop, not strpbrk and strrchr: every probe of a plain name passes
// here, and in the dynamically linked build each C library string function
// that a run calls pages in another piece of the library.
const char* last_slash_of(const char* name) {
  const char* found = nullptr;
  for (; *name; ++name)
    if (*name == '/')
      found = name;
  return found;
}

// The answers of a file system that could not be asked: a share whose
// server or connection is gone.  Taking one for "no such file" would let
// wait end and lock create a second lock while the first still stands on
// the server.  Every other failure (no such name or directory, no right to
// search, a name too long) is a real answer: absent.
bool is_unreachable(int error) {
  switch (error) {
    case EIO:
    case ENOTCONN:
    case ESTALE:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// A file system that could not be asked: the one failure of a probe that
// says why a wait goes on.
probe_answer unknown_for(int error) {
  last_error = error;
  return PROBE_UNKNOWN;
}

probe_answer failed_probe(int error) {
  return is_unreachable(error) ? unknown_for(error) : PROBE_ABSENT;
}

// The most of a file whose bytes an identity hashes: a lock's text is a
// line or two, and a large file under the name is no lock of lks's.
const off_t TEXT_READ_LIMIT = 64 * 1024;

// Where a look also wants the start of a file's text: up to capacity
// bytes of it into text, *length their count.
struct text_start {
  char* text;
  size_t capacity;
  size_t* length;
};

// The hash of what file holds, read from its start; 0 when a read fails.
// The first bytes go to start too, where it is not null.
[[gnu::cold]] uint64_t hash_of_text(int file, const text_start* start) {
  // O_DIRECT wants a buffer aligned to the device's blocks.  On the stack:
  // only the lease and the turns read a text, and a static one would put
  // a page-aligned gap into every run's data.
  alignas(4096) char block[4096];
  uint64_t hash = TEXT_HASH_START;
  for (off_t offset = 0; offset < TEXT_READ_LIMIT;) {
    ssize_t got = pread(file, block, sizeof block, offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return 0;
    if (got == 0)
      break;
    hash = text_hash(hash, block, static_cast<size_t>(got));
    if (start && offset < static_cast<off_t>(start->capacity)) {
      size_t room = start->capacity - static_cast<size_t>(offset);
      size_t taken = static_cast<size_t>(got) < room ? got : room;
      memcpy(start->text + offset, block, taken);
      *start->length = static_cast<size_t>(offset) + taken;
    }
    offset += got;
  }
  return hash;
}

// Opens name to read it.  Where the identity is wanted, past the page
// cache (O_DIRECT): through sshfs, a file that another mount replaced kept
// its old size here, and a read through the cache stopped at that size.  A
// file system that refuses O_DIRECT is read through the cache.
int open_to_read(int directory, const char* name, bool direct,
                 int more_flags = 0) {
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | more_flags;
  if (direct) {
    int file = openat(directory, name, flags | O_DIRECT);
    if (file >= 0 || errno != EINVAL)
      return file;
  }
  return openat(directory, name, flags);
}

// The text's hash, through the open file, or through a second open of the
// name without O_DIRECT where the direct read was refused.
[[gnu::cold]] uint64_t text_hash_of(int directory, const char* name, int file,
                                    const text_start* start) {
  uint64_t hash = hash_of_text(file, start);
  if (hash != 0 || errno != EINVAL)
    return hash;
  int again = open_to_read(directory, name, false);
  if (again < 0)
    return 0;
  struct stat first;
  struct stat second;
  // The same file, not one that took the name in between.
  if (fstat(file, &first) == 0 && fstat(again, &second) == 0 &&
      first.st_dev == second.st_dev && first.st_ino == second.st_ino)
    hash = hash_of_text(again, start);
  close(again);
  return hash;
}

// The kernel's reply layout of statx (linux/stat.h), spelt out here: musl
// has neither the call nor the record.  Only its size matters, since the
// reply is not read.
struct statx_reply {
  unsigned char bytes[256];
};
const unsigned STATX_FORCE_SYNC = 0x2000;  // AT_STATX_FORCE_SYNC
const unsigned STATX_EMPTY_PATH = 0x1000;  // AT_EMPTY_PATH
const unsigned STATX_BASIC = 0x7FF;        // STATX_BASIC_STATS

// Has the kernel ask the file system again for the attributes of the open
// file, so that the fstat and the read that follow see the server's.
// Through sshfs, the open itself fetches the file's attributes from the
// server, but the kernel keeps the size that it held before, and a read
// stops at that size, even with O_DIRECT: a breaker whose last look had
// seen an empty lock read the new lock that another mount had put in its
// place as empty too, and broke it (its text, the one thing that tells
// the two apart, read as nothing).  False, with errno, where the file
// system could not be asked, as for any other step of the look; a kernel
// without statx (ENOSYS) or a file system that refuses it leaves the
// attributes as they were.
[[gnu::cold]] bool refresh_attributes(int file) {
  statx_reply reply;
  long answer =
      syscall(SYS_statx, file, "", STATX_EMPTY_PATH | STATX_FORCE_SYNC,
              STATX_BASIC, &reply);
  return answer == 0 || !is_unreachable(errno);
}

// A network file system answers stat from its cache (sshfs's lasts 20 s),
// so a lock deleted on another machine still looks present; an open is sent
// to the server.  Only what stat or the directory showed to be a regular
// file comes here, since opening a FIFO or a device has effects; fstat
// checks that the name was not swapped in between.  The one place where
// the probe holds the file open, and so where its identity is read, when
// identity is not null: on a share, its text as the server has it, while
// fstat may still give what the client cached of a file replaced there.
probe_answer confirm_by_open(int directory, const char* name,
                             const struct stat* stated, file_identity* identity,
                             bool* known, int more_flags = 0,
                             const text_start* start = nullptr) {
  int file = open_to_read(directory, name, identity != nullptr, more_flags);
  if (file < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return PROBE_ABSENT;
    if (is_unreachable(errno))
      return unknown_for(errno);
    // No right to read it: the refusal came from the file system, which
    // found the file, so stat's answer stands and its identity is the
    // file's own.  A lock that another user left unreadable can then
    // still be judged stale.
    if (errno == EACCES && stated && identity) {
      *identity = identity_from_status(*stated);
      *known = true;
    }
    return PROBE_PRESENT;  // or no handle left: stat's answer stands
  }
  struct stat status;
  probe_answer answer = PROBE_PRESENT;
  if (identity && !refresh_attributes(file))
    answer = unknown_for(errno);
  else if (fstat(file, &status) != 0)
    answer = is_unreachable(errno) ? unknown_for(errno) : PROBE_PRESENT;
  else if (!S_ISREG(status.st_mode))
    answer = PROBE_ABSENT;
  else if (identity) {
    *identity = identity_from_status(status);
    identity->text_hash = text_hash_of(directory, name, file, start);
    if (identity->text_hash == 0 && start)
      *start->length = 0;
    // GlusterFS answers the open itself from what it knew of a file that
    // another mount has replaced, and only the read reaches the bricks,
    // which say ESTALE: the file system could not tell what is there.
    if (identity->text_hash == 0 && is_unreachable(errno))
      answer = unknown_for(errno);
    else
      *known = true;
  }
  close(file);
  return answer;
}

[[gnu::cold]] probe_answer probe_entry(DIR* directory, const dirent* entry) {
  if (entry->d_type != DT_REG) {
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
      return PROBE_ABSENT;
    struct stat status;
    if (fstatat(dirfd(directory), entry->d_name, &status, 0) != 0)
      return failed_probe(errno);
    if (!S_ISREG(status.st_mode))
      return PROBE_ABSENT;
  }
  return confirm_by_open(dirfd(directory), entry->d_name, nullptr, nullptr,
                         nullptr);
}

// The directory of name, whose last slash is last_slash (null: none), in
// out: "." for a name without one, "/" for one in the root.  False when it
// does not fit.
[[gnu::cold]] bool directory_of(const char* name, const char* last_slash,
                                char (&out)[PATH_MAX]) {
  size_t length = !last_slash ? 1 : last_slash == name ? 1 : last_slash - name;
  if (length >= sizeof out)
    return false;
  memcpy(out, last_slash ? name : ".", length);
  out[length] = '\0';
  return true;
}

// Where a name lies, for the calls that take a directory and a name in
// it: the name itself where it fits in one path, or its directory, opened
// on its own, and its last component.  A path of PATH_MAX bytes or more is
// refused whole (ENAMETOOLONG), yet its directory and its last component
// may each fit: a lock of 4092 bytes has a guard of 4098.
struct place {
  int directory;  // AT_FDCWD, or a handle to close with leave_place
  const char* entry;
};

// A name whose directory does not fit either is left whole: the call then
// fails on it as it always has.
[[gnu::cold]] void open_long_place(const char* name, place* at) {
  char directory[PATH_MAX];
  const char* last_slash = last_slash_of(name);
  if (!last_slash || !directory_of(name, last_slash, directory))
    return;
  int opened = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0)
    return;
  at->directory = opened;
  at->entry = last_slash + 1;
}

place place_of(const char* name) {
  place at = {AT_FDCWD, name};
  if (strlen(name) >= PATH_MAX)
    open_long_place(name, &at);
  return at;
}

void leave_place(const place& at) {
  if (at.directory != AT_FDCWD) {
    int error = errno;
    close(at.directory);
    errno = error;
  }
}

[[gnu::cold]] probe_answer probe_pattern(const char* name,
                                         const char* last_slash) {
  char directory_name[PATH_MAX];
  if (!directory_of(name, last_slash, directory_name))
    return PROBE_ABSENT;
  const char* pattern = last_slash ? last_slash + 1 : name;
  DIR* directory = opendir(directory_name);
  if (!directory)
    return failed_probe(errno);
  // One entry the share could not tell about leaves the answer open, unless
  // another entry is found present.
  probe_answer answer = PROBE_ABSENT;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(directory);
    if (!entry) {
      if (is_unreachable(errno))
        answer = unknown_for(errno);
      break;
    }
    if (!matches(pattern, entry->d_name))
      continue;
    probe_answer seen = probe_entry(directory, entry);
    if (seen == PROBE_PRESENT) {
      answer = PROBE_PRESENT;
      break;
    }
    if (seen == PROBE_UNKNOWN)
      answer = PROBE_UNKNOWN;
  }
  closedir(directory);
  return answer;
}

double seconds_of(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

}  // namespace

probe_answer probe_file(const char* name) {
  return probe_file_identity(name, nullptr, nullptr);
}

probe_answer probe_file_identity(const char* name, file_identity* identity,
                                 bool* known) {
  if (known)
    *known = false;
  if (is_pattern(name))
    return probe_pattern(name, last_slash_of(name));
  place at = place_of(name);
  struct stat status;
  probe_answer answer = PROBE_ABSENT;
  if (fstatat(at.directory, at.entry, &status, 0) != 0)
    answer = failed_probe(errno);
  else if (S_ISREG(status.st_mode))
    answer = confirm_by_open(at.directory, at.entry, &status, identity, known);
  leave_place(at);
  return answer;
}

namespace {

[[gnu::cold]] probe_answer look_itself(const char* name,
                                       file_identity* identity, bool* known,
                                       entry_kind* kind,
                                       const text_start* start) {
  *known = false;
  if (start)
    *start->length = 0;
  *kind = ENTRY_OTHER;
  place at = place_of(name);
  struct stat status;
  if (fstatat(at.directory, at.entry, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    probe_answer answer = failed_probe(errno);
    leave_place(at);
    return answer;
  }
  if (S_ISREG(status.st_mode)) {
    *kind = ENTRY_FILE;
    // O_NOFOLLOW: a link that took the name since lstat is refused, the
    // identity stays unknown, and the next look judges the link itself.
    probe_answer answer = confirm_by_open(at.directory, at.entry, &status,
                                          identity, known, O_NOFOLLOW, start);
    leave_place(at);
    return answer;
  }
  leave_place(at);
  if (S_ISLNK(status.st_mode))
    *kind = ENTRY_LINK;
  else if (S_ISDIR(status.st_mode))
    *kind = ENTRY_DIRECTORY;
  // The entry's own identity: a link's never changes, so that one planted
  // here is judged stale after the stale time like a file left by the dead.
  *identity = identity_from_status(status);
  identity->text_hash = 0;
  *known = true;
  return PROBE_PRESENT;
}

}  // namespace

[[gnu::cold]] probe_answer look_without_following(const char* name,
                                                  file_identity* identity,
                                                  bool* known,
                                                  entry_kind* kind) {
  return look_itself(name, identity, known, kind, nullptr);
}

[[gnu::cold]] probe_answer read_without_following(const char* name,
                                                  file_identity* identity,
                                                  bool* known, entry_kind* kind,
                                                  char* text, size_t capacity,
                                                  size_t* length) {
  text_start start{text, capacity, length};
  return look_itself(name, identity, known, kind, &start);
}

uint32_t clock_seconds() {
  // The wall clock is read once, to put the readings on the calendar's
  // scale; after that only the boot-time clock counts, which setting the
  // date or a change of daylight saving does not move, and which keeps
  // counting through a suspend, as the waiting person's time does.
  static double calendar_at_start;
  static double boot_at_start;
  static bool started;
  double boot_now = seconds_of(CLOCK_BOOTTIME);
  if (!started) {
    calendar_at_start = seconds_of(CLOCK_REALTIME);
    boot_at_start = boot_now;
    started = true;
  }
  double now = calendar_at_start + (boot_now - boot_at_start);
  // Half a second or more counts as the next second.
  return static_cast<uint32_t>(static_cast<uint64_t>(now + 0.5));
}

int create_file_exclusive(const char* name) {
  // O_EXCL makes the creation the one atomic step: of several processes
  // that try at once exactly one wins, and it refuses to follow a symlink,
  // so a link planted under the lock's name cannot make us write elsewhere.
  if (is_pattern(name)) {
    last_error = NOT_ONE_FILE;
    return -1;
  }
  // openat, not open: musl's open follows O_CLOEXEC with an fcntl of its
  // own, for kernels older than the flag, a second call in every lock.
  place at = place_of(name);
  int file = openat(at.directory, at.entry,
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file < 0)
    last_error = errno;
  leave_place(at);
  return file;
}

bool creation_lost_race(const char* name) {
  // sshfs tells the loser of an exclusive create EPERM rather than EEXIST;
  // a regular file at the name says which one it meant.
  int error = last_error;
  if (error != EEXIST && error != EPERM)
    return false;
  struct stat status;
  if (lstat(name, &status) != 0)
    return error == EEXIST && errno == ENOENT;  // a holder that let go since
  // "File exists" would read as a holder's file: say what stands there.
  if (S_ISDIR(status.st_mode))
    last_error = EISDIR;
  return S_ISREG(status.st_mode);
}

bool shows_deletions_late(const char* name) {
  // The directory's file system: the name itself may just have gone.
  char directory[PATH_MAX];
  struct statfs status;
  if (!directory_of(name, last_slash_of(name), directory) ||
      statfs(directory, &status) != 0)
    return false;
  // FUSE (sshfs, GlusterFS), NFS, SMB and CIFS, SMB2, Ceph, 9P.
  const unsigned long CACHING[] = {0x65735546, 0x6969,     0x517B,
                                   0xFF534D42, 0xFE534D42, 0x00C36400,
                                   0x01021997};
  for (unsigned long type : CACHING)
    if (static_cast<unsigned long>(status.f_type) == type)
      return true;
  return false;
}

namespace {

const unsigned long FUSE_MAGIC = 0x65735546;
// The FUSE clients that turn an exclusive create into one that succeeds
// over a file that is there: smbnetfs opens with SMB's overwrite-if
// (create disposition 5; two mounts both "created" one file in 200 of 200
// rounds).
const char* const NON_EXCLUSIVE_CLIENTS[] = {"smbnetfs"};

// The FUSE subtype of device's mount, as a known non-exclusive client's
// name; null for any other, and where the table cannot be read.
[[gnu::cold]] const char* non_exclusive_subtype(dev_t device) {
  int file = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return nullptr;
  char subtype[64];
  bool fuse = fuse_subtype_of_device(file, major(device), minor(device),
                                     subtype, sizeof subtype);
  close(file);
  for (const char* known : NON_EXCLUSIVE_CLIENTS)
    if (fuse && strcmp(subtype, known) == 0)
      return known;
  return nullptr;
}

}  // namespace

const char* non_exclusive_client(const char* name) {
  // statfs alone on a local disk; the table only behind FUSE.
  char directory[PATH_MAX];
  struct statfs status;
  if (!directory_of(name, last_slash_of(name), directory) ||
      statfs(directory, &status) != 0 ||
      static_cast<unsigned long>(status.f_type) != FUSE_MAGIC)
    return nullptr;
  // The device tells the mount, whatever its path holds.
  struct stat where;
  if (stat(directory, &where) != 0)
    return nullptr;
  return non_exclusive_subtype(where.st_dev);
}

int open_for_times(const char* name) {
  // O_NONBLOCK: a FIFO planted at the name would hold an open for writing
  // until a reader came; the check below then refuses it.
  place at = place_of(name);
  int file = openat(at.directory, at.entry,
                    O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  leave_place(at);
  if (file < 0) {
    last_error = errno;
    return -1;
  }
  struct stat status;
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    last_error = EINVAL;
    close(file);
    return -1;
  }
  return file;
}

bool write_file(int handle, const char* bytes, size_t length) {
  ssize_t written = write(handle, bytes, length);
  // A write cut short without an error is a full disk's.
  if (written < 0)
    last_error = errno;
  else if (static_cast<size_t>(written) != length)
    last_error = ENOSPC;
  return written >= 0 && static_cast<size_t>(written) == length;
}

void close_file(int handle) {
  close(handle);
}

int delete_file(const char* name) {
  if (is_pattern(name)) {
    last_error = NOT_ONE_FILE;
    return -1;
  }
  place at = place_of(name);
  int result = unlinkat(at.directory, at.entry, 0);
  if (result != 0)
    last_error = errno;
  leave_place(at);
  return result;
}

[[gnu::cold]] bool read_modified_seconds(const char* name, int64_t* seconds) {
  struct stat status;
  if (lstat(name, &status) != 0)
    return false;
  *seconds = status.st_mtime;
  return true;
}

[[gnu::cold]] bool local_time_of(int64_t seconds, local_time* when) {
  // Only -v asks for it: the time zone is read here, never in a run that
  // prints no time.
  time_t at = static_cast<time_t>(seconds);
  struct tm local;
  if (!localtime_r(&at, &local))
    return false;
  *when = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
           local.tm_min};
  return true;
}

size_t stored_name_length(const char*, size_t length) {
  return length;
}

bool is_path_separator(char c) {
  return c == '/';
}

[[gnu::cold]] const char* last_failure_reason() {
  if (last_error == NOT_ONE_FILE)
    return "a name with * or ? names no one file";
  return last_error ? strerror(last_error) : nullptr;
}

const char* program_path(const char* fallback) {
  static char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof path))
    return fallback;  // unknown, or cut short
  path[length] = '\0';
  return path;
}

void set_up_standard_output() {
  // Without this, a reader that has gone away (a closed pipe) would kill
  // the run with SIGPIPE when the messages are flushed at the end, after
  // the lock file was made: the script would see a failure and find the
  // lock taken.  Ignored, the write fails with EPIPE, the messages are
  // lost, and the status still tells what was done to the file.
  // sigaction, not signal(): the same setting for a third of the work.
  // Static, so that the record is zero already and not cleared in each run.
  static struct sigaction ignore;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  // A stream the caller closed (lks lock X >&-) would hand its number to
  // the lock file, and a flush of the messages while the file is open
  // would land in it.  /dev/null keeps the numbers taken.  One poll that
  // waits for nothing finds the closed ones (POLLNVAL), as Rust's start-up
  // does: the usual run, with all three open, opens nothing.
  pollfd standard[3] = {
      {STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (poll(standard, 3, 0) > 0)
    for (const pollfd& stream : standard)
      if (stream.revents & POLLNVAL)
        open("/dev/null", O_RDWR);
  // Line buffered whatever the device: a CI log or a pipe that a script
  // reads gets each message when it is complete, not in one block at the
  // end, which a wait would hold back and a kill -9 would lose.  Room for
  // a long name, so that each message still goes out in one write.
  static char buffer[4096];
  setvbuf(stdout, buffer, _IOLBF, sizeof buffer);
}

void print_line(const char* text, size_t length) {
  // Past the stream, which is line buffered and so holds nothing between
  // two messages: its own bookkeeping cost more than the write itself.
  // Output nobody reads (EPIPE) is dropped, as the stream drops it.
  while (length > 0) {
    ssize_t written = write(STDOUT_FILENO, text, length);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// Put together and sent as print_line sends a line, in one write, as
// every other message goes out: a stream would send it by writev under
// musl and by write under glibc.  A message too long for the room goes
// through the stream in pieces, fputs, not printf: printf's formatting
// code would be a third of the static binary.
[[gnu::cold]] void print_named(const char* head, const char* name,
                               const char* tail) {
  char line[512];
  size_t lengths[3] = {strlen(head), strlen(name), strlen(tail)};
  size_t length = lengths[0] + lengths[1] + lengths[2];
  if (length > sizeof line) {
    fputs(head, stdout);
    fputs(name, stdout);
    fputs(tail, stdout);
    return;
  }
  memcpy(line, head, lengths[0]);
  memcpy(line + lengths[0], name, lengths[1]);
  memcpy(line + lengths[0] + lengths[1], tail, lengths[2]);
  print_line(line, length);
}

void flush_standard_output() {
  fflush(stdout);
}

void print_error(const char* text, size_t length) {
  fwrite(text, 1, length, stderr);
}

void flush_if_interactive() {
  // Nothing to do: the stream is line buffered, and every message ends its
  // line, so it has been written already.
}
