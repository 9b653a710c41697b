// The lease of -s against the scripted platform: when a waiter counts a
// lock stale, the guard and the second look around its deletion, the
// guard's own staleness, and the holder that renews its lock while the
// command runs and releases only its own file.

#include "engine/lease.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "engine/command_form.h"
#include "expected_text.h"
#include "fake_file_ops.h"
#include "fake_process.h"
#include "gtest/gtest.h"

namespace {

const char* const PROGRAM = "/opt/lks";
const std::string LOCK_TEXT = "write 3 " + lock_text(PROGRAM);
const std::string COMMAND = FAKE_COMMAND_OUTPUT;

char COMMAND_NAME[] = "job";
char COMMAND_ARGUMENT[] = "Two Words";
char* COMMAND_LINE[] = {COMMAND_NAME, COMMAND_ARGUMENT, nullptr};

// The lock as first seen, renewed (same file, new change time), a new file
// under the same name and inode number (the old one deleted, the number
// reused), one of another size, and a guard.
const file_identity A = identity_of(5, 100);
const file_identity A_RENEWED = identity_of(5, 101);
const file_identity B = identity_of(6, 100);
const file_identity A_REUSED = identity_of(5, 100, 41);
const file_identity G = identity_of(9, 50, 0);
const probe_answer ABSENT = PROBE_ABSENT;
const probe_answer UNKNOWN = PROBE_UNKNOWN;
// Present, but its identity could not be read.
const probe_answer UNREAD = PROBE_PRESENT;

enum word { WAIT, WAITFOR, LOCK, UNLOCK };

struct lease_case {
  const char* title;
  word command;
  const char* name;  // as typed
  int32_t lease;
  int32_t timeout;
  bool runs_command;
  std::deque<scripted_look> looks;
  std::deque<scripted_probe> probes;
  std::deque<uint32_t> clocks;
  std::deque<uint64_t> steadies;
  std::deque<int> creations;
  std::deque<int> deletions;
  std::deque<scripted_look> owned;
  std::deque<int> starts;
  std::deque<bool> ended;
  std::deque<int> statuses;
  std::vector<std::string> calls;
  int status;
  std::string out;
};

// No timeout unless a case needs one to end: the clock is then still read
// after each look that does not let lock go on, and any reading will do.
const lease_case WAITER_CASES[] = {
    {"a lock unchanged for the lease is broken once under the guard, and "
     "the next probe comes at once",
     LOCK,
     " F",
     2,
     0,
     false,
     {A, A, A, A, ABSENT},
     {},
     {7, 7, 7},
     {1000, 2999, 3000},
     {4, 3},
     {0, 0},
     {},
     {},
     {},
     {},
     {"look F",         "clock",          "steady",    "pause 500", "look F",
      "clock",          "steady",         "pause 500", "look F",    "clock",
      "steady",         "create F.break", "close 4",   "look F",    "delete F",
      "delete F.break", "look F",         "create F",  LOCK_TEXT,   "close 3"},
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
     {100, 100, 101, 101, 102},
     {1000, 2500, 4000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "clock", "steady", "pause 500", "look F", "clock",
      "steady", "pause 500", "look F", "clock", "steady", "pause 500", "look F",
      "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"an inode number reused by a new file of another size is a change",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A_REUSED, A_REUSED},
     {},
     {100, 100, 100, 102},
     {0, 2000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "clock", "steady", "pause 500", "look F", "clock",
      "steady", "pause 500", "look F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"the second look finds a new file: nothing deleted, counted afresh",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A, B, B, B},
     {},
     {100, 100, 100, 100, 102},
     {0, 2000, 2100},
     {4},
     {0},
     {},
     {},
     {},
     {},
     {"clock", "look F", "clock", "steady", "pause 500", "look F", "clock",
      "steady", "create F.break", "close 4", "look F", "delete F.break",
      "pause 500", "look F", "clock", "steady", "pause 500", "look F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a guard unchanged for the lease is deleted after a second look; then "
     "the lock is broken",
     LOCK,
     "F",
     2,
     0,
     false,
     {A, A, G, A, G, G, A, A, ABSENT},
     {},
     {7, 7, 7, 7},
     {0, 2000, 2000, 3000, 4000, 4500},
     {-1, -1, 4, 3},
     {0, 0, 0},
     {},
     {},
     {},
     {},
     {"look F",       "clock",        "steady",         "pause 500",
      "look F",       "clock",        "steady",         "create F.break",
      "look F.break", "steady",       "pause 500",      "look F",
      "clock",        "steady",       "create F.break", "look F.break",
      "steady",       "look F.break", "delete F.break", "pause 500",
      "look F",       "clock",        "steady",         "create F.break",
      "close 4",      "look F",       "delete F",       "delete F.break",
      "look F",       "create F",     LOCK_TEXT,        "close 3"},
     EXIT_DONE,
     "Removed stale lock F.\nLocked.\n"},
    {"a guard that changed by its second look stays",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A, G, A, G, B, A},
     {},
     {100, 100, 100, 100, 102},
     {0, 2000, 2000, 2500, 4000},
     {-1, -1},
     {},
     {},
     {},
     {},
     {},
     {"clock",          "look F",       "clock",        "steady",
      "pause 500",      "look F",       "clock",        "steady",
      "create F.break", "look F.break", "steady",       "pause 500",
      "look F",         "clock",        "steady",       "create F.break",
      "look F.break",   "steady",       "look F.break", "pause 500",
      "look F",         "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"where the guard cannot be created and none is there, nothing is broken",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A, ABSENT, A},
     {},
     {100, 100, 100, 102},
     {0, 2000},
     {-1},
     {},
     {},
     {},
     {},
     {},
     {"clock", "look F", "clock", "steady", "pause 500", "look F", "clock",
      "steady", "create F.break", "look F.break", "pause 500", "look F",
      "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a stale lock that cannot be deleted is tried again only after another "
     "lease",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, A, A, A, A},
     {},
     {100, 100, 100, 100, 102},
     {0, 2000, 2500},
     {4},
     {-1, 0},
     {},
     {},
     {},
     {},
     {"clock",  "look F",   "clock",          "steady",         "pause 500",
      "look F", "clock",    "steady",         "create F.break", "close 4",
      "look F", "delete F", "delete F.break", "pause 500",      "look F",
      "clock",  "steady",   "pause 500",      "look F",         "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a look that does not see the file whole forgets it",
     LOCK,
     "F",
     2,
     1,
     false,
     {A, UNKNOWN, A, UNREAD, A, A},
     {},
     {100, 100, 100, 100, 100, 100, 102},
     {0, 2500, 5000},
     {},
     {},
     {},
     {},
     {},
     {},
     {"clock",     "look F", "clock", "steady", "pause 500", "look F", "clock",
      "pause 500", "look F", "clock", "steady", "pause 500", "look F", "clock",
      "pause 500", "look F", "clock", "steady", "pause 500", "look F", "clock"},
     EXIT_TIMED_OUT,
     ""},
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
     {"probe F", "clock", "pause 500", "probe F", "create F", LOCK_TEXT,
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
     {"probe F", "create F", LOCK_TEXT, "close 3"},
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

const lease_case HOLDER_CASES[] = {
    {"the holder renews its lock while the command runs, through the handle "
     "it kept, and deletes its own file",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A_RENEWED},
     {},
     {},
     {},
     {3},
     {0},
     {A},
     {7},
     {false, false, true},
     {0},
     {"look F", "create F", LOCK_TEXT, "start job Two Words", "ended 7 500",
      "renew 3", "ended 7 500", "renew 3", "ended 7 500", "wait 7",
      "identify 3", "look F", "close 3", "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n"},
    {"a lock that another holder put in its place is left alone, and said so",
     LOCK,
     " F",
     2,
     0,
     true,
     {ABSENT, B},
     {},
     {},
     {},
     {3},
     {},
     {A},
     {7},
     {false, true},
     {3},
     {"look F", "create F", LOCK_TEXT, "start job Two Words", "ended 7 500",
      "renew 3", "ended 7 500", "wait 7", "identify 3", "look F", "close 3"},
     3,
     "Locked.\n" + COMMAND +
         "Not unlocked:  F is another holder's lock now.\n"},
    {"a lease of 4 or more renews each second",
     LOCK,
     "F",
     8,
     0,
     true,
     {ABSENT, A},
     {},
     {},
     {},
     {3},
     {0},
     {A},
     {7},
     {false, true},
     {0},
     {"look F", "create F", LOCK_TEXT, "start job Two Words", "ended 7 1000",
      "renew 3", "ended 7 1000", "wait 7", "identify 3", "look F", "close 3",
      "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n"},
    {"a lease of 1 renews each quarter second",
     LOCK,
     "F",
     1,
     0,
     true,
     {ABSENT, A},
     {},
     {},
     {},
     {3},
     {0},
     {A},
     {7},
     {true},
     {0},
     {"look F", "create F", LOCK_TEXT, "start job Two Words", "ended 7 250",
      "wait 7", "identify 3", "look F", "close 3", "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n"},
    {"a lock gone by the end is deleted once, without a message",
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
     {-1},
     {A},
     {7},
     {true},
     {0},
     {"look F", "create F", LOCK_TEXT, "start job Two Words", "ended 7 500",
      "wait 7", "identify 3", "look F", "close 3", "delete F"},
     0,
     "Locked.\n" + COMMAND},
    {"a command that cannot start still has its own lock released",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT, A},
     {},
     {},
     {},
     {3},
     {0},
     {A},
     {-127},
     {},
     {},
     {"look F", "create F", LOCK_TEXT, "start job Two Words", "identify 3",
      "look F", "close 3", "delete F"},
     127,
     "Locked.\nUnlocked.\n"},
    {"an own identity that cannot be read: released as without a lease",
     LOCK,
     "F",
     2,
     0,
     true,
     {ABSENT},
     {},
     {},
     {},
     {3},
     {0},
     {UNREAD},
     {7},
     {true},
     {0},
     {"look F", "create F", LOCK_TEXT, "start job Two Words", "ended 7 500",
      "wait 7", "identify 3", "close 3", "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n"},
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
     {"look F", "create F", LOCK_TEXT, "close 3"},
     EXIT_DONE,
     "Locked.\n"},
    {"unlock under a lease runs its command and renews nothing",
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
};

void run_cases(const lease_case* begin, const lease_case* end) {
  for (const lease_case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->title);
    fake = fake_platform{c->probes, c->clocks, c->creations, c->deletions,
                         {},        c->looks,  c->steadies,  c->owned};
    fake_command = fake_commands{c->starts, c->statuses, c->ended};
    lock_request request = {c->name,
                            c->command == WAIT || c->command == LOCK,
                            c->command == LOCK || c->command == UNLOCK,
                            c->timeout,
                            c->runs_command ? COMMAND_LINE : nullptr,
                            c->lease};
    testing::internal::CaptureStdout();
    int status = run_request(request, PROGRAM);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c->status);
    EXPECT_EQ(fake.log, c->calls);
    EXPECT_EQ(out, c->out);
    EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
                fake.creations.empty() && fake.deletions.empty() &&
                fake.looks.empty() && fake.steadies.empty() &&
                fake.owned.empty() && fake_command.starts.empty() &&
                fake_command.ended.empty() && fake_command.statuses.empty())
        << "results left unused in the script";
  }
}

TEST(lease, a_waiter_breaks_only_what_it_saw_unchanged_for_the_lease) {
  run_cases(std::begin(WAITER_CASES), std::end(WAITER_CASES));
}

TEST(lease, a_holder_renews_and_releases_only_its_own_file) {
  run_cases(std::begin(HOLDER_CASES), std::end(HOLDER_CASES));
}

TEST(lease, identities_differ_in_any_field) {
  EXPECT_TRUE(same_identity(A, identity_of(5, 100)));
  file_identity other = A;
  other.device = 2;
  EXPECT_FALSE(same_identity(A, other));
  other = A;
  other.changed_nanoseconds = 1;
  EXPECT_FALSE(same_identity(A, other));
  EXPECT_FALSE(same_identity(A, A_RENEWED));
  EXPECT_FALSE(same_identity(A, B));
  EXPECT_FALSE(same_identity(A, A_REUSED));
}

}  // namespace
