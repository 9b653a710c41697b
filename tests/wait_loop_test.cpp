// The order of probe, clock, pause and action in the wait loop, checked
// against a scripted platform.

#include "engine/wait_loop.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "engine/lock_actions.h"
#include "expected_text.h"
#include "fake_file_ops.h"
#include "gtest/gtest.h"

namespace {

// Runs the wait loop, the lock actions and the building of names against a scripted platform that
// hands out prepared results and logs the calls made on it. Table rows hold the request, the
// scripted results and the exact calls, status and output expected. A test loads a row into the
// global fake, runs the code with standard output captured, then compares the log and the text.
// All tests share that one fake, so each replaces it before its run, and extra settings on it have
// to follow the replacement.
const char* const PROGRAM = "/opt/lks";
// The 3 is the handle that the rows using this text script for a successful creation, so the write
// must go to the very file just created. The tables below copy this string while they are
// initialised, so it has to stay defined above them.
const std::string LOCK_TEXT = "write 3 " + lock_text(PROGRAM);
// The same note written through handle 4, which the slot rows script, so that a handle fixed in
// the code could not satisfy both tables.
const std::string LOCK_TEXT_4 = "write 4 " + lock_text(PROGRAM);

enum word { WAIT, WAITFOR, LOCK, UNLOCK };

// Turns a command into the two flags the loop works by: WAIT and LOCK want the file absent,
// WAITFOR and UNLOCK want it present, and only LOCK and UNLOCK act once the condition holds. LOCK
// thus gives true and true, WAITFOR false and false. Tests of several slots set that count on the
// result afterwards.
lock_request request_for(word command, const char* name, int32_t timeout) {
  lock_request request = {name, false, false, timeout, nullptr};
  request.want_absent = command == WAIT || command == LOCK;
  request.take_action = command == LOCK || command == UNLOCK;
  return request;
}

// One run of the loop on a plain name: the request, what the platform will answer, and what must
// come of it. An empty queue means that the row expects no call of that kind.
struct loop_case {
  const char* title;
  word command;
  const char* name;
  // In the unit of the clock readings. Zero means no deadline at all, not one that has already
  // passed; negative values do make a deadline.
  int32_t timeout;
  // One answer per look, first to last: true for a file that is there, false for none, UNKNOWN for
  // no usable answer. The look that follows a failed action at once takes one too.
  std::deque<scripted_probe> probes;
  // With a timeout other than zero the first reading only sets the deadline; the later ones, one
  // after each failed poll, are compared with it.
  std::deque<uint32_t> clocks;
  // The handle each creation yields, or -1 for one that fails.
  std::deque<int> creations;
  // Zero for a deletion that works, -1 for one that fails.
  std::deque<int> deletions;
  // The full log in order. A call too many, one missing or two swapped fails the row.
  std::vector<std::string> calls;
  int status;
  const char* out;
};

// The largest reading the clock can give. With no timeout it must not end a wait, and it is the
// only reading beyond a deadline of 0xFFFFFFFE.
const uint32_t MAX = 0xFFFFFFFFu;
// A share that could not be asked: no condition holds on it.
const probe_answer UNKNOWN = PROBE_UNKNOWN;

// The deadline is the first reading plus the timeout in 32-bit unsigned arithmetic, and only a
// reading greater than it ends the run. 100 plus 1 gives 101, so 101 still pauses and 102 times
// out. 3 minus 5 wraps to 0xFFFFFFFE, so 4 goes on waiting; 0xFFFFFFF0 plus 0x20 wraps to 0x10,
// which is already passed. After a failed action the loop probes again without a pause, but if
// that action has just failed and the look is favourable again, it still reads the clock and
// pauses before the next try, which keeps a lasting failure from spinning.
const loop_case LOOP_CASES[] = {
    {"a condition that holds ends at once, the clock unread",
     WAITFOR,
     "F",
     0,
     {true},
     {},
     {},
     {},
     {"probe F"},
     EXIT_DONE,
     ""},
    {"a timeout reads the clock once before the first probe",
     WAIT,
     "F",
     5,
     {false},
     {100},
     {},
     {},
     {"clock", "probe F"},
     EXIT_DONE,
     ""},
    {"without a timeout every failed probe reads the clock and pauses",
     WAITFOR,
     "F",
     0,
     {false, false, true},
     {7, MAX},
     {},
     {},
     {"probe F", "clock", "pause 500", "probe F", "clock", "pause 500",
      "probe F"},
     EXIT_DONE,
     ""},
    {"a reading equal to the deadline still waits; one beyond it ends",
     WAITFOR,
     "F",
     1,
     {false, false, false},
     {100, 100, 101, 102},
     {},
     {},
     {"clock", "probe F", "clock", "pause 500", "probe F", "clock", "pause 500",
      "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a negative timeout puts the deadline behind: one probe, no pause",
     WAIT,
     "F",
     -5,
     {true},
     {100, 100},
     {},
     {},
     {"clock", "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a negative timeout larger than the reading wraps far ahead",
     WAIT,
     "F",
     -5,
     {true, true},
     {3, 4, MAX},
     {},
     {},
     {"clock", "probe F", "clock", "pause 500", "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a sum past the 32-bit range wraps to a deadline already passed",
     WAITFOR,
     "F",
     0x20,
     {false},
     {0xFFFFFFF0u, 0xFFFFFFF0u},
     {},
     {},
     {"clock", "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"the deadline follows the readings only, also when they step back",
     WAITFOR,
     "F",
     10,
     {false, false, false},
     {1000, 500, 1010, 1011},
     {},
     {},
     {"clock", "probe F", "clock", "pause 500", "probe F", "clock", "pause 500",
      "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"lock creates the absent file and writes its note",
     LOCK,
     "F",
     0,
     {false},
     {},
     {3},
     {},
     {"probe F", "create F", LOCK_TEXT, "close 3"},
     EXIT_DONE,
     "Locked.\n"},
    {"a lost race for the lock goes back to waiting at once",
     LOCK,
     "F",
     0,
     {false, true, false},
     {9},
     {-1, 3},
     {},
     {"probe F", "create F", "probe F", "clock", "pause 500", "probe F",
      "create F", LOCK_TEXT, "close 3"},
     EXIT_DONE,
     "Locked.\n"},
    {"a creation that keeps failing is tried once per interval and times out",
     LOCK,
     "F",
     1,
     {false, false, false, false, false, false},
     {100, 100, 101, 102},
     {-1, -1, -1},
     {},
     {"clock", "probe F", "create F", "probe F", "clock", "pause 500",
      "probe F", "create F", "probe F", "clock", "pause 500", "probe F",
      "create F", "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"unlock deletes the present file",
     UNLOCK,
     "F",
     0,
     {true},
     {},
     {},
     {0},
     {"probe F", "delete F"},
     EXIT_DONE,
     "Unlocked.\n"},
    {"a lost race for unlock waits for the file to come back",
     UNLOCK,
     "F",
     0,
     {true, false, true},
     {9},
     {},
     {-1, 0},
     {"probe F", "delete F", "probe F", "clock", "pause 500", "probe F",
      "delete F"},
     EXIT_DONE,
     "Unlocked.\n"},
    {"a deletion that keeps failing without a timeout goes on, paced",
     UNLOCK,
     "F",
     0,
     {true, true, true, true, true},
     {9, 9},
     {},
     {-1, -1, 0},
     {"probe F", "delete F", "probe F", "clock", "pause 500", "probe F",
      "delete F", "probe F", "clock", "pause 500", "probe F", "delete F"},
     EXIT_DONE,
     "Unlocked.\n"},
    {"leading blanks are left out of the name probed and created",
     LOCK,
     "  F G",
     0,
     {false},
     {},
     {3},
     {},
     {"probe F G", "create F G", LOCK_TEXT, "close 3"},
     EXIT_DONE,
     "Locked.\n"},
    {"leading blanks are left out of the name deleted",
     UNLOCK,
     " F",
     0,
     {true},
     {},
     {},
     {0},
     {"probe F", "delete F"},
     EXIT_DONE,
     "Unlocked.\n"},
    {"an unknown answer keeps wait waiting, as a file there would",
     WAIT,
     "F",
     0,
     {UNKNOWN, false},
     {9},
     {},
     {},
     {"probe F", "clock", "pause 500", "probe F"},
     EXIT_DONE,
     ""},
    {"an unknown answer keeps waitfor waiting, as no file would",
     WAITFOR,
     "F",
     0,
     {UNKNOWN, true},
     {9},
     {},
     {},
     {"probe F", "clock", "pause 500", "probe F"},
     EXIT_DONE,
     ""},
    {"an unknown answer creates no lock; the next definite one does",
     LOCK,
     "F",
     0,
     {UNKNOWN, false},
     {9},
     {3},
     {},
     {"probe F", "clock", "pause 500", "probe F", "create F", LOCK_TEXT,
      "close 3"},
     EXIT_DONE,
     "Locked.\n"},
    {"an unknown answer deletes nothing; the next definite one does",
     UNLOCK,
     "F",
     0,
     {UNKNOWN, true},
     {9},
     {},
     {0},
     {"probe F", "clock", "pause 500", "probe F", "delete F"},
     EXIT_DONE,
     "Unlocked.\n"},
    {"a share that never answers times wait out after one look",
     WAIT,
     "F",
     -5,
     {UNKNOWN},
     {100, 100},
     {},
     {},
     {"clock", "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a share that never answers times lock out, nothing created",
     LOCK,
     "F",
     1,
     {UNKNOWN, UNKNOWN, UNKNOWN},
     {100, 100, 101, 102},
     {},
     {},
     {"clock", "probe F", "clock", "pause 500", "probe F", "clock", "pause 500",
      "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a share that never answers times unlock out, nothing deleted",
     UNLOCK,
     "F",
     1,
     {UNKNOWN, UNKNOWN, UNKNOWN},
     {100, 100, 101, 102},
     {},
     {},
     {"clock", "probe F", "clock", "pause 500", "probe F", "clock", "pause 500",
      "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"an unknown answer after a lost race for the lock waits its interval",
     LOCK,
     "F",
     0,
     {false, UNKNOWN, false},
     {9},
     {-1, 3},
     {},
     {"probe F", "create F", "probe F", "clock", "pause 500", "probe F",
      "create F", LOCK_TEXT, "close 3"},
     EXIT_DONE,
     "Locked.\n"},
    {"an unknown answer after a failed deletion waits its interval",
     UNLOCK,
     "F",
     0,
     {true, UNKNOWN, true},
     {9},
     {},
     {-1, 0},
     {"probe F", "delete F", "probe F", "clock", "pause 500", "probe F",
      "delete F"},
     EXIT_DONE,
     "Unlocked.\n"},
};

// Plays each row from a fresh script and compares the status, the calls and the output separately,
// so a failure shows which of them went wrong.
TEST(wait_loop, follows_the_cycle) {
  for (const loop_case& c : LOOP_CASES) {
    SCOPED_TRACE(c.title);
    // Replacing the whole fake drops whatever the row before left in it. The scripts go in by
    // position: probes, clock readings, creations, deletions. Swapping the last two would still
    // compile, since both are queues of int.
    fake = fake_platform{c.probes, c.clocks, c.creations, c.deletions, {}};
    testing::internal::CaptureStdout();
    int status =
        run_wait_loop(request_for(c.command, c.name, c.timeout), PROGRAM);
    // Pushes what stdio still buffers into the capture before it is read back.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fake.log, c.calls);
    EXPECT_EQ(out, c.out);
    // Catches a row that scripts more results than its calls use up, which the comparison of the
    // log alone would let pass.
    EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
                fake.creations.empty() && fake.deletions.empty())
        << "results left unused in the script";
  }
}

// One run over numbered slots. The name is F in every row, and there is no queue of deletions
// because no row unlocks.
struct slot_case {
  const char* title;
  word command;
  int32_t slots;
  int32_t timeout;
  // One answer per slot looked at, not per poll, so a poll may use up fewer than there are slots.
  // In the row where both free slots are lost, two answers go to the slots tried, two to the
  // immediate second look and two to the poll after the pause.
  std::deque<scripted_probe> probes;
  // In that same row 100 plus a timeout of 1 makes the deadline 101: the second 100 allows a
  // pause, and 102 ends the run.
  std::deque<uint32_t> clocks;
  // One result per free slot tried. A -1 sends the search on to the next slot within the same
  // poll.
  std::deque<int> creations;
  std::vector<std::string> calls;
  int status;
  // With slots the message names the one taken, since the caller can't know it beforehand; a plain
  // lock prints only "Locked."
  const char* out;
};

// -j N: every poll probes the N slots F.1 ... F.N; lock takes the lowest
// free one, wait waits until none is left, waitfor until one is there.
const slot_case SLOT_CASES[] = {
    {"lock takes the lowest free slot and names it, looking no further",
     LOCK,
     3,
     0,
     {true, false},
     {},
     {4},
     {"probe F.1", "probe F.2", "create F.2", LOCK_TEXT_4, "close 4"},
     EXIT_DONE,
     "Locked F.2.\n"},
    {"a race lost for one slot moves on to the next free one, no pause",
     LOCK,
     3,
     0,
     {false, true, false},
     {},
     {-1, 4},
     {"probe F.1", "create F.1", "probe F.2", "probe F.3", "create F.3",
      LOCK_TEXT_4, "close 4"},
     EXIT_DONE,
     "Locked F.3.\n"},
    {"every free slot lost: probed again at once, then paced as ever",
     LOCK,
     2,
     1,
     {false, false, true, true, true, true},
     {100, 100, 102},
     {-1, -1},
     {"clock", "probe F.1", "create F.1", "probe F.2", "create F.2",
      "probe F.1", "probe F.2", "clock", "pause 500", "probe F.1", "probe F.2",
      "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"wait ends only once no slot is left; an unknown answer is none",
     WAIT,
     2,
     0,
     {false, true, false, UNKNOWN, false, false},
     {7, 7},
     {},
     {"probe F.1", "probe F.2", "clock", "pause 500", "probe F.1", "probe F.2",
      "clock", "pause 500", "probe F.1", "probe F.2"},
     EXIT_DONE,
     ""},
    {"waitfor looks no further than the first slot there",
     WAITFOR,
     3,
     0,
     {true},
     {},
     {},
     {"probe F.1"},
     EXIT_DONE,
     ""},
    {"waitfor ends once any slot is there",
     WAITFOR,
     2,
     0,
     {false, UNKNOWN, false, true},
     {7},
     {},
     {"probe F.1", "probe F.2", "clock", "pause 500", "probe F.1", "probe F.2"},
     EXIT_DONE,
     ""},
    {"-j 1 is one slot, F.1, never F itself",
     LOCK,
     1,
     0,
     {false},
     {},
     {4},
     {"probe F.1", "create F.1", LOCK_TEXT_4, "close 4"},
     EXIT_DONE,
     "Locked F.1.\n"},
};

// Checks the order of slots within a poll as well as that of the polls: lowest number first, a
// creation directly after the look that found its slot free, and no look past a slot that settles
// the matter.
TEST(wait_loop, probes_and_takes_slots_in_order) {
  for (const slot_case& c : SLOT_CASES) {
    SCOPED_TRACE(c.title);
    fake = fake_platform{c.probes, c.clocks, c.creations, {}, {}};
    lock_request request = request_for(c.command, "F", c.timeout);
    // Set here because request_for knows only the plain name; from this count the loop derives F.1
    // up to F.N.
    request.slots = c.slots;
    testing::internal::CaptureStdout();
    int status = run_wait_loop(request, PROGRAM);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fake.log, c.calls);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
                fake.creations.empty())
        << "results left unused in the script";
  }
}

// One lock that fails at its first creation and succeeds at its second, with what each output
// stream must show.
struct failure_case {
  const char* title;
  // Zero locks the plain name F; a positive count locks one of its slots.
  int32_t slots;
  bool lost_race;  // what the platform says of each failed creation
  std::deque<scripted_probe> probes;
  std::deque<int> creations;
  std::vector<std::string> calls;
  const char* out;
  // Kept apart from out, so a complaint that strays into standard output fails the row as well.
  const char* err;
};

// A creation refused by another holder's file is contention: however the
// looks after it fall (the slot still taken, or freed again already), it
// is never said.  A failure that may last still is, once.
const failure_case FAILURE_CASES[] = {
    {"a race lost for the lock, which is free again at the next look",
     0,
     true,
     {false, false, false},
     {-1, 3},
     {"probe F", "create F", "probe F", "clock", "pause 500", "probe F",
      "create F", LOCK_TEXT, "close 3"},
     "Locked.\n",
     ""},
    {"a race lost for a slot, taken at the next look, another freed",
     2,
     true,
     {false, true, true, false, true, false},
     {-1, 4},
     {"probe F.1", "create F.1", "probe F.2", "probe F.1", "probe F.2", "clock",
      "pause 500", "probe F.1", "probe F.2", "create F.2", LOCK_TEXT_4,
      "close 4"},
     "Locked F.2.\n",
     ""},
    {"a failure that may last, then the slot free at the next look",
     2,
     false,
     {false, true, true, false, true, false},
     {-1, 4},
     {"probe F.1", "create F.1", "probe F.2", "probe F.1", "probe F.2", "clock",
      "pause 500", "probe F.1", "probe F.2", "create F.2", LOCK_TEXT_4,
      "close 4"},
     "Locked F.2.\n",
     "lks: cannot create F.1: File exists\n"},
};

// The last two rows have the same script and the same calls and differ only in lost_race, so the
// message can depend on nothing else. It must come even though the lock is obtained in the end.
TEST(wait_loop, says_a_failed_creation_only_when_it_may_last) {
  for (const failure_case& c : FAILURE_CASES) {
    SCOPED_TRACE(c.title);
    // One clock reading is enough: without a timeout no deadline is set, and each row pauses once.
    // The 7 itself decides nothing.
    fake = fake_platform{c.probes, {7}, c.creations, {}, {}};
    // The same reason is given for the lost races, so silence there can't come from the wording of
    // the reason.
    fake.failure_reason = "File exists";
    // Has to come after the fake is replaced, which would otherwise reset it.
    fake.lost_race = c.lost_race;
    lock_request request = request_for(LOCK, "F", 0);
    request.slots = c.slots;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run_wait_loop(request, PROGRAM);
    fflush(stdout);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, EXIT_DONE);
    EXPECT_EQ(fake.log, c.calls);
    EXPECT_EQ(out, c.out);
    // Compares the whole text, so a message said twice fails just as one left out does.
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
                fake.creations.empty())
        << "results left unused in the script";
  }
}

// One typed name, and the names to show and the files to use that must come of it.
struct stored_case {
  std::string typed;
  int32_t slots;
  bool strips;  // the file system stores the name without its end's dots
  // The file of the lock itself: leading blanks dropped, and trailing dots and blanks too where
  // the file system strips them.
  std::string own_file;
  // The names as shown to the user. They keep leading blanks and are never cut, but lose the end
  // that the file system would strip: " F. ." gives " F.1".
  std::vector<std::string> typed_slots;
  // The names really used on disk, without leading blanks and cut where the component would be too
  // long.
  std::vector<std::string> slot_files;
};

// A last component of 254 bytes: its slots' files too long to be made as
// NAME.K, named as the guard's would be, cut to leave room for "~", the
// hash of the whole component (written out, so that every build must
// agree with it), and the slot's suffix.
const std::string LONG = "d/" + std::string(254, 'n');
// The last component must stay within 255 bytes. 254 plus ".1" would be 256, so 236 letters, "~",
// 16 digits of hash and ".1" make exactly 255. The suffix ".1000" is three bytes longer and leaves
// 233 letters. The hash is the same in both, as it covers the component without its suffix.
const std::string LONG_CUT = "d/" + std::string(236, 'n') + "~83484599dfaefb5d";

// Every file beside a lock is named after the lock's file as stored, so
// that two spellings of one file share them; the lock's own name is shown
// as typed.
const stored_case STORED_CASES[] = {
    {"F.", 0, true, "F", {}, {}},
    {" F. .", 2, true, "F", {" F.1", " F.2"}, {"F.1", "F.2"}},
    {"d/F ", 1, true, "d/F", {"d/F.1"}, {"d/F.1"}},
    {"F", 1, true, "F", {"F.1"}, {"F.1"}},
    {"F.", 1, false, "F.", {"F..1"}, {"F..1"}},
    {LONG,
     2,
     false,
     LONG,
     {LONG + ".1", LONG + ".2"},
     {LONG_CUT + ".1", LONG_CUT + ".2"}},
    {" " + LONG + ". ", 1, true, LONG, {" " + LONG + ".1"}, {LONG_CUT + ".1"}},
    // Without -j, a name too long to be a file that reads as a slot's, as
    // lock printed it: unlock NAME.2 frees the slot's file.
    {LONG + ".2", 0, false, LONG_CUT + ".2", {}, {}},
    // Cut shorter for a longer suffix, as -j 1000's last slot is.
    {LONG + ".1000",
     0,
     false,
     "d/" + std::string(233, 'n') + "~83484599dfaefb5d.1000",
     {},
     {}},
    // No slot's number, or a name that fits: the name itself.
    {LONG + ".02", 0, false, LONG + ".02", {}, {}},
    {LONG + ".1001", 0, false, LONG + ".1001", {}, {}},
    {LONG + "x", 0, false, LONG + "x", {}, {}},
    {LONG + ".*", 0, false, LONG + ".*", {}, {}},
    {"d/" + std::string(253, 'n') + ".2",
     0,
     false,
     "d/" + std::string(253, 'n') + ".2",
     {},
     {}},
};

// Builds names only and runs no loop, so the fake needs no scripted results, just the setting that
// says how the file system treats the end of a name.
TEST(names, are_built_from_the_name_as_stored) {
  for (const stored_case& c : STORED_CASES) {
    SCOPED_TRACE(c.typed);
    fake = fake_platform{};
    fake.strips_trailing_dots = c.strips;
    lock_request request = request_for(LOCK, c.typed.c_str(), 0);
    request.slots = c.slots;
    name_set names;
    // Stops the whole test on failure, since the comparisons below would read names that were
    // never made.
    ASSERT_TRUE(make_names(request, &names));
    EXPECT_EQ(names.own_typed, c.typed);
    EXPECT_EQ(names.own_file, c.own_file);
    // With slots the two arrays hold one entry per slot; without, their first entry stands for the
    // lock itself, so callers can go through them the same way in both cases.
    if (c.slots > 0) {
      EXPECT_EQ(std::vector<std::string>(names.typed, names.typed + c.slots),
                c.typed_slots);
      EXPECT_EQ(std::vector<std::string>(names.files, names.files + c.slots),
                c.slot_files);
    } else {
      // Even where the file system strips the end, the shown name stays as typed: "F." is shown as
      // "F." while its file is "F".
      EXPECT_EQ(names.typed[0], c.typed);
      EXPECT_EQ(names.files[0], c.own_file);
    }
    // Pairs with make_names. It comes after the last comparison, because the arrays are read until
    // then.
    free_names(&names);
  }
}

// Only a lock has a file to keep: asked to keep one, unlock still deletes.
TEST(wait_loop, keeps_the_file_of_a_lock_only) {
  // The file is there at the first look and its deletion works, so neither the clock nor a
  // creation is scripted.
  fake = fake_platform{{true}, {}, {}, {0}, {}};
  held_lock kept = {};
  // The braces leave zero, which can be a real handle, so -1 marks that nothing is held. Finding
  // it unchanged at the end proves that unlock stored nothing.
  kept.handle = -1;
  testing::internal::CaptureStdout();
  lock_request request = request_for(UNLOCK, "F", 0);
  name_set names;
  ASSERT_TRUE(make_names(request, &names));
  run_voice voice = voice_for(request);
  // This entry takes the names, the voice and the place for a kept lock from the caller, who
  // therefore has to make the names first and free them only after it returns.
  EXPECT_EQ(run_wait_loop_on(request, PROGRAM, names, &voice, &kept, nullptr),
            EXIT_DONE);
  free_names(&names);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unlocked.\n");
  // The inner parentheses are needed: without them the macro would take the comma in the braces as
  // the start of another argument.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"probe F", "delete F"}));
  EXPECT_EQ(kept.handle, -1);
}

// Calls the action directly, so no probe or clock reading appears in the log. 6000 characters
// would overrun a buffer of 4096, and the log must show the entire text in one write to handle 5,
// followed by its close.
TEST(lock_actions, a_program_path_of_any_length_is_written_whole) {
  std::string program(6000, 'p');
  fake = fake_platform{{}, {}, {5}, {}, {}};
  testing::internal::CaptureStdout();
  run_voice voice = voice_for(request_for(LOCK, "F", 0));
  EXPECT_EQ(create_lock_file(&voice, "F", program.c_str()), ACTION_DONE);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Locked.\n");
  std::vector<std::string> expected = {
      "create F", "write 5 " + lock_text(program), "close 5"};
  EXPECT_EQ(fake.log, expected);
}

// Without a handle there is nothing to write or close, so the log ends at the creation.
// ACTION_RETRY rather than an error status leaves it to the caller to look again and keep waiting.
TEST(lock_actions, a_failed_creation_prints_and_writes_nothing) {
  fake = fake_platform{{}, {}, {-1}, {}, {}};
  testing::internal::CaptureStdout();
  run_voice voice = voice_for(request_for(LOCK, "F", 0));
  EXPECT_EQ(create_lock_file(&voice, "F", PROGRAM), ACTION_RETRY);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(fake.log, std::vector<std::string>{"create F"});
}

}  // namespace
