// The naming of the next waiter, NAME.next.
#pragma once

#include "engine/turns.h"

// Names the first seat taken after served, round the room, unless a
// naming stands already; deletes the links it passes on a local disk.
// With own_gone, served is a seat that this run deleted a moment ago, and
// is passed by.
void name_after(turn_state* turn, int served, bool own_gone = false);
