// The one string that Windows hands a new process, for a program and for a
// batch file.  Windows-free (no windows.h), so that the rules are unit
// tested on every OS; the Windows build starts what they make.
#pragma once

#include <wchar.h>

// A new heap string (free() it): the arguments, ended by a null entry, each
// written so that the C runtime's splitting gives it back exactly; null
// when memory runs out.
wchar_t* program_command_line(const wchar_t* const* arguments);

// Whether path names a batch file: .bat or .cmd in any case, after the
// trailing dots and blanks that Windows drops from a name.
bool names_batch_file(const wchar_t* path);

// A new heap string (free() it) for cmd.exe at cmd_exe running script with
// the arguments (ended by a null entry) so that each reaches the script's
// %1, %2, ... as text that cmd.exe never reads as a command nor expands: no
// AutoRun, no delayed expansion, any argument with more than letters,
// digits and #$*+-./:?\_ in quotes, a quote inside written twice.  Null
// when memory runs out or when that cannot be proved: a script path that
// holds a quote or ends in a backslash, a script path or an argument that
// holds a percent sign or a control character (a tab in an argument
// aside), or a line longer than the 8191 characters that cmd.exe reads.
wchar_t* batch_command_line(const wchar_t* cmd_exe, const wchar_t* script,
                            const wchar_t* const* arguments);
