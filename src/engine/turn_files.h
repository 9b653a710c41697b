// The turns' files as a look finds them, never through a link: whether one
// is a seat or a naming (and whose), whether it still shows what was
// judged, and its deletion after a second look.
#pragma once

#include "engine/turns.h"

// How a judged file's deletion went.
enum judged_deletion { JUDGED_DELETED, JUDGED_CHANGED, JUDGED_REFUSED };

// Whether the file has shown one identity for the stale time (the longer
// one where time stamps hold whole seconds), on this machine's clock.
bool unchanged_long_enough(file_sighting* sight, const file_identity& identity);
// A look that follows no link; a directory or a FIFO counts as absent,
// its kind in kind (when given).
probe_answer peek_turn_file(const char* name, file_identity* identity,
                            bool* known, entry_kind* kind = nullptr);
// A second look through a fresh open still shows what was seen.
bool turn_file_still_shows(const char* name, const file_identity& seen);
// Deletes name where a second look still shows it as judged.
judged_deletion delete_judged(const char* name, const file_identity& judged);
// Writes the naming of seat into the file of handle.
void write_naming(int handle, int seat);
// The seat a naming names, 0 for one left without its seat, -1 for no
// naming.
int named_by(const file_identity& naming, entry_kind kind);
// Whether what a look found at a seat's name is a seat.
bool is_seat_file(const file_identity& seat, entry_kind kind);
// A look at a seat's name: PROBE_PRESENT only for a seat.
probe_answer peek_seat(const char* name, file_identity* identity, bool* known);
