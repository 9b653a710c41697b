// The names of the turns beside a lock, made once for the run on the heap:
// the seats NAME.q.1 to NAME.q.64, the naming NAME.next and its guard.
#pragma once

#include "engine/turns.h"

// Makes the run's names and sets up the naming's guard; false when no
// memory is left, after which free_turn_names frees what was made.
bool make_turn_names(const name_set& names, turn_state* turn);
void free_turn_names(turn_state* turn);
// The name of seat 1 to ROOM_SEATS.
const char* seat_name(const turn_state& turn, int seat);
