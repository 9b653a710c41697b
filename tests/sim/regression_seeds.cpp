/*
 * Supplies the table of pinned seeds that the runner replays, each row naming a seed and the
 * profile it must be drawn under. The pair is the key, not the number: 11 stands here under "calm"
 * and under "", and 3 under item2 and item7, as separate rows. run_rows takes the rows whose
 * until_mended matches its argument, sets the profile, and judges each by the child's exit status
 * alone, so the reason text is never compared with the new failure. is_kept_row uses the same mark
 * to leave a marked row with an empty profile out of a plain range of seeds. Both pass over a row
 * whose fault is empty.
 */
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
    {3, "item2",
     "2: a fresh join that a cached \"no such file\" shows NAME absent to "
     "deletes a live reader's slot",
     "P3 (reader) deleted L.r.1, which P2 (reader) made and holds, never "
     "stopped longer than the lease",
     false},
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
     false},
    {33, "calm",
     "no fault: GlusterFS shows a deleted NAME for a second, text and all; a "
     "join takes it for held and gets in with no NAME at the server",
     "P12 (writer) got in while P10 (reader) holds the lock, which no stop of "
     "a holder past the lease allows",
     false},
    {11, "",
     "found in the range: on NFS/SMB a leave's look at the slots answers a "
     "cached \"no such file\", and NAME goes under live readers",
     "P0 (reader) deleted L while P4 (reader) holds it, never stopped longer "
     "than the lease",
     false},
    // Kept for the cached "no such file" of the leave, which it found
    // first ("P14 (reader) deleted L while P1 (reader) holds it"); once
    // that was mended, for the slot below.
    {37, "",
     "found in the range: a join on a share that gives up its slot while a "
     "mount is away, the slot's look unanswered, forgets it, and every leave "
     "keeps NAME for it",
     "liveness: P3 still waits 258.3 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.r.1 L.r.2 L.r.3 L.r.4)",
     false},
    {40, "",
     "found in the range: a -j slot whose text could not be written (an "
     "error at the write) is taken for another's at the release and stays",
     "left on disk: L.3, made by P12, which ended by its script's end", false},
    {51, "",
     "found in the range: on NFS/SMB a leave's look at the slots answers a "
     "cached \"no such file\", and NAME goes under live readers",
     "P8 (reader) deleted L while P15 (reader) holds it, never stopped longer "
     "than the lease",
     false},
    {22, "",
     "found in the range, known, for the rework of the turns: -f: a waiter "
     "served and seated again goes first twice before one seated earlier",
     "overtaking: P16 got in twice while P8 waited in the room", false},
    {55, "",
     "found in the range: a -r slot whose text could not be written is never "
     "its holder's again, and its unlock waits for it until a signal ends it",
     "left on disk: L.r.4, made by P6, which ended by a signal in a pause",
     false},
    {994869287, "",
     "found in a search: a script whose unlock an ending signal ends while "
     "it waits leaves its lock, as a holder that died does; the checker "
     "took it for a leftover",
     "left on disk: L, made by P12, which ended by a signal in a pause", false},
    {994871164, "",
     "found in a search: a slot that a join made and gave up, later broken "
     "by a lease, is no hold of the slot the run then gets in with; the "
     "checker took the run's hold for broken",
     "P13 (reader) started its command after its hold was broken, which only "
     "a stop past the lease at the start allows",
     false},
    {994869301, "",
     "found in a search: a stray slot (given up while its look went "
     "unanswered) still there when a -t run ends, the guard in the way, "
     "kept NAME for ever",
     "liveness: P0 still waits 331.8 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.r.1 L.r.2 L.r.3 L.r.4)",
     false},
    {994869429, "",
     "found in a search: an ending signal in a join's pause, after a slot "
     "given up while a mount was away, left that slot",
     "left on disk: L.r.4, made by P15, which ended by a signal in a pause",
     false},
    {994870710, "",
     "found in a search: an ending signal in the wait of a join not yet in, "
     "whose look at its slot went unanswered, left the slot",
     "left on disk: L.r.4, made by P3, which ended by a signal in a pause",
     false},
    {994869179, "",
     "found in a search: -r -s on GlusterFS: the wait of a join not yet in "
     "left its last pause unrenewed, and a reader stopped for less than S "
     "less the renewal interval was broken",
     "P15 (reader) deleted L.r.5, which P4 (reader) made and holds, never "
     "stopped longer than the lease",
     false},
    {994869658, "",
     "found in a search: -r -f on sshfs: a slot given up while the mount was "
     "away, its look unanswered, was forgotten and left; now it is dropped "
     "or, the guard in the way for 30 s, said and left",
     "left on disk: L.r.2, made by P7, which ended by a signal in a pause",
     false},
    {994871353, "",
     "found in a search: GlusterFS: a breaker's second look shows a lock "
     "deleted through the other mount a moment ago, text and all, and its "
     "unlink deletes the lock that a new holder made in its place",
     "P14 (writer) deleted L, which P4 (writer) made and holds, never "
     "stopped longer than the lease",
     true},
    {995685088, "calm",
     "known, found by the search after the turns' rework: -f on two NFS/SMB "
     "mounts: a seat made through one mount is a cached \"no such file\" "
     "through the other for a while, and the naming passes it by",
     "overtaking: P1 got in twice while P0 waited in the room", false},
    {994869985, "",
     "found in a search, for the mend of failed writes: a plain lock whose "
     "text could not be written is taken for another's at its release and "
     "stays, with no holder",
     "liveness: P14 still waits 281.5 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L)",
     false},
    {994869028, "",
     "found in a search, for the rework of the turns: -j -f in the script "
     "form: the take names a seat in L.next, the unlock of L.K looks at "
     "L.K.next, and the naming stays",
     "left on disk: L.next, made by P4, which ended by its script's end",
     false},
    {994870844, "",
     "found in a search, for the rework of the turns: -r -f on NFS/SMB: the "
     "naming stays on a seat while the readers wait in the room for ever",
     "liveness: P2 still waits 348.4 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.next L.q.11 L.q.12 L.q.13 "
     "L.q.14 L.q.15 L.q.16 L.q.17 L.q.18 L.q.19 L.q.20 L.q.21 L.q.25 L.q.26 "
     "L.q.28 L.q.29 ...)",
     false},
    {995738893, "",
     "found in a search: a fresh join stopped past the lease and the guard's "
     "bound after making NAME clears, on resuming, the live slot of the "
     "newer hold that broke its NAME",
     "P13 (reader) deleted L.r.1, which P2 (reader) made and holds, never "
     "stopped longer than the lease",
     false},
    {995737141, "",
     "found in a search: a release whose lock a script's unlock deleted "
     "after its look meets the next holder's lock in the one call before "
     "its unlink, with no stop past the lease; the checker asked for one",
     "P3 (writer) deleted l, which P4 (writer) made and holds, never stopped "
     "longer than the lease",
     false},
    {995737259, "",
     "found in a search: under -q nothing says \"Locked\", and a holder "
     "whose lock a script's unlock deleted after its look before the command "
     "was not taken for one in the window at its start",
     "P6 (writer) started its command after its hold was broken, which only "
     "a stop past the lease at the start allows",
     false},
    {995738505, "",
     "found in a search: a -j -s 1 holder whose mount was away renewed "
     "nothing, and its lease lapsed; the checker counted stops alone",
     "P18 (slot holder) deleted L.2, which P8 (slot holder) made and holds, "
     "never stopped longer than the lease",
     false},
    {996568876, "",
     "found in a search: a breaker whose stale holder, renewing nothing, "
     "released after the breaker's second look, and a new holder took the "
     "lock, deletes that lock in the one call before its unlink; the "
     "checker asked for a stop past the lease",
     "P10 (writer) deleted L, which P9 (writer) made and holds, never "
     "stopped longer than the lease",
     false},
    {996569205, "",
     "found in a search: a holder stopped twice in a row at one renewal was "
     "counted as two short stops, not one long pause",
     "P8 (slot holder) deleted L.2, which P4 (slot holder) made and holds, "
     "never stopped longer than the lease",
     false},
    {996569641, "",
     "found in a search: a reader stopped past the lease between its join "
     "and its \"Locked\" was counted inside with the NAME it found then, "
     "another's, though its look before the command ran nothing",
     "P16 (writer) deleted L while P18 (reader) holds it, never stopped "
     "longer than the lease",
     false},
    {996568470, "",
     "found in a search: a reader that printed \"Locked\" and then ran no "
     "command (a look that could not tell) was still counted inside while "
     "its leave and the last one's went on",
     "P12 (reader) deleted L while P2 (reader) holds it, never stopped longer "
     "than the lease",
     false},
    {7000557, "",
     "found in a search: a -j -s 1 holder under -f whose naming of the next "
     "seat took most of the lease on a slow share went in unrenewed, and its "
     "first renewal came an interval after its command's start",
     "P10 (slot holder) deleted L.1, which P6 (slot holder) made and holds, "
     "never stopped longer than the lease",
     false},
    {61000565, "",
     "found in a search: -r -f on GlusterFS: a slot that a reader gave up "
     "in doubt, then seated in the room behind a named writer, kept the "
     "writer out, and the writer kept the reader out",
     "liveness: P2 still waits 274.4 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.next L.q.10 L.q.13 L.q.15 "
     "L.q.18 L.q.19 L.q.2 L.q.23 L.q.42 L.q.59 L.q.6 L.q.64 L.q.7 L.r.2)",
     false},
    {61000718, "",
     "found in a search: plain -f with timeouts: a take between a naming's "
     "deletion and the next naming, and a newcomer seated in a gap that "
     "waiters who left made in the queue, each went out of turn",
     "overtaking: P12 got in twice while P1 waited in the room", false},
    {61000843, "",
     "found in a search: -f on two NFS/SMB mounts: a naming made through one "
     "mount is a cached \"no such file\" through the other for up to 5 s, "
     "and a run there takes a free lock out of turn (the documented limit)",
     "overtaking: P1 got in twice while P0 waited in the room", false},
    {61000770, "",
     "found in a search: a take whose text was lost and whose deletion "
     "failed on a mount gone away gave its file up, and a waiter's lease "
     "broke it; the checker held it the maker's own",
     "P0 (writer) deleted L, which P13 (writer) made and holds, never "
     "stopped longer than the lease",
     false},
    {9001563, "",
     "found in a search: -f on two NFS/SMB mounts: a seated waiter that took "
     "the lock while its client's cache hid the naming of its seat left "
     "that naming, of a seat gone, at its release",
     "left on disk: L.next, made by P6, which ended by its script's end",
     false},
    {10000293, "",
     "found in a search, kept for the turns: -r -f on two NFS/SMB mounts with "
     "errors: the readers wait in the room for ever beside the guard L.break "
     "and a naming left",
     "liveness: P2 still waits 302.7 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.break L.next ...)",
     true},
    {10002061, "",
     "found in a search, kept for the turns: -r -f on GlusterFS with stops: "
     "the readers wait in the room for ever beside the guard L.break and a "
     "naming left",
     "liveness: P1 still waits 250.2 s after the faults stopped, and no dead "
     "holder's lock keeps it out (on disk: L L.break L.next L.q.10 L.q.11 "
     "L.q.12 L.q.18 L.q.19 L.q.64)",
     true},
    {10002587, "",
     "found in a search, kept for the turns: plain -s 1 -f on a local disk "
     "with errors: a waiter goes first twice before one seated earlier",
     "overtaking: P13 got in twice while P2 waited in the room", true},
    {10003062, "",
     "found in a search, kept for the turns: plain -s 1 -f on two GlusterFS "
     "mounts: a waiter goes first twice before one seated earlier",
     "overtaking: P11 got in twice while P17 waited in the room", true},
};
// The count is worked out here, after the table, because the header declares the array without a
// size, and sizeof needs the complete type. Where a row takes 40 bytes, ten rows would give 400 /
// 40 = 10, so adding or removing a row needs no change here. run_rows and is_kept_row use it as
// the bound of their loops, as the table has no closing sentinel row. The header's extern
// declaration, included above, gives this const and the table external linkage; without it a const
// at namespace scope would be local to its source file, and main.cpp would not link.
const int REGRESSION_ROW_COUNT =
    sizeof REGRESSION_ROWS / sizeof REGRESSION_ROWS[0];
