#include "regression_seeds.h"

// Each row's reason is the line that the checker printed: for the rows of
// the items (those of the issue on sound holds), on the engine before
// their mends; for the rows kept until a mend, on the engine of the
// commit that added or last moved them.  A row marked until_mended fails
// today, for the fault its text names.
const regression_row REGRESSION_ROWS[] = {
    {8, "calm",
     "known, for the rework of the turns: -f: a waiter served and seated "
     "again at the lowest free seat goes first twice before one seated "
     "earlier",
     "overtaking: P1 got in twice while P3 waited in the room", false},
    {19, "item1",
     "1: a -r -s reader held up after \"Locked\" runs its command after its "
     "hold was broken",
     "P3 (reader) started its command after its hold was broken, which only "
     "a stop past the lease at the start allows",
     false},
    // Still fails, now by the leave's cached "no such file" (the row of
    // calm 11), not by the join that the item names.
    {3, "item2",
     "2: a fresh join that a cached \"no such file\" shows NAME absent to "
     "deletes a live reader's slot",
     "P3 (reader) deleted L.r.1, which P2 (reader) made and holds, never "
     "stopped longer than the lease",
     true},
    {16, "item3",
     "3: a joiner stopped past the lease inside its join gets in beside a "
     "writer",
     "P17 (reader) started its command after its hold was broken, which only "
     "a stop past the lease at the start allows",
     false},
    {574, "item3",
     "3: a leaver stopped past the lease inside its leave deletes the newer "
     "holder's slot",
     "P14 (reader) deleted L.r.2, which P0 (reader) made and holds, never "
     "stopped longer than the lease",
     false},
    {29, "item4a",
     "4: a SIGHUP in a leave's pause for the guard leaves NAME and the slot, "
     "and a writer never gets in",
     "liveness: P5 still waits 314.3 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.r.1)",
     false},
    {0, "item4",
     "4: a SIGTERM just after the guard's creation, before the signals are "
     "held, leaves NAME.break",
     "left on disk: L.break, made by P15, which ended by a signal at a call",
     false},
    {2, "item5",
     "5: a guard left by a killed leaver hangs a live holder's leave for ever",
     "liveness: the release of P1 has not ended 236.0 s after the faults "
     "stopped (on disk: L L.break L.r.1 L.r.2 L.r.3 L.r.4)",
     false},
    {3, "item7",
     "7: sshfs: an empty dead lock, broken through one mount, lets a breaker "
     "on the other delete the new holder's lock",
     "P18 (writer) deleted L, which P11 (writer) made and holds, never "
     "stopped longer than the lease",
     false},
    {11, "calm",
     "no fault: on NFS/SMB a leave's look at the slots answers a cached \"no "
     "such file\", and NAME goes under live readers",
     "P0 (reader) deleted L while P9 (reader) holds it, never stopped longer "
     "than the lease",
     true},
    {33, "calm",
     "no fault: GlusterFS shows a deleted NAME for a second, text and all; a "
     "join takes it for held and gets in with no NAME at the server",
     "P12 (writer) got in while P10 (reader) holds the lock, which no stop of "
     "a holder past the lease allows",
     true},
    {11, "",
     "found in the range: on NFS/SMB a leave's look at the slots answers a "
     "cached \"no such file\", and NAME goes under live readers",
     "P0 (reader) deleted L while P4 (reader) holds it, never stopped longer "
     "than the lease",
     true},
    {37, "",
     "found in the range: on NFS/SMB a leave's look at the slots answers a "
     "cached \"no such file\", and NAME goes under live readers",
     "P14 (reader) deleted L while P1 (reader) holds it, never stopped longer "
     "than the lease",
     true},
    {40, "",
     "found in the range: a -j slot whose text could not be written (an "
     "error at the write) is taken for another's at the release and stays",
     "left on disk: L.3, made by P12, which ended by its script's end", true},
    {51, "",
     "found in the range: on NFS/SMB a leave's look at the slots answers a "
     "cached \"no such file\", and NAME goes under live readers",
     "P8 (reader) deleted L while P15 (reader) holds it, never stopped longer "
     "than the lease",
     true},
    {22, "",
     "found in the range, known, for the rework of the turns: -f: a waiter "
     "served and seated again goes first twice before one seated earlier",
     "overtaking: P16 got in twice while P8 waited in the room", false},
    {55, "",
     "found in the range: a -r slot whose text could not be written is never "
     "its holder's again, and its unlock waits for it until a signal ends it",
     "left on disk: L.r.4, made by P6, which ended by a signal in a pause",
     true},
    {995685088, "calm",
     "known, found by the search after the turns' rework: -f on two NFS/SMB "
     "mounts: a seat made through one mount is a cached \"no such file\" "
     "through the other for a while, and the naming passes it by",
     "overtaking: P1 got in twice while P0 waited in the room", true},
};
const int REGRESSION_ROW_COUNT =
    sizeof REGRESSION_ROWS / sizeof REGRESSION_ROWS[0];
