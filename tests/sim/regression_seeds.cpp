#include "regression_seeds.h"

// Each row's reason is the line that the checker printed on the code of
// the commit that added it.  The rows of the items are those of the issue
// on sound holds; "found in the range" rows are the seeds of the suite's
// range that failed then, kept here until the mends, unclassified.
const regression_row REGRESSION_ROWS[] = {
    {8, "calm",
     "no fault: -f: a waiter served and seated again at the lowest free seat "
     "goes first twice before one seated earlier",
     "overtaking: P0 got in twice while P1 waited in the room", true},
    {19, "item1",
     "1: a -r -s reader held up after \"Locked\" runs its command after its "
     "hold was broken",
     "P9 (reader) got in while P8 (writer) holds the lock, which no stop of a "
     "holder past the lease allows",
     true},
    {3, "item2",
     "2: a fresh join that a cached \"no such file\" shows NAME absent to "
     "deletes a live reader's slot",
     "P3 (reader) deleted L.r.1, which P2 (reader) made and holds, never "
     "stopped longer than the lease",
     true},
    {16, "item3",
     "3: a joiner stopped past the lease inside its join gets in beside a "
     "writer",
     "P8 (reader) got in while P9 (writer) holds the lock, which no stop of a "
     "holder past the lease allows",
     true},
    {5, "item3",
     "3: a leaver stopped past the lease inside its leave deletes the newer "
     "holder's slot",
     "P2 (reader) deleted L.r.4, which P7 (reader) made and holds, never "
     "stopped longer than the lease",
     true},
    {29, "item4a",
     "4: a SIGHUP in a leave's pause for the guard leaves NAME and the slot, "
     "and a writer never gets in",
     "liveness: P5 still waits 314.3 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.r.1)",
     true},
    {0, "item4",
     "4: a SIGTERM just after the guard's creation, before the signals are "
     "held, leaves NAME.break",
     "left on disk: L.break, made by P15, which ended by a signal at a call",
     true},
    {2, "item5",
     "5: a guard left by a killed leaver hangs a live holder's leave for ever",
     "liveness: the release of P1 has not ended 236.0 s after the faults "
     "stopped (on disk: L L.break L.r.1 L.r.2 L.r.3 L.r.4)",
     true},
    {3, "item7",
     "7: sshfs: an empty dead lock, broken through one mount, lets a breaker "
     "on the other delete the new holder's lock",
     "P18 (writer) deleted L, which P11 (writer) made and holds, never "
     "stopped longer than the lease",
     true},
    {11, "calm",
     "no fault: on NFS/SMB a leave's look at the slots answers a cached \"no "
     "such file\", and NAME goes under live readers",
     "P6 (reader) deleted L while P4 (reader) holds it, never stopped longer "
     "than the lease",
     true},
    {33, "calm",
     "no fault: GlusterFS shows a deleted NAME for a second, a join takes it "
     "for held and gets in with no NAME at the server; a fresh join then "
     "clears its slot",
     "P1 (reader) deleted L.r.2, which P5 (reader) made and holds, never "
     "stopped longer than the lease",
     true},
    {0, "", "found in the range of the suite",
     "liveness: P0 still waits 304.8 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.break L.r.1)",
     true},
    {7, "", "found in the range of the suite",
     "P13 (writer) deleted L, which P3 (writer) made and holds, never stopped "
     "longer than the lease",
     true},
    {11, "", "found in the range of the suite",
     "P9 (reader) deleted L.r.1, which P6 (reader) made and holds, never "
     "stopped longer than the lease",
     true},
    {12, "", "found in the range of the suite",
     "liveness: P0 still waits 283.3 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L.break)",
     true},
    {14, "", "found in the range of the suite",
     "liveness: the release of P7 has not ended 289.8 s after the faults "
     "stopped (on disk: L L.break L.r.1 L.r.2 L.r.3)",
     true},
    {17, "", "found in the range of the suite",
     "P4 (slot holder) got in while P0 (slot holder) holds the lock, which no "
     "stop of a holder past the lease allows",
     true},
    {19, "", "found in the range of the suite",
     "left on disk: L.2, made by P12, which ended by its script's end", true},
    {21, "", "found in the range of the suite",
     "left on disk: L.3, made by P16, which ended by its script's end", true},
    {25, "", "found in the range of the suite",
     "left on disk: L.3, made by P17, which ended by its script's end", true},
    {33, "", "found in the range of the suite",
     "liveness: P2 still waits 296.8 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.break L.r.3)",
     true},
    {36, "", "found in the range of the suite",
     "liveness: P0 still waits 236.0 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L.1 L.2 L.3 L.4)",
     true},
    {37, "", "found in the range of the suite",
     "P15 (reader) deleted L.r.2, which P0 (reader) made and holds, never "
     "stopped longer than the lease",
     true},
    {40, "", "found in the range of the suite",
     "left on disk: L.1, made by P14, which ended by its script's end", true},
    {41, "", "found in the range of the suite",
     "P9 (reader) deleted L while P7 (reader) holds it, never stopped longer "
     "than the lease",
     true},
    {49, "", "found in the range of the suite",
     "liveness: P0 still waits 334.8 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.break L.r.1 L.r.2 L.r.3 L.r.4 "
     "L.r.5 L.r.6)",
     true},
    {51, "", "found in the range of the suite",
     "P6 (reader) deleted L while P2 (reader) holds it, never stopped longer "
     "than the lease",
     true},
    {52, "", "found in the range of the suite",
     "P5 (slot holder) got in while P14 (slot holder) holds the lock, which no "
     "stop of a holder past the lease allows",
     true},
    {54, "", "found in the range of the suite",
     "P12 (reader) deleted L.r.1, which P11 (reader) made and holds, never "
     "stopped longer than the lease",
     true},
    {56, "", "found in the range of the suite",
     "P4 (reader) deleted L, which P1 (writer) made and holds, never stopped "
     "longer than the lease",
     true},
};
const int REGRESSION_ROW_COUNT =
    sizeof REGRESSION_ROWS / sizeof REGRESSION_ROWS[0];
