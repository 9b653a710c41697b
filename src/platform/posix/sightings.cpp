#include "platform/sightings.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>  // renameat
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char MAGIC[8] = {'l', 'k', 's', 's', 'e', 'e', 'n', '1'};
const size_t BOOT_ID_ROOM = 40;
const size_t NAME_ROOM = 256;
const size_t FILE_NAME_ROOM = 64;  // three numbers of 16 digits

// This machine's record of one lock, read and written whole.  Its layout
// is this build's own: the record never leaves the machine.
struct sighting_record {
  char magic[8];
  char boot_id[BOOT_ID_ROOM];  // the steady clock counts from this start
  uint64_t directory_device;   // the lock's directory and last component
  uint64_t directory_inode;
  uint32_t component_length;
  char component[NAME_ROOM];
  file_sighting lock;
  file_sighting guard;
};

// The steady clock restarts with the machine: a sighting taken before a
// restart says nothing of the time since.  Linux names each start.
bool read_boot_id(char* id) {
  memset(id, 0, BOOT_ID_ROOM);
  int file = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (file < 0)
    return false;
  ssize_t length = read(file, id, BOOT_ID_ROOM - 1);
  close(file);
  return length > 0;
}

// Digits by hand, not snprintf: its formatting code would be a third of
// the static binary, mapped into every run.
char* append_number(char* out, uint64_t value, unsigned base, int digits) {
  char reversed[24];
  int count = 0;
  do {
    reversed[count++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 || count < digits);
  while (count > 0)
    *out++ = reversed[--count];
  *out = '\0';
  return out;
}

bool is_private_directory(int directory) {
  struct stat status;
  return fstat(directory, &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

// The directory itself, never a link to one: a trailing "/" would have
// the open follow a link there (O_NOFOLLOW refuses one only in the last
// component), so the path is opened without it.
int open_base_directory(const char* base) {
  size_t length = strlen(base);
  while (length > 1 && base[length - 1] == '/')
    --length;
  char* path = strndup(base, length);
  if (!path)
    return -1;
  int directory = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  free(path);
  return directory;
}

// A directory of the user's, closed to others, that a run under a umask
// such as 777 made without the owner's own rights (before lks set its mode
// itself): given them back, which opens it to no one else.  The change is
// made without following a link, and only after the look said that name
// is such a directory.
bool made_usable(int base, const char* name) {
  struct stat status;
  return fstatat(base, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & 077) == 0 && (status.st_mode & 0700) != 0700 &&
         fchmodat(base, name, 0700, AT_SYMLINK_NOFOLLOW) == 0;
}

// The user's own directory for the records: lks in $XDG_RUNTIME_DIR, which
// only the user may enter, else /tmp/lks-UID.  Made 0700 if new, and
// taken only when it is a directory of the user's, closed to others, and
// reached through no link: anyone can make /tmp/lks-UID first.
int open_private_directory(bool create) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  bool in_runtime = runtime && runtime[0] == '/';
  char own_name[32] = "lks-";
  const char* name = "lks";
  if (!in_runtime) {
    append_number(own_name + 4, geteuid(), 10, 1);
    name = own_name;
  }
  int base = open_base_directory(in_runtime ? runtime : "/tmp");
  if (base < 0)
    return -1;
  if (in_runtime && !is_private_directory(base)) {
    close(base);
    return -1;
  }
  if (create) {
    // The caller's umask must not take the owner's own rights away (under
    // umask 777 it would be made 000, private and useless): the mode is
    // exactly 0700.
    mode_t caller_mask = umask(077);
    mkdirat(base, name, 0700);
    umask(caller_mask);
  }
  int directory =
      openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0 && errno == EACCES && create && made_usable(base, name))
    directory =
        openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(base);
  if (directory >= 0 && !is_private_directory(directory)) {
    close(directory);
    return -1;
  }
  return directory;
}

uint64_t hash_of(const char* text, size_t length) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The record that belongs to name: its directory by device and inode, so
// that every spelling of the same path meets the same record, and its
// last component, and this start of the machine's (of_boot).  False when
// the name cannot have one.
bool describe(const char* name, sighting_record* record, char* file_name,
              bool of_boot) {
  memset(record, 0, sizeof *record);
  const char* last_slash = strrchr(name, '/');
  const char* component = last_slash ? last_slash + 1 : name;
  size_t length = strlen(component);
  if (length == 0 || length >= NAME_ROOM)
    return false;
  struct stat status;
  int result;
  if (!last_slash) {
    result = stat(".", &status);
  } else {
    size_t directory_length = last_slash == name ? 1 : last_slash - name;
    char* directory = strndup(name, directory_length);
    if (!directory)
      return false;
    result = stat(directory, &status);
    free(directory);
  }
  if (result != 0 || (of_boot && !read_boot_id(record->boot_id)))
    return false;
  memcpy(record->magic, MAGIC, sizeof MAGIC);
  record->directory_device = static_cast<uint64_t>(status.st_dev);
  record->directory_inode = static_cast<uint64_t>(status.st_ino);
  record->component_length = static_cast<uint32_t>(length);
  memcpy(record->component, component, length);
  char* end = append_number(file_name, record->directory_device, 16, 16);
  *end++ = '-';
  end = append_number(end, record->directory_inode, 16, 16);
  *end++ = '-';
  append_number(end, hash_of(component, length), 16, 16);
  return true;
}

}  // namespace

bool recall_sightings(const char* name, file_sighting* lock,
                      file_sighting* guard) {
  sighting_record wanted;
  char file_name[FILE_NAME_ROOM];
  if (!describe(name, &wanted, file_name, true))
    return false;
  int directory = open_private_directory(false);
  if (directory < 0)
    return false;
  // Without O_NONBLOCK a FIFO there would hold the open, and the run, for
  // ever; only a regular file is read.
  int file = openat(directory, file_name,
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  close(directory);
  if (file < 0)
    return false;
  struct stat status;
  sighting_record kept;
  ssize_t length = -1;
  if (fstat(file, &status) == 0 && S_ISREG(status.st_mode))
    length = read(file, &kept, sizeof kept);
  close(file);
  // Everything up to the sightings must be this lock's, of this start.
  if (length != static_cast<ssize_t>(sizeof kept) ||
      memcmp(&kept, &wanted, offsetof(sighting_record, lock)) != 0)
    return false;
  *lock = kept.lock;
  *guard = kept.guard;
  return true;
}

void remember_sightings(const char* name, const file_sighting& lock,
                        const file_sighting& guard) {
  sighting_record record;
  char file_name[FILE_NAME_ROOM];
  if (!describe(name, &record, file_name, true))
    return;
  record.lock = lock;
  record.guard = guard;
  int directory = open_private_directory(true);
  if (directory < 0)
    return;
  // Written aside and renamed into place: a run that reads it meanwhile
  // finds the old record or the new one, whole.
  char new_name[FILE_NAME_ROOM + 24];
  size_t length = strlen(file_name);
  memcpy(new_name, file_name, length);
  new_name[length] = '.';
  append_number(new_name + length + 1, static_cast<uint64_t>(getpid()), 10, 1);
  // Made anew, never opened as found: whatever has the name (a file left by
  // a run of the same pid, a FIFO that would hold the open for ever) goes
  // first, and the exclusive creation makes a regular file or fails.
  unlinkat(directory, new_name, 0);
  int file = openat(
      directory, new_name,
      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (file >= 0) {
    fchmod(file, 0600);  // whatever the caller's umask
    bool written = write(file, &record, sizeof record) ==
                   static_cast<ssize_t>(sizeof record);
    close(file);
    if (!written || renameat(directory, new_name, directory, file_name) != 0)
      unlinkat(directory, new_name, 0);
  }
  close(directory);
}

void forget_sightings(const char* name) {
  sighting_record record;
  char file_name[FILE_NAME_ROOM];
  if (!describe(name, &record, file_name, false))
    return;
  int directory = open_private_directory(false);
  if (directory < 0)
    return;
  unlinkat(directory, file_name, 0);
  close(directory);
}
