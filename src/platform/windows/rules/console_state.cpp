/*
 * One shared phase settles the race between a console event and the taking of a lock: whichever
 * changes it first decides what the other is told.
 */
#include "platform/windows/rules/console_state.h"

console_answer answer_console_event(console_state* state, console_event event) {
  if (event == CONSOLE_OTHER)
    return ANSWER_NOT_OURS;
  // Tested before the phase is written, so an event during a command never moves the run to
  // PHASE_ENDING.
  if (state->phase == PHASE_HOLDING)
    return event == CONSOLE_INTERRUPT ? ANSWER_LEFT_TO_COMMAND
                                      : ANSWER_STAY_FOR_RELEASE;
  state->phase = PHASE_ENDING;
  return ANSWER_END_RUN;
}

bool enter_holding(console_state* state) {
  if (state->phase == PHASE_ENDING)
    return false;
  state->phase = PHASE_HOLDING;
  return true;
}

void leave_holding(console_state* state) {
  if (state->phase == PHASE_HOLDING)
    state->phase = PHASE_WAITING;
}

bool run_is_ending(const console_state& state) {
  return state.phase == PHASE_ENDING;
}

int grace_milliseconds(console_event event) {
  return event == CONSOLE_CLOSING ? 4000 : 2000;
}
