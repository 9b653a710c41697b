// A file's identity from its status, for the POSIX files that read one.
#pragma once

#include <sys/stat.h>

#include "platform/file_ops.h"

inline file_identity identity_from_status(const struct stat& status) {
  file_identity identity;
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  identity.changed_seconds = static_cast<int64_t>(status.st_ctim.tv_sec);
  identity.changed_nanoseconds = static_cast<int64_t>(status.st_ctim.tv_nsec);
  identity.size = static_cast<int64_t>(status.st_size);
  identity.text_hash = 0;
  return identity;
}
