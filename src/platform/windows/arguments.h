// The command line as wmain received it, for the command that lks starts:
// its arguments go on as that UTF-16, never through UTF-8, which cannot
// hold a lone surrogate.  Windows build only.
#pragma once

#include <wchar.h>

// Keeps the pair: wide[i] is what utf8[i] was made from.  Both stay for
// the whole run.
void keep_received_arguments(int count, wchar_t** wide, char** utf8);

// The UTF-16 that argument, a pointer into the kept UTF-8 vector, was made
// from; a new heap string (free() it) converted from argument when it is
// not one of them; null when that conversion fails.
wchar_t* received_argument(const char* argument);
