// Where a command's program is.  Windows build only.
#pragma once

#include <wchar.h>

// A new heap string (free() it): the full path of the program that name
// stands for.  A name with a path (a \, / or drive) is taken from there,
// relative to the current directory; a bare name only from the absolute
// directories of PATH, in their order, never from the current directory
// or lks's own folder.  .exe is added to a name without an extension.
// Null, with *status 127, when no such file exists, or 126 when memory or
// the environment fails.
wchar_t* find_program(const wchar_t* name, int* status);
