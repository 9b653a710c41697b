// The naming of the next waiter, NAME.next.
#pragma once

#include "engine/turns.h"

// Names the first seat taken after served, round the room, unless a
// naming stands already; deletes the links it passes on a local disk.
void name_after(turn_state* turn, int served);
