// This run's own seat: the choice of one, whether it is still its own,
// and giving it up.
#pragma once

#include "engine/turns.h"

// Whether the seat's name still holds this run's file, the one it renews.
bool still_own_seat(turn_state* turn);
// Deletes this run's seat, and then the naming where it names this seat;
// true when it did.
bool give_up_seat(turn_state* turn);
// Sits down at the queue's end (the first free seat of the longest run of
// free ones), or, once the room was found full, tries one seat a look;
// room_full says that no seat was free.
void take_seat(turn_state* turn);
