// The kernel's table of mounts (/proc/self/mountinfo), read for the FUSE
// client behind a directory.  A line holds, split by single blanks: id,
// parent id, MAJOR:MINOR, root, mount point, options, optional fields,
// "-", file system type, source, super options.  The kernel writes a blank,
// tab, line feed or backslash inside a path as \040, \011, \012 or \134,
// so a path never adds a field or a "-" of its own.
#pragma once

#include <stddef.h>

// Whether line (without its line feed) is the mount of device
// major:minor and its type is "fuse.SUBTYPE" or "fuseblk.SUBTYPE": then
// SUBTYPE is copied into subtype, ended by a null byte, when it fits in
// capacity bytes (else the answer is false).  False for a line of another
// device, another type or another form.
bool fuse_subtype_in_line(const char* line, size_t length, unsigned major,
                          unsigned minor, char* subtype, size_t capacity);

// As fuse_subtype_in_line for the first line of the table read from file
// (to its end) that is device major:minor's mount.  A line longer than
// any the kernel writes (two escaped paths of PATH_MAX bytes and the rest)
// ends the reading, as one that is not found.
bool fuse_subtype_of_device(int file, unsigned major, unsigned minor,
                            char* subtype, size_t capacity);
