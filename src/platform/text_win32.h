// Text between the C library's UTF-8 strings and the UTF-16 of Windows'
// wide calls.  Windows only.
#pragma once

#include <wchar.h>

// utf8 as UTF-16, in a new heap string (free() it); null on failure.
wchar_t* to_utf16(const char* utf8);

// utf16 as UTF-8, in a new heap string (free() it); null on failure.
char* to_utf8(const wchar_t* utf16);
