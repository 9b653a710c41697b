// The form of a name that the Windows file calls are given.  Windows build
// only.
#pragma once

#include <wchar.h>

// A new heap string (free() it) for the UTF-8 name: the name as UTF-16 or,
// when its full path is MAX_PATH characters or longer, that full path
// behind \\?\ (\\?\UNC\ for \\server\share\...), where no length limit
// applies.  Null when the name is not valid UTF-8, when memory runs out, or
// when it names a device (NUL, CON, \\.\...) or its last component holds
// <, >, " or a : past the drive, which Windows reads as a wildcard or a
// stream: no file step may touch one.
wchar_t* to_file_path(const char* utf8);
