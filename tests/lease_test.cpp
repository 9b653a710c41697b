// The lease of -s against the scripted platform: when a waiter counts a
// lock stale, the guard and the second look around its deletion, the
// guard's own staleness, and the holder that renews its lock while the
// command runs and releases only its own file.

#include "engine/lease.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/command_form.h"
#include "expected_text.h"
#include "fake_file_ops.h"
#include "fake_process.h"
#include "gtest/gtest.h"
#include "platform/text_hash.h"

namespace {

// The program's name goes into the lock's text, so the expected texts and the run in run_cases
// must be given the same one.
const char* const PROGRAM = "/opt/lks";
// Every lock taken under a lease carries its holder's mark, here the fake
// platform's.
const std::string MARK_DIGITS = "a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7";
// Built with the engine's own marked_lock_text and not written out, so these tables check when the
// text is written and looked for, not how it is worded.
const std::string MARKED_TEXT = marked_lock_text(PROGRAM, MARK_DIGITS);
// A log entry of the fake, not the text alone: the write goes to handle 3, the number that the
// creations script hands out for a lock. Guards get 4, so the log shows which file a write or
// close was for.
const std::string LOCK_TEXT = "write 3 " + MARKED_TEXT;
const std::string PLAIN_LOCK_TEXT = "write 3 " + lock_text(PROGRAM);
// The hash a look reports for a lock holding exactly this text. It runs over the text without the
// "write 3 " of the log entry.
const uint64_t MARKED_HASH =
    text_hash(TEXT_HASH_START, MARKED_TEXT.data(), MARKED_TEXT.size());
const std::string COMMAND = FAKE_COMMAND_OUTPUT;

// Writable arrays and not literals, because the command line is an array of char* as main receives
// it.
char COMMAND_NAME[] = "job";
char COMMAND_ARGUMENT[] = "Two Words";
// The null pointer ends the argument list; no count is passed along with it.
char* COMMAND_LINE[] = {COMMAND_NAME, COMMAND_ARGUMENT, nullptr};

// The lock as first seen, renewed (same file, new change time), a new file
// under the same name and inode number (the old one deleted, the number
// reused), one of another size, and a guard.
const file_identity A = identity_of(5, 100);
// Differs from A in the change time alone, which is what a renewal by a living holder looks like
// to a waiter.
const file_identity A_RENEWED = identity_of(5, 101);
const file_identity B = identity_of(6, 100);
const file_identity B_RENEWED = identity_of(6, 101);
// Same inode number and same change time as A, but 41 bytes where A has 40: only the size gives
// the new file away.
const file_identity A_REUSED = identity_of(5, 100, 41);
const file_identity G = identity_of(9, 50, 0);
// The holder's own lock as a look reads it back, its mark in its text, and
// another holder's lock that a network client shows with the old file's
// attributes, told apart by its text alone.
const file_identity A_MARKED = identity_of(5, 100, 40, MARKED_HASH);
// Flipping one bit of the hash makes sure that it differs while the inode, time and size stay
// equal, so a comparison that skipped the text would take this lock for A_MARKED.
const file_identity A_OTHER_TEXT = identity_of(5, 100, 40, MARKED_HASH ^ 1);
// The same for a lock kept for the command "job": its holder's line after
// the mark.
const std::string HELD_TEXT = MARKED_TEXT + fake_holder_line(COMMAND_NAME);
// What a run with a command writes. A lock taken without one is logged as LOCK_TEXT, which has no
// holder's line.
const std::string HELD_LOCK_TEXT = "write 3 " + HELD_TEXT;
const uint64_t HELD_HASH =
    text_hash(TEXT_HASH_START, HELD_TEXT.data(), HELD_TEXT.size());
// The hash covers the mark and the holder's line together, so this is what the holder expects to
// see when it looks at its own lock by name.
const file_identity A_HELD = identity_of(5, 100, 40, HELD_HASH);
const file_identity A_HELD_OTHER = identity_of(5, 100, 40, HELD_HASH ^ 1);
// The guard as this run makes it, its text with the fake's mark: as its
// handle reads it back, and as a look at its name reads it, text and all.
const std::string GUARD_TEXT = std::string(GUARD_PREFIX) + MARK_DIGITS + "\r\n";
// Logged with handle 4, which the creations script gives for a guard.
const std::string GUARD_WRITE = "write 4 " + GUARD_TEXT;
// What identify answers for the open guard: inode, time and size, but no hash of the text.
const file_identity G_MADE =
    identity_of(9, 60, static_cast<int64_t>(GUARD_TEXT.size()));
// What a look at the guard's name answers. It agrees with G_MADE except that the text's hash is
// added, so the run can tell that the guard under the name is the one it made before deleting it.
const file_identity G_OWN = identity_of(
    9, 60, static_cast<int64_t>(GUARD_TEXT.size()),
    text_hash(TEXT_HASH_START, GUARD_TEXT.data(), GUARD_TEXT.size()));
// A lock on a file system that keeps whole seconds only.
const file_identity C = file_identity{1, 7, 100, 0, 40, 0};
// Short names for single answers, so that they can stand in a looks script among the identities.
const probe_answer ABSENT = PROBE_ABSENT;
const probe_answer UNKNOWN = PROBE_UNKNOWN;
// Present, but its identity could not be read.
const probe_answer UNREAD = PROBE_PRESENT;

// The four command words; run_cases turns each into the two flags of a request.
enum word { WAIT, WAITFOR, LOCK, UNLOCK };

// One run of the program: the request, the scripted answers in the order they will be asked for,
// and the calls and output expected. Rows are filled by position, so a new member belongs at the
// end with a default, as the ones from recalls on have, or the existing rows shift.
struct lease_case {
  const char* title;
  word command;
  // May carry a leading blank. The calls in the " F" rows name plain F, while the messages repeat
  // the name as typed, which gives two blanks in "Removed stale lock  F."
  const char* name;  // as typed
  // In seconds. At 0 or below there is no lease: the run then probes instead of looking and writes
  // the lock without a mark.
  int32_t lease;
  // In seconds. 0 waits without an end, and -1 makes one look and gives up.
  int32_t timeout;
  bool runs_command;
  // Used up by look, read and peek alike, in the order the calls are made, for the lock and its
  // guard mixed. When following a row, count these three kinds of call together.
  std::deque<scripted_look> looks;
  // Answers for probe, the plain question of whether the file is there. It is asked by runs
  // without a lease and by wait, waitfor and unlock even when they are given one.
  std::deque<scripted_probe> probes;
  // Whole seconds for the timeout. With a timeout of 1 begun at 100, a reading of 101 lets the
  // wait go on and 102 ends it: the difference must pass the timeout, not just reach it.
  std::deque<uint32_t> clocks;
  // Milliseconds for counting the lease, kept apart from the clock of the timeout. One is used
  // after each look that shows a file whole, so a row's values line up with those looks and not
  // with the pauses.
  std::deque<uint64_t> steadies;
  // The handle that each create returns, or -1 when it fails. Guards and locks share this queue:
  // {4, 3} is a guard and then the lock.
  std::deque<int> creations;
  // 0 for a file deleted, -1 for one that could not be. Locks and guards share this queue too.
  std::deque<int> deletions;
  // What identify reads through an open handle, for the guard just made or for the holder's own
  // lock. Renewals are logged but take nothing from here.
  std::deque<scripted_look> owned;
  // The process number of a started command, or a negative value when it could not start: -127
  // becomes exit status 127.
  std::deque<int> starts;
  // One answer for each timed wait on the command. After false the holder renews and waits again;
  // after true it collects the status and releases.
  std::deque<bool> ended;
  // What wait returns as the command's exit status, which becomes the status of the whole run.
  std::deque<int> statuses;
  // The full log in order. The order is part of the test: the guard is made before the second
  // look, and a lock is deleted only after it.
  std::vector<std::string> calls;
  int status;
  std::string out;
  // What earlier runs kept, and what this run keeps for the next one.
  std::deque<kept_sightings> recalls = {};
  // Compared even when left empty, so a row that expects nothing to be kept fails if the run keeps
  // something.
  std::vector<kept_sightings> remembered = {};
  // With 2 slots the name F stands for F.1 and F.2, each with a guard of its own; 0 uses F itself.
  int32_t slots = 0;  // -j
  // For each start of the command, the grace it was bound to lks with, -1
  // when it was not bound; unchecked when empty.
  std::vector<int> graces = {};
  // What each process_state_of answers of the holder its line names.
  std::deque<process_state> holders = {};
  // What standard error says; unchecked when null.
  const char* err = nullptr;
};

// The row, with the graces its starts must show.
lease_case bound_as(lease_case row, std::vector<int> graces) {
  // The row arrives by value, so this changes a copy and can wrap a braced row inside a table. It
  // spares such rows from spelling out the defaulted members in between.
  row.graces = graces;
  return row;
}

// The row, with what standard error must say.
lease_case saying(lease_case row, const char* err) {
  // An empty string is a check too: it demands that standard error stays silent, while a null
  // pointer leaves it unchecked.
  row.err = err;
  return row;
}

// A sighting of the lock alone, as kept between runs.
kept_sightings kept(const file_identity& identity, uint64_t since) {
  // The guard's half is marked unseen, since these rows keep a sighting of the lock only.
  return kept_sightings{{true, identity, since}, {false, {}, 0}};
}

// Compares in order, as the fake records one entry for each time the run keeps its sightings.
bool same_sightings(const std::vector<kept_sightings>& a,
                    const std::vector<kept_sightings>& b) {
  // Two unseen sightings are equal whatever their other members hold, because identity and time
  // mean something only once a file was seen.
  auto same = [](const file_sighting& x, const file_sighting& y) {
    return x.seen == y.seen &&
           (!x.seen || (same_identity(x.identity, y.identity) &&
                        x.since_milliseconds == y.since_milliseconds));
  };
  // Comes first so that the loop can index b by the size of a.
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i].lock, b[i].lock) || !same(a[i].guard, b[i].guard))
      return false;
  return true;
}

// No timeout unless a case needs one to end: the clock is then still read
// after each look that does not let lock go on, and any reading will do.
const lease_case WAITER_CASES[] = {
    {"a lock that shows the same attributes over another text is another "
     "lock: the count starts again",
     LOCK,
     "F",
     2,
     1,
     false,
     {A_MARKED, A_MARKED, A_OTHER_TEXT},
     {},
     {100, 100, 100, 102},
     {1000, 2999, 3000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "pause 500", "look F",
      "steady", "clock", "pause 500", "look F", "steady", "clock",
      "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A_OTHER_TEXT, 3000)}},
    {"under the guard, the second look finds another text where the stale "
     "lock was: nothing is deleted but the guard",
     LOCK,
     "F",
     2,
     1,
     false,
     {A_MARKED, A_MARKED, A_MARKED, A_OTHER_TEXT, G_OWN},
     {},
     {100, 100, 100, 102},
     {1000, 2999, 3000},
     {4},
     {0},
     {G_MADE},
     {},
     {},
     {},
     {"clock",     "look F", "recall F",       "steady",         "clock",
      "pause 500", "look F", "steady",         "clock",          "pause 500",
      "look F",    "steady", "create F.break", GUARD_WRITE,      "identify 4",
      "close 4",   "look F", "peek F.break",   "delete F.break", "clock"},
     EXIT_TIMED_OUT,
     "",
     {},
     {}},
    {"a lock unchanged for the lease is broken once under the guard, and "
     "the next probe comes at once",
     LOCK,
     " F",
     2,
     0,
     false,
     {A, A, A, A, G_OWN, ABSENT},
     {},
     {7, 7},
     {1000, 2999, 3000},
     {4, 3},
     {0, 0},
     {G_MADE},
     {},
     {},
     {},
     {"look F", "recall F",       "steady",       "clock",          "pause 500",
      "look F", "steady",         "clock",        "pause 500",      "look F",
      "steady", "create F.break", GUARD_WRITE,    "identify 4",     "close 4",
      "look F", "delete F",       "peek F.break", "delete F.break", "forget F",
      "look F", "create F",       LOCK_TEXT,      "close 3"},
     EXIT_DONE,
     "Removed stale lock  F.\nLocked.\n"},
    {"a change starts the count again, and the deadline ends the wait first",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A_RENEWED, A_RENEWED, A_RENEWED},
     {},
     {100, 100, 100, 101, 102},
     {1000, 2500, 4000, 4400},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "pause 500", "look F",
      "steady", "clock", "pause 500", "look F", "steady", "clock", "pause 500",
      "look F", "steady", "clock", "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A_RENEWED, 2500)}},
    {"an inode number reused by a new file of another size is a change",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A_REUSED, A_REUSED},
     {},
     {100, 100, 100, 102},
     {0, 2000, 2100},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "pause 500", "look F",
      "steady", "clock", "pause 500", "look F", "steady", "clock",
      "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A_REUSED, 2000)}},
    {"the second look finds a new file: nothing deleted, counted afresh",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A, B, G_OWN, B, B},
     {},
     {100, 100, 100, 100, 102},
     {0, 2000, 2100, 2200},
     {4},
     {0},
     {G_MADE},
     {},
     {},
     {},
     {"clock",      "look F",    "recall F", "steady",         "clock",
      "pause 500",  "look F",    "steady",   "create F.break", GUARD_WRITE,
      "identify 4", "close 4",   "look F",   "peek F.break",   "delete F.break",
      "clock",      "pause 500", "look F",   "steady",         "clock",
      "pause 500",  "look F",    "steady",   "clock",          "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(B, 2100)}},
    {"a guard unchanged for the guard's stale bound is deleted after a "
     "second look, with or without -s; then the lock is broken",
     LOCK,
     "F",
     2,
     0,
     false,
     {A, A, G, A, G, G, A, A, G_OWN, ABSENT},
     {},
     {7, 7, 7},
     {0, 2000, 2000, 3000, 12000, 12500},
     {-1, -1, 4, 3},
     {0, 0, 0},
     {G_MADE},
     {},
     {},
     {},
     {"look F",       "recall F",     "steady",         "clock",
      "pause 500",    "look F",       "steady",         "create F.break",
      "read F.break", "steady",       "clock",          "pause 500",
      "look F",       "steady",       "create F.break", "read F.break",
      "steady",       "read F.break", "delete F.break", "clock",
      "pause 500",    "look F",       "steady",         "create F.break",
      GUARD_WRITE,    "identify 4",   "close 4",        "look F",
      "delete F",     "peek F.break", "delete F.break", "forget F",
      "look F",       "create F",     LOCK_TEXT,        "close 3"},
     EXIT_DONE,
     "Removed stale lock F.\nLocked.\n"},
    {"a guard that changed by its second look stays",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A, G, A, G, B, UNKNOWN},
     {},
     {100, 100, 100, 100, 102},
     {0, 2000, 2000, 2500, 12000},
     {-1, -1},
     {},
     {},
     {},
     {},
     {},
     {"clock",          "look F",       "recall F",     "steady",
      "clock",          "pause 500",    "look F",       "steady",
      "create F.break", "read F.break", "steady",       "clock",
      "pause 500",      "look F",       "steady",       "create F.break",
      "read F.break",   "steady",       "read F.break", "clock",
      "pause 500",      "look F",       "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"where the guard cannot be created and none is there, twice, nothing "
     "is broken",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A, ABSENT, ABSENT, B},
     {},
     {100, 100, 100, 102},
     {0, 2000, 2100},
     {-1, -1},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "pause 500", "look F",
      "steady", "create F.break", "read F.break", "create F.break",
      "read F.break", "clock", "pause 500", "look F", "steady", "clock",
      "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(B, 2100)}},
    {"a stale lock that cannot be deleted is tried again only after another "
     "lease",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A, A, G_OWN, A, A},
     {},
     {100, 100, 100, 100, 102},
     {0, 2000, 2500, 2600},
     {4},
     {-1, 0},
     {G_MADE},
     {},
     {},
     {},
     {"clock",          "look F",    "recall F",     "steady",
      "clock",          "pause 500", "look F",       "steady",
      "create F.break", GUARD_WRITE, "identify 4",   "close 4",
      "look F",         "delete F",  "peek F.break", "delete F.break",
      "clock",          "pause 500", "look F",       "steady",
      "clock",          "pause 500", "look F",       "steady",
      "clock",          "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A, 2500)}},
    {"a look that does not see the file whole forgets it",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, UNKNOWN, A, UNREAD, A, A},
     {},
     {100, 100, 100, 100, 100, 100, 102},
     {0, 2500, 5000, 5100},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock",     "look F", "recall F",  "steady",    "clock",
      "pause 500", "look F", "clock",     "pause 500", "look F",
      "steady",    "clock",  "pause 500", "look F",    "clock",
      "pause 500", "look F", "steady",    "clock",     "pause 500",
      "look F",    "steady", "clock",     "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A, 5000)}},
    {"time stamps without a fraction of a second: a short lease is judged as "
     "five seconds",
     LOCK,
     "F",
     1,
     0,
     false,
     {C, C, C, C, G_OWN, ABSENT},
     {},
     {7, 7},
     {0, 4999, 5000},
     {4, 3},
     {0, 0},
     {G_MADE},
     {},
     {},
     {},
     {"look F", "recall F",       "steady",       "clock",          "pause 500",
      "look F", "steady",         "clock",        "pause 500",      "look F",
      "steady", "create F.break", GUARD_WRITE,    "identify 4",     "close 4",
      "look F", "delete F",       "peek F.break", "delete F.break", "forget F",
      "look F", "create F",       LOCK_TEXT,      "close 3"},
     EXIT_DONE,
     "Removed stale lock F.\nLocked.\n"},
    {"a lease of 0 or below is none: the plain probes",
     LOCK,
     "F",
     0,
     0,
     false,
     {},
     {true, false},
     {7},
     {},
     {3},
     {},
     {},
     {},
     {},
     {},
     {"probe F", "clock", "pause 500", "probe F", "create F", PLAIN_LOCK_TEXT,
      "close 3"},
     EXIT_DONE,
     "Locked.\n"},
    {"a negative lease is none either",
     LOCK,
     "F",
     -3,
     0,
     false,
     {},
     {false},
     {},
     {},
     {3},
     {},
     {},
     {},
     {},
     {},
     {"probe F", "create F", PLAIN_LOCK_TEXT, "close 3"},
     EXIT_DONE,
     "Locked.\n"},
    {"wait takes -s and ignores it",
     WAIT,
     "F",
     2,
     0,
     false,
     {},
     {true, false},
     {7},
     {},
     {},
     {},
     {},
     {},
     {},
     {},
     {"probe F", "clock", "pause 500", "probe F"},
     EXIT_DONE,
     ""},
    {"waitfor too",
     WAITFOR,
     "F",
     2,
     0,
     false,
     {},
     {true},
     {},
     {},
     {},
     {},
     {},
     {},
     {},
     {},
     {"probe F"},
     EXIT_DONE,
     ""},
    {"unlock too",
     UNLOCK,
     "F",
     2,
     0,
     false,
     {},
     {true},
     {},
     {},
     {},
     {0},
     {},
     {},
     {},
     {},
     {"probe F", "delete F"},
     EXIT_DONE,
     "Unlocked.\n"},
};

// Rows for the run that takes the lock. With a command, the usual course is: create and write,
// forget the old sightings, look once more to be sure the lock is still its own, start the
// command, renew while it runs, look again, close, delete. The rows change one answer at a time
// along this course. If the look before the start finds another text or no file, the run ends with
// EXIT_TIMED_OUT and neither starts the command nor deletes the lock.
const lease_case HOLDER_CASES[] = {
    {"the old file's attributes over another holder's text are that "
     "holder's lock: left alone, and said so",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_HELD, A_HELD_OTHER},
     {},
     {},
     {},
     {3},
     {},
     {},
     {7},
     {true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 500", "wait 7", "look F", "close 3"},
     0,
     "Locked.\n" + COMMAND + "Not unlocked: F is another holder's lock now.\n"},
    {"its own mark read back is its own lock, whatever times the client's "
     "cache shows",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_HELD, A_HELD},
     {},
     {},
     {},
     {3},
     {0},
     {},
     {7},
     {true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 500", "wait 7", "look F", "close 3",
      "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n"},
    saying({"a holder whose lock was broken while it was held up before its "
            "command runs nothing, deletes nothing and ends with 10",
            LOCK,
            "F",
            2,
            0,
            true,
            {ABSENT, A_HELD_OTHER},
            {},
            {},
            {},
            {3},
            {},
            {},
            {},
            {},
            {},
            {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
             "close 3"},
            EXIT_TIMED_OUT,
            "Locked.\n"},
           "lks: F is no longer this run's lock: the command was not run\n"),
    {"and so does one whose lock is gone by then, or cannot be looked at",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, ABSENT},
     {},
     {},
     {},
     {3},
     {},
     {},
     {},
     {},
     {},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F", "close 3"},
     EXIT_TIMED_OUT,
     "Locked.\n"},
    // A look that cannot ask (EIO, ESTALE) proves no break: it is made
    // again at once, and where none of three can tell, that is said as it
    // is, and the lock is left for the lease to free.
    saying({"... or cannot be looked at, three times at once",
            LOCK,
            "F",
            2,
            0,
            true,
            {ABSENT, UNKNOWN, UNKNOWN, UNKNOWN},
            {},
            {},
            {},
            {3},
            {},
            {},
            {},
            {},
            {},
            {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
             "look F", "look F", "close 3"},
            EXIT_TIMED_OUT,
            "Locked.\n"},
           "lks: cannot tell whether F is still this run's lock: the command "
           "was not run\n"),
    saying({"a look before the command that could not ask, followed by one "
            "that finds the lock its own, runs the command",
            LOCK,
            "F",
            2,
            0,
            true,
            {ABSENT, UNKNOWN, A_HELD, A_HELD},
            {},
            {},
            {},
            {3},
            {0},
            {},
            {7},
            {true},
            {0},
            {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
             "look F", "start job Two Words", "ended 7 500", "wait 7", "look F",
             "close 3", "delete F"},
            0,
            "Locked.\n" + COMMAND + "Unlocked.\n"},
           ""),
    bound_as({"the holder renews its lock while the command runs, through the "
              "handle it kept, and deletes its own file once the name shows it",
              LOCK,
              "F",
              2,
              0,
              true,
              {ABSENT, A_HELD, A_RENEWED},
              {},
              {},
              {},
              {3},
              {0},
              {A_RENEWED},
              {7},
              {false, false, true},
              {0},
              {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
               "start job Two Words", "ended 7 500", "renew 3", "ended 7 500",
               "renew 3", "ended 7 500", "wait 7", "look F", "identify 3",
               "close 3", "delete F"},
              0,
              "Locked.\n" + COMMAND + "Unlocked.\n"},
             {500}),
    {"a lock that another holder put in its place is left alone, and said so",
     LOCK,
     " F",
     2,
     0,
     true,
     {ABSENT, A_HELD, B},
     {},
     {},
     {},
     {3},
     {},
     {A},
     {7},
     {false, true},
     {3},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 500", "renew 3", "ended 7 500", "wait 7",
      "look F", "identify 3", "close 3"},
     3,
     "Locked.\n" + COMMAND +
         "Not unlocked:  F is another holder's lock now.\n"},
    {"a name that cannot be looked at (a share that did not answer), three "
     "times at once, leaves the lock, and says so",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_HELD, UNKNOWN, UNKNOWN, UNKNOWN},
     {},
     {},
     {},
     {3},
     {},
     {},
     {7},
     {true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 500", "wait 7", "look F", "look F",
      "look F", "close 3"},
     0,
     "Locked.\n" + COMMAND +
         "Not unlocked: F may be another holder's lock now.\n"},
    {"a release whose look could not ask once deletes the lock that the "
     "next look finds its own",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_HELD, UNKNOWN, A_HELD},
     {},
     {},
     {},
     {3},
     {0},
     {},
     {7},
     {true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 500", "wait 7", "look F", "look F",
      "close 3", "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n"},
    {"the same inode with other times or size is not surely its own",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_HELD, A_REUSED},
     {},
     {},
     {},
     {3},
     {},
     {A},
     {7},
     {true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 500", "wait 7", "look F", "identify 3",
      "close 3"},
     0,
     "Locked.\n" + COMMAND +
         "Not unlocked: F may be another holder's lock now.\n"},
    {"a lease of 4 or more renews each second",
     LOCK,
     "F",
     8,
     0,
     true,
     {ABSENT, A_HELD, A},
     {},
     {},
     {},
     {3},
     {0},
     {A},
     {7},
     {false, true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 1000", "renew 3", "ended 7 1000",
      "wait 7", "look F", "identify 3", "close 3", "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n"},
    {"a lease of 1 renews each quarter second",
     LOCK,
     "F",
     1,
     0,
     true,
     {ABSENT, A_HELD, A},
     {},
     {},
     {},
     {3},
     {0},
     {A},
     {7},
     {true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 250", "wait 7", "look F", "identify 3",
      "close 3", "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n"},
    {"a lock gone by the end is not deleted, and nothing is said",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_HELD, ABSENT},
     {},
     {},
     {},
     {3},
     {},
     {},
     {7},
     {true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 500", "wait 7", "look F", "close 3"},
     0,
     "Locked.\n" + COMMAND},
    {"a command that cannot start still has its own lock released",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_HELD, A},
     {},
     {},
     {},
     {3},
     {0},
     {A},
     {-127},
     {},
     {},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "look F", "identify 3", "close 3", "delete F"},
     127,
     "Locked.\nUnlocked.\n"},
    {"an own identity that cannot be read leaves the lock, and says so",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_HELD, A},
     {},
     {},
     {},
     {3},
     {},
     {UNREAD},
     {7},
     {true},
     {0},
     {"look F", "create F", HELD_LOCK_TEXT, "forget F", "look F",
      "start job Two Words", "ended 7 500", "wait 7", "look F", "identify 3",
      "close 3"},
     0,
     "Locked.\n" + COMMAND +
         "Not unlocked: F may be another holder's lock now.\n"},
    {"a plain lock under a lease keeps nothing open and renews nothing",
     LOCK,
     "F",
     2,
     0,
     false,
     {ABSENT},
     {},
     {},
     {},
     {3},
     {},
     {},
     {},
     {},
     {},
     {"look F", "create F", LOCK_TEXT, "close 3", "forget F"},
     EXIT_DONE,
     "Locked.\n"},
    bound_as({"unlock under a lease runs its command and renews nothing",
              UNLOCK,
              "F",
              2,
              0,
              true,
              {},
              {true},
              {},
              {},
              {},
              {0},
              {},
              {7},
              {},
              {4},
              {"probe F", "delete F", "start job Two Words", "wait 7"},
              4,
              "Unlocked.\n" + COMMAND},
             {-1}),
};

// Plays each row through run_request, the real entry point, with only the platform below it
// replaced. The checks are EXPECTs, so one failing row does not keep the later ones from running.
void run_cases(const lease_case* begin, const lease_case* end) {
  for (const lease_case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->title);
    // The fake is a global, so it is built anew for each row and no answers or log entries pass
    // from one row to the next. The queues are copied, which leaves the const table whole while
    // the run uses them up. The empty braces hold the place of a member that these tables do not
    // script.
    fake = fake_platform{c->probes, c->clocks, c->creations, c->deletions,
                         {},        c->looks,  c->steadies,  c->owned};
    // Replacing the whole object also clears the graces noted by the row before.
    fake_command = fake_commands{c->starts, c->statuses, c->ended};
    fake_command.holders = c->holders;
    fake.recalls = c->recalls;
    // The two flags after the name spell the command word: WAIT is true, false; WAITFOR false,
    // false; LOCK true, true; UNLOCK false, true. They are filled by position, so their order must
    // follow lock_request.
    lock_request request = {c->name,
                            c->command == WAIT || c->command == LOCK,
                            c->command == LOCK || c->command == UNLOCK,
                            c->timeout,
                            c->runs_command ? COMMAND_LINE : nullptr,
                            c->lease,
                            c->slots};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run_request(request, PROGRAM);
    // Output may still sit in the C library's buffers; it is pushed out before the captured text
    // is collected.
    fflush(stdout);
    fflush(stderr);
    // Taken for each row even if it is not compared, because a capture must be ended before the
    // next row can start one.
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c->status);
    // Compares the whole log, so an extra call, a missing one or two that changed places fail the
    // row even when the status and output are right.
    EXPECT_EQ(fake.log, c->calls);
    EXPECT_EQ(out, c->out);
    // Many rows end with a failure but leave the wording on standard error open; only those with a
    // text here pin it down.
    if (c->err) {
      EXPECT_EQ(err, c->err);
    }
    // A lease of 2 binds its command with a grace of 500, the same figure as its renewal interval.
    // For unlock the expected value is -1: no lock is held while its command runs, so it is not
    // bound.
    if (!c->graces.empty()) {
      EXPECT_EQ(fake_command.graces, c->graces)
          << "a command that a lease's lock is held for is bound to lks";
    }
    // The log shows only that something was kept under a name; this compares which file it was and
    // since when, which decides how soon the next run may break the lock.
    EXPECT_TRUE(same_sightings(fake.remembered, c->remembered))
        << "the sightings kept for the next run";
    // The other half of the log check: a script with answers left over means that the run asked
    // less than the row foresaw, or that the row was written wrongly.
    EXPECT_TRUE(fake.recalls.empty() && fake.probes.empty() &&
                fake.clocks.empty() && fake.creations.empty() &&
                fake.deletions.empty() && fake.looks.empty() &&
                fake.steadies.empty() && fake.owned.empty() &&
                fake_command.starts.empty() && fake_command.ended.empty() &&
                fake_command.statuses.empty() && fake_command.holders.empty())
        << "results left unused in the script";
  }
}

// A lock kept for a command names its holder; a waiter under a lease long
// enough to gain by it reads that line once the lock has stood still past
// every renewal (1.5 s), and breaks it once every look for 1.5 s more has
// found the holder gone from this machine.
const std::string HELD_HOLDER = "holder fake-boot:1 4242 777";
// Identity and text of one read, matching each other: the hash in A_HELD is that of HELD_TEXT. The
// row about a read that names nobody pairs the same text with A_HELD_OTHER to break this match.
const scripted_look HELD_READ(A_HELD, HELD_TEXT.c_str());
// Traced in the first row: the lock is seen at 1000 and unchanged at 2500, so its text is read and
// the holder asked after. It is gone at 2500, 3000 and 4000; 4000 - 2500 is 1500 ms, so the lock
// is broken 3 seconds after the first sight where the lease alone would take 60. The text is read
// once, and later looks only ask after the process again. The guard and the second look are the
// same as for a lock that outlived its lease.
const lease_case GONE_HOLDER_CASES[] = {
    {"a holder gone from this machine: broken long before the lease",
     LOCK,
     "F",
     60,
     0,
     false,
     {A_HELD, A_HELD, HELD_READ, A_HELD, A_HELD, A_HELD, G_OWN, ABSENT},
     {},
     {7, 7, 7},
     {1000, 2500, 3000, 4000},
     {4, 3},
     {0, 0},
     {G_MADE},
     {},
     {},
     {},
     {"look F",    "recall F",     "steady",         "clock",
      "pause 500", "look F",       "steady",         "read F",
      HELD_HOLDER, "clock",        "pause 500",      "look F",
      "steady",    HELD_HOLDER,    "clock",          "pause 500",
      "look F",    "steady",       HELD_HOLDER,      "create F.break",
      GUARD_WRITE, "identify 4",   "close 4",        "look F",
      "delete F",  "peek F.break", "delete F.break", "forget F",
      "look F",    "create F",     LOCK_TEXT,        "close 3"},
     EXIT_DONE,
     "Removed stale lock F.\nLocked.\n",
     {},
     {},
     0,
     {},
     {PROCESS_GONE, PROCESS_GONE, PROCESS_GONE}},
    {"a living holder, however still its lock: the lease alone decides",
     LOCK,
     "F",
     60,
     1,
     false,
     {A_HELD, A_HELD, HELD_READ, A_HELD},
     {},
     {100, 100, 100, 102},
     {1000, 2500, 4000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "pause 500", "look F",
      "steady", "read F", HELD_HOLDER, "clock", "pause 500", "look F", "steady",
      HELD_HOLDER, "clock", "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A_HELD, 1000)},
     0,
     {},
     {PROCESS_ALIVE, PROCESS_ALIVE}},
    {"a look that cannot tell between two that find it gone: the count of "
     "its end starts again",
     LOCK,
     "F",
     60,
     1,
     false,
     {A_HELD, A_HELD, HELD_READ, A_HELD, A_HELD},
     {},
     {100, 100, 100, 100, 102},
     {1000, 2500, 3000, 4000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock",  "look F",    "recall F",  "steady",    "clock",     "pause 500",
      "look F", "steady",    "read F",    HELD_HOLDER, "clock",     "pause 500",
      "look F", "steady",    HELD_HOLDER, "clock",     "pause 500", "look F",
      "steady", HELD_HOLDER, "clock",     "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A_HELD, 1000)},
     0,
     {},
     {PROCESS_GONE, PROCESS_UNTOLD, PROCESS_GONE}},
    {"a script's lock names no process: nothing is asked",
     LOCK,
     "F",
     60,
     1,
     false,
     {A_MARKED, A_MARKED, scripted_look(A_MARKED, MARKED_TEXT.c_str()),
      A_MARKED},
     {},
     {100, 100, 100, 102},
     {1000, 2500, 4000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "pause 500", "look F",
      "steady", "read F", "clock", "pause 500", "look F", "steady", "clock",
      "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A_MARKED, 1000)}},
    {"a read that finds another text than the look did names nobody",
     LOCK,
     "F",
     60,
     1,
     false,
     {A_HELD, A_HELD, scripted_look(A_HELD_OTHER, HELD_TEXT.c_str()), A_HELD},
     {},
     {100, 100, 100, 102},
     {1000, 2500, 4000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "pause 500", "look F",
      "steady", "read F", "clock", "pause 500", "look F", "steady", "clock",
      "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A_HELD, 1000)}},
};

// Runs that look once, as from cron, each a fresh process: the lease is
// counted from the first run's sight, through what each run keeps.
const lease_case ONE_LOOK_CASES[] = {
    {"nothing kept: one look, and the sight is kept for the next run",
     LOCK,
     "F",
     2,
     -1,
     false,
     {A},
     {},
     {100, 100},
     {700},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "remember F"},
     EXIT_TIMED_OUT,
     "",
     {},
     {kept(A, 700)}},
    {"the same file kept from a lease ago: broken at once, and taken",
     LOCK,
     "F",
     2,
     -1,
     false,
     {A, A, G_OWN, ABSENT},
     {},
     {100},
     {2500},
     {4, 3},
     {0, 0},
     {G_MADE},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "create F.break", GUARD_WRITE,
      "identify 4", "close 4", "look F", "delete F", "peek F.break",
      "delete F.break", "forget F", "look F", "create F", LOCK_TEXT, "close 3"},
     EXIT_DONE,
     "Removed stale lock F.\nLocked.\n",
     {kept(A, 500)},
     {}},
    {"the same file kept for less than the lease: its first sight is kept",
     LOCK,
     "F",
     2,
     -1,
     false,
     {A},
     {},
     {100, 100},
     {2400},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "remember F"},
     EXIT_TIMED_OUT,
     "",
     {kept(A, 500)},
     {kept(A, 500)}},
    {"another file kept, or a renewed one: counted afresh",
     LOCK,
     "F",
     2,
     -1,
     false,
     {A_RENEWED},
     {},
     {100, 100},
     {9000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "recall F", "steady", "clock", "remember F"},
     EXIT_TIMED_OUT,
     "",
     {kept(A, 500)},
     {kept(A_RENEWED, 9000)}},
    {"a lock found free removes what was kept once it is taken",
     LOCK,
     "F",
     2,
     -1,
     false,
     {ABSENT},
     {},
     {100},
     {},
     {3},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "create F", LOCK_TEXT, "close 3", "forget F"},
     EXIT_DONE,
     "Locked.\n"},
};

// Under -j each slot is a lock of its own: judged, guarded, broken and
// released on its own.
const lease_case SLOT_CASES[] = {
    {"a stale slot is broken under its own guard while a renewed one is not, "
     "and the broken one is taken",
     LOCK,
     "F",
     2,
     0,
     false,
     {A, B, A, B_RENEWED, A, G_OWN, ABSENT},
     {},
     {7},
     {0, 0, 2000, 2000},
     {4, 3},
     {0, 0},
     {G_MADE},
     {},
     {},
     {},
     {"look F.1",
      "look F.2",
      "recall F.1",
      "steady",
      "recall F.2",
      "steady",
      "clock",
      "pause 500",
      "look F.1",
      "look F.2",
      "steady",
      "create F.1.break",
      GUARD_WRITE,
      "identify 4",
      "close 4",
      "look F.1",
      "delete F.1",
      "peek F.1.break",
      "delete F.1.break",
      "forget F.1",
      "steady",
      "look F.1",
      "create F.1",
      LOCK_TEXT,
      "close 3"},
     EXIT_DONE,
     "Removed stale lock F.1.\nLocked F.1.\n",
     {},
     {},
     2},
    {"a command's holder renews and releases the slot it took",
     LOCK,
     "F",
     2,
     0,
     true,
     {B, ABSENT, A_HELD, A},
     {},
     {},
     {},
     {3},
     {0},
     {A},
     {7},
     {true},
     {0},
     {"look F.1", "look F.2", "create F.2", HELD_LOCK_TEXT, "forget F.2",
      "look F.2", "start job Two Words", "ended 7 500", "wait 7", "look F.2",
      "identify 3", "close 3", "delete F.2"},
     0,
     "Locked F.2.\n" + COMMAND + "Unlocked.\n",
     {},
     {},
     2},
};

// In the first row both slots are first seen at 0. At 2000 F.1 is unchanged and is broken under
// F.1.break, while F.2 shows a new change time and starts counting again. The freed slot is looked
// at and taken without another pause. In the second row F.1 is held and F.2 free, so F.2 is taken
// at once; the looks, the handle and the deletion that follow concern F.2 only.
TEST(lease, each_slot_is_leased_on_its_own) {
  run_cases(std::begin(SLOT_CASES), std::end(SLOT_CASES));
}

// With a timeout of -1 a run gets one look, so it could not see a lock stand still without the
// sighting kept by an earlier run. A sighting from 500 and a reading of 2500 make 2000 ms, and a
// lease of 2 is over at the first look. At 2400 it is not, and 500 is kept again, not 2400:
// otherwise frequent runs would push the end of the lease ahead of them. A kept sighting of a
// different identity is dropped and the count begins at the present reading.
TEST(lease, one_look_runs_count_the_lease_across_runs) {
  run_cases(std::begin(ONE_LOOK_CASES), std::end(ONE_LOOK_CASES));
}

// The guard sits beside the lock, in the same directory, under a name that
// fits wherever the lock's does.  The last component is measured from the
// platform's last separator: on POSIX a "\" is part of it, and a long
// one with a "\" in it must still get a guard that fits.
TEST(lease, the_guard_name_always_fits_and_is_derived_alike) {
  // 255 bytes, the longest name of one component that common file systems take, so it leaves no
  // room for ".break".
  const std::string long_name(255, 'n');
  // Two letters of two bytes each follow 230 plain ones. A cut after 232 bytes falls exactly
  // between them, so nothing has to be given up here, unlike in the row with the euro sign.
  const std::string greek_tail = std::string(230, 'x') + "\xce\xb1\xce\xb2";
  struct guard_case {
    std::string name;
    std::string guard;  // empty: checked by its properties alone
    bool backslash_separates;
  };
  // ".break" takes 6 bytes, so a component of up to 249 is kept whole: 249 + 6 = 255. From 250 on
  // it is cut to at most 232 bytes, followed by "~", 16 digits of a hash and ".break": 232 + 1 +
  // 16 + 6 = 255. The rows with a backslash have components on either side of this limit depending
  // on whether it separates: "dir\" and 249 letters are 253 bytes as one component, but 249 after
  // a separator.
  const guard_case cases[] = {
      {"F", "F.break", false},
      {"dir/job.lck", "dir/job.lck.break", false},
      {std::string(249, 'n'), std::string(249, 'n') + ".break", false},
      {"dir/" + long_name, "", false},
      {std::string(250, 'n'), "", false},
      {greek_tail + std::string(20, 'y'), "", false},
      // The hash is of the last component alone, so that every spelling
      // of one path gets one guard, and written out here, so that every
      // build must agree with it; the cut falls back to the start of the
      // euro sign (three bytes) whose last byte is the 233rd.
      {"dir/" + std::string(250, 'n'),
       "dir/" + std::string(232, 'n') + "~0cc2566b9cafe80d.break", false},
      {"./dir/" + std::string(250, 'n'),
       "./dir/" + std::string(232, 'n') + "~0cc2566b9cafe80d.break", false},
      {std::string(230, 'x') + "\xe2\x82\xac" + std::string(20, 'y'),
       std::string(230, 'x') + "~b15a95a544759997.break", false},
      {"dir\\" + std::string(249, 'n'), "", false},
      {"a/b\\" + std::string(251, 'n'), "", false},
      {"dir\\" + std::string(249, 'n'),
       "dir\\" + std::string(249, 'n') + ".break", true},
      {"a/b\\" + long_name, "", true},
  };
  for (const guard_case& c : cases) {
    SCOPED_TRACE(c.name.size());
    SCOPED_TRACE(c.backslash_separates ? "\\ separates" : "only / separates");
    fake = fake_platform{};
    // Must be set before guard_name_of is called, since the fake platform answers there which
    // characters separate.
    fake.backslash_separates = c.backslash_separates;
    char* guard = guard_name_of(c.name.c_str());
    ASSERT_NE(guard, nullptr);
    // Copied at once, so that the buffer can be freed before the checks, some of which leave the
    // test early.
    std::string got = guard;
    free(guard);
    // A name written out in full needs no further check; the steps below are for guards tested by
    // their properties.
    if (!c.guard.empty()) {
      EXPECT_EQ(got, c.guard);
      continue;
    }
    // The test finds the last component by itself, with the separators of the row, and does not
    // ask the code under test.
    size_t slash = c.name.find_last_of(c.backslash_separates ? "/\\" : "/");
    std::string directory =
        slash == std::string::npos ? "" : c.name.substr(0, slash + 1);
    // The guard must begin with the lock's own directory, separator included, or it could land in
    // another one. It is an ASSERT because the next step cuts that prefix off unseen.
    ASSERT_EQ(got.compare(0, directory.size(), directory), 0);
    std::string component = got.substr(directory.size());
    EXPECT_LE(component.size(), 255u);
    EXPECT_EQ(component.substr(component.size() - 6), ".break");
    // Never cut inside a character: the byte after the kept part of the
    // name is where a character starts.
    size_t tilde = component.rfind('~');
    // The last "~" is taken, as the name itself could hold one and the hash digits cannot. Its
    // presence also proves that the name was shortened, which these rows are long enough to need.
    ASSERT_NE(tilde, std::string::npos);
    std::string kept_part = component.substr(0, tilde);
    EXPECT_EQ(c.name.compare(directory.size(), kept_part.size(), kept_part), 0);
    // In UTF-8 the bytes inside a character have the form 10xxxxxx, so masking with 0xC0 gives
    // 0x80 for them. If the first byte left out were one of these, the cut would have split a
    // character.
    EXPECT_NE(c.name[directory.size() + kept_part.size()] & 0xC0, 0x80);
    // Another name of the same length and start gets another guard.
    std::string other = c.name;
    // Changes the last byte only, to 'm' if it was 'n' and to 'n' otherwise. That byte lies beyond
    // the kept part, so both guards begin alike and only the hash can tell them apart. Were they
    // equal, waiters of two different locks would share one guard.
    other.back() = other.back() == 'n' ? 'm' : 'n';
    char* other_guard = guard_name_of(other.c_str());
    EXPECT_NE(got, std::string(other_guard));
    free(other_guard);
  }
  // Back to a platform where only "/" separates, since the last row switched the backslash on.
  fake = fake_platform{};
  // At 300 bytes the lock's own name is past the usual limit, yet a guard name is still made from
  // it, cut at the same 232 bytes.
  char* fixed = guard_name_of(std::string(300, 'a').c_str());
  EXPECT_EQ(std::string(fixed).substr(0, 232), std::string(232, 'a'));
  free(fixed);
}

// In the basic row A is first seen at 1000. At 2999 it has stood for 1999 ms, which is short of a
// lease of 2; at 3000 it is stale. Only then is the guard created, and under it the lock is looked
// at again: had another waiter broken and retaken it in between, this look would show the new file
// and nothing but the guard would be deleted. The guard is peeked at before its own deletion for
// the same reason.
TEST(lease, a_waiter_breaks_only_what_it_saw_unchanged_for_the_lease) {
  // A few rows turn on when a count begins anew. A failed deletion at 2000 drops the sighting, so
  // the next look at 2500 is the new start. A look that cannot see the file whole does the same. A
  // foreign guard has its own count: seen at 2000 and unchanged at 12000, it is read once more and
  // deleted. The run then goes back to waiting and makes its own guard only after the next look.
  run_cases(std::begin(WAITER_CASES), std::end(WAITER_CASES));
}

// Three answers keep the lease in charge. A living holder is left alone, however still its lock.
// An untold answer restarts the count: gone at 2500, untold at 3000 and gone at 4000 would add up
// to 1500 ms if the middle were ignored, but nothing is broken. A text without a holder's line, or
// one whose read shows another identity than the look, names nobody, and then no process is asked
// about. In these rows the lock's first sight, 1000, is still what is kept for the next run.
TEST(lease, a_holder_gone_from_this_machine_is_broken_before_the_lease) {
  run_cases(std::begin(GONE_HOLDER_CASES), std::end(GONE_HOLDER_CASES));
}

// At the end the text decides first: the run's own hash under the name means delete, another hash
// means another holder, and neither needs identify. Where the look gives no hash, the name is
// compared with the open handle. Equal identities mean delete, another inode is another holder's
// lock, and the same inode with another size or an unreadable handle leaves it at "may be". A look
// that cannot ask is repeated at once, up to three looks in a row. If in doubt the lock stays,
// since deleting would free one that somebody else holds.
TEST(lease, a_holder_renews_and_releases_only_its_own_file) {
  // The interval of the timed waits shows how often the lock is renewed: a quarter of the lease,
  // but at most a second. A lease of 1 gives 250 ms, 2 gives 500 and 8 gives 1000. A waiter with
  // the same lease thus has several renewals to notice before it may count the lock stale.
  run_cases(std::begin(HOLDER_CASES), std::end(HOLDER_CASES));
}

// Changes one thing at a time against A: device, nanoseconds, change time, inode, size and text
// hash. Each must be enough by itself, because a waiter deletes on the strength of this comparison
// and a member left out could make a new lock pass for the old one.
TEST(lease, identities_differ_in_any_field) {
  // Compares with a second object built alike, so equality rests on the values and not on it being
  // the same object.
  EXPECT_TRUE(same_identity(A, identity_of(5, 100)));
  file_identity other = A;
  other.device = 2;
  EXPECT_FALSE(same_identity(A, other));
  // Starts from A again, so that the device changed above does not hide whether the nanoseconds
  // are compared.
  other = A;
  other.changed_nanoseconds = 1;
  EXPECT_FALSE(same_identity(A, other));
  EXPECT_FALSE(same_identity(A, A_RENEWED));
  EXPECT_FALSE(same_identity(A, B));
  EXPECT_FALSE(same_identity(A, A_REUSED));
  // A look without a hash and one with it do not match even if everything else does. That is why
  // the release treats a look without one separately and goes to the open handle.
  EXPECT_FALSE(same_identity(A, A_MARKED));
  EXPECT_FALSE(same_identity(A_MARKED, A_OTHER_TEXT));
}

}  // namespace
