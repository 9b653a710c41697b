// The names that the Windows build looks for a command's program under.
// Windows-free (no windows.h), so that the rules are unit tested on every
// OS; windows/program_search.cpp asks the file system about them.
#pragma once

#include <stddef.h>
#include <wchar.h>

// Whether name holds a path (a \, a / or a drive's :): the program is then
// the file there, and PATH is not searched.
bool names_a_path(const wchar_t* name);

// A new heap string (free() it): name behind directory (its first length
// characters; none when length is 0) and a \, without the trailing dots
// and blanks that Windows drops, .exe added when it has no extension.
// Null when memory runs out.
wchar_t* program_candidate(const wchar_t* directory, size_t length,
                           const wchar_t* name);

// The next directory of a PATH value at *cursor, which it moves on: a new
// heap string (free() it) without the quotes that may enclose a ; of its
// own.  Directories that are not absolute (empty, ., a relative path)
// would be the current directory again and are passed over.  Null at the
// end, or when memory runs out.
wchar_t* next_search_directory(const wchar_t** cursor);
