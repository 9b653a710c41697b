// -v: why a wait goes on when no other holder is the cause, said on
// standard error once for each reason, so that a silent status 10 can be
// told from a lock that is merely busy.
#pragma once

// Whether reasons are said at all; without -v nothing reaches standard
// error.
void show_reasons(bool shown);

// Says head, name and tail, then ": " and reason when there is one, on one
// line of standard error; a line said before in this run is not said again.
void tell_reason(const char* head, const char* name, const char* tail,
                 const char* reason);
