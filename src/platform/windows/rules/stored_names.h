// The name Windows stores a file under: Win32 drops the dots and blanks
// that end a name's last component, so "T." and "T " name the file "T".
// Windows-free, so that the simulation's Windows-like store and the unit
// tests use the very rule that lks.exe does.
#pragma once

#include <stddef.h>

// How many of the first length bytes of name Windows stores the file
// under: all but the dots and blanks that end the last component ("\" and
// "/" separate, and so does the ":" of a drive), and all of them for a
// pattern, a name behind "\\?\" (handed to the file system unchanged), and
// a last component of dots and blanks alone.
size_t windows_stored_length(const char* name, size_t length);
