// Deleting a name itself: a symbolic link or a junction found under a
// lock's name is removed, never what it points to.  Windows-free (no
// windows.h): the steps go through a table of calls, which the Windows
// build fills with its own and the unit tests with a recording fake.
#pragma once

#include <stdint.h>
#include <wchar.h>

// FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS: the open
// reaches the link or junction itself (a junction being a directory, it
// needs the second flag to open at all).  Every open of a lock's name but
// the exclusive creation (which fails on a link already) uses them.
const uint32_t OPEN_NAME_ITSELF = 0x00200000u | 0x02000000u;

// FILE_ATTRIBUTE_DIRECTORY and FILE_ATTRIBUTE_REPARSE_POINT.
const uint32_t NAME_IS_DIRECTORY = 0x10u;
const uint32_t NAME_IS_REPARSE_POINT = 0x400u;

struct name_calls {
  // Opens path for deletion, OPEN_EXISTING, every sharing mode, with flags;
  // false when it cannot.
  bool (*open_for_deletion)(const wchar_t* path, uint32_t flags, void** file);
  // The file's attributes through the handle; false when unreadable.
  bool (*attributes)(void* file, uint32_t* attributes);
  // Whether the open of path reached a file other than its own entry:
  // under Wine, the target of a Unix symbolic link, which Wine shows as
  // that file and would delete; true too where Wine cannot tell.  Never
  // on Windows, where the open reaches the name itself.
  bool (*reached_another_file)(void* file, const wchar_t* path);
  // FileDispositionInfoEx with DELETE and POSIX_SEMANTICS: the name is free
  // at once, even while other handles stay open.  False where the OS or
  // the file system lacks it, or it is refused.
  bool (*mark_deleted_posix)(void* file);
  // FileDispositionInfo: the name goes when the last handle closes.
  bool (*mark_deleted)(void* file);
  void (*close)(void* file);
};

// Whether the Unix path reached is the entry of that name in the folder at
// the Unix path directory ("/" or any other, with or without a final "/").
bool is_entry_of(const char* reached, const char* directory, const char* entry);

// Deletes what path names itself, through one handle: a file, a link or a
// junction, never a plain directory, nor the file that a Unix link under
// Wine leads to.  0 on success, non-zero on failure
// (a read-only file among them: its attribute is honoured).
int delete_name_itself(const name_calls& calls, const wchar_t* path);
