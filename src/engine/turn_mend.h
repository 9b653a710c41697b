// The judging of the named waiter, and the mend of the naming of one that
// is gone.
#pragma once

#include "engine/turns.h"

// Says once why (lks: NAME WHY: the turns are off, ...), leaves the room,
// and the run takes the lock as without -f.
void turns_off(turn_state* turn, const char* name, const char* why);
// Judges the waiter that the naming names, seat named (or the naming
// itself where it names none), and mends the naming once it is gone.
void judge_named(turn_state* turn, const file_identity& naming, int named);
