// UTF-8 and UTF-16, the two encodings that meet in the Windows build: the
// front end and the engine hold names as UTF-8 bytes, as on every other
// OS, and the Windows calls take UTF-16.  Windows build only.
#pragma once

#include <wchar.h>

// A new heap string (free() it) holding utf8 as UTF-16; null when utf8 is
// not valid UTF-8 or memory runs out.
wchar_t* to_utf16(const char* utf8);

// A new heap string (free() it) holding utf16 as UTF-8; null when utf16 is
// not valid UTF-16 (a lone surrogate) or memory runs out.
char* to_utf8(const wchar_t* utf16);

// A new heap string (free() it): the system's own words for a Windows
// error code, in UTF-8, less the line end and full stop it puts after
// them; null when it has none.
char* system_words(unsigned long error);
