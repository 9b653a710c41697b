// The command form's order of events against the scripted platform: the
// request, the flush, the command, the one release, and whose status ends
// the run.

#include "engine/command_form.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_text.h"
#include "fake_file_ops.h"
#include "fake_process.h"
#include "gtest/gtest.h"
#include "platform/text_hash.h"

namespace {

const char* const PROGRAM = "/opt/lks";
// The log's entry for writing the lock's text. Its 3 is the descriptor that the cases script in
// creations, so the two change together. CASES copies this string while it is being built, so the
// definition must stay above it.
const std::string LOCK_TEXT = "write 3 " + lock_text(PROGRAM);
const std::string COMMAND = FAKE_COMMAND_OUTPUT;

// Writable arrays, because the entries of COMMAND_LINE are plain char pointers, which a string
// literal does not convert to.
char COMMAND_NAME[] = "job";
char COMMAND_ARGUMENT[] = "Two Words";
char* COMMAND_LINE[] = {COMMAND_NAME, COMMAND_ARGUMENT, nullptr};

// Each word becomes two flags of the request: whether the file must be gone (WAIT, LOCK) or there
// (WAITFOR, UNLOCK), and whether it is then created or deleted (LOCK, UNLOCK).
enum word { WAIT, WAITFOR, LOCK, UNLOCK };

// One run: the results that the fakes hand out, each queue from its front, then what the run must
// have called, returned and printed. A queue holds exactly as many results as the run asks for,
// since leftovers fail the test.
struct command_case {
  const char* title;
  word command;
  int32_t timeout;
  // True when the file is there: {false, true} is a file that appears between two probes.
  std::deque<scripted_probe> probes;
  // Readings for the "clock" calls. A run with timeout 0 that finds the name as it wants it at the
  // first probe takes none.
  std::deque<uint32_t> clocks;
  std::deque<int> creations;
  std::deque<int> deletions;
  // A positive value is what "wait" is then called with: 7 gives "wait 7". A negative one is a
  // failed start, and its negation is the run's status: -127 ends as 127, with no wait and so no
  // entry in statuses.
  std::deque<int> starts;
  std::deque<int> statuses;
  std::vector<std::string> calls;
  int status;
  std::string out;
  // The release's look at the name, and what the lock was when made.
  std::deque<scripted_look> looks = {};
  // What "identify" answers after the creation. This and looks default to empty, so that a case
  // without a release can leave both out.
  std::deque<scripted_look> owned = {};
};

// What the lock was when made, the same file found at the release, a file
// of another inode, the same inode with another change time, and the
// same attributes over another text (a replacement that a network
// client's cache shows with the old file's attributes).
const uint64_t TEXT_HASH = text_hash(TEXT_HASH_START, lock_text(PROGRAM).data(),
                                     lock_text(PROGRAM).size());
const file_identity MADE = identity_of(5, 100);
const file_identity FOUND = identity_of(5, 100, 40, TEXT_HASH);
const file_identity OTHER = identity_of(6, 100, 40, TEXT_HASH);
const file_identity TOUCHED = identity_of(5, 101, 40, TEXT_HASH);
const file_identity OTHER_TEXT = identity_of(5, 100, 40, TEXT_HASH ^ 1);
// The fake platform's mark, which a lock under a lease carries.
const std::string MARK = "a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7";
const scripted_look ABSENT_LOOK = scripted_look(PROBE_ABSENT);

const command_case CASES[] = {
    {"lock: take, flush, run, release, and the command's status",
     LOCK,
     0,
     {false},
     {},
     {3},
     {0},
     {7},
     {3},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F", "delete F"},
     3,
     "Locked.\n" + COMMAND + "Unlocked.\n",
     {FOUND},
     {MADE}},
    {"a lock file already gone is left so, without a wait or a message",
     LOCK,
     5,
     {false},
     {100},
     {3},
     {},
     {7},
     {0},
     {"clock", "probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F"},
     0,
     "Locked.\n" + COMMAND,
     {PROBE_ABSENT},
     {MADE}},
    {"a command that cannot start still has its lock released",
     LOCK,
     0,
     {false},
     {},
     {3},
     {0},
     {-127},
     {},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "look F", "delete F"},
     127,
     "Locked.\nUnlocked.\n",
     {FOUND},
     {MADE}},
    {"a timeout never starts the command",
     LOCK,
     1,
     {true, true},
     {100, 101, 102},
     {},
     {},
     {},
     {},
     {"clock", "probe F", "clock", "pause 500", "probe F", "clock"},
     EXIT_TIMED_OUT,
     ""},
    {"a status of 10 from the command passes as it is",
     LOCK,
     0,
     {false},
     {},
     {3},
     {0},
     {7},
     {10},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F", "delete F"},
     10,
     "Locked.\n" + COMMAND + "Unlocked.\n",
     {FOUND},
     {MADE}},
    {"a lock that someone took after an unlock by hand is left, and said so",
     LOCK,
     0,
     {false},
     {},
     {3},
     {},
     {7},
     {0},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F"},
     0,
     "Locked.\n" + COMMAND + "Not unlocked: F is another holder's lock now.\n",
     {OTHER},
     {MADE}},
    {"the old file's attributes over another text are another holder's lock",
     LOCK,
     0,
     {false},
     {},
     {3},
     {},
     {7},
     {0},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F"},
     0,
     "Locked.\n" + COMMAND + "Not unlocked: F is another holder's lock now.\n",
     {OTHER_TEXT},
     {MADE}},
    {"a lock changed since it was made, or a look that could not tell, "
     "is left as one that may be another's",
     LOCK,
     0,
     {false},
     {},
     {3},
     {},
     {7},
     {0},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F"},
     0,
     "Locked.\n" + COMMAND +
         "Not unlocked: F may be another holder's lock now.\n",
     {TOUCHED},
     {MADE}},
    {"a lock whose own identity could not be read is left too",
     LOCK,
     0,
     {false},
     {},
     {3},
     {},
     {7},
     {0},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F"},
     0,
     "Locked.\n" + COMMAND +
         "Not unlocked: F may be another holder's lock now.\n",
     {FOUND},
     {PROBE_UNKNOWN}},
    {"and so is one that the share could not tell about, three times at "
     "once",
     LOCK,
     0,
     {false},
     {},
     {3},
     {},
     {7},
     {0},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F", "look F", "look F"},
     0,
     "Locked.\n" + COMMAND +
         "Not unlocked: F may be another holder's lock now.\n",
     {PROBE_UNKNOWN, PROBE_UNKNOWN, PROBE_UNKNOWN},
     {MADE}},
    // One blink of a share (EIO) is no doubt about whose lock it is: the
    // look is made again at once, and without a lease nobody else would
    // ever free a lock left here.
    {"a release whose look could not ask once deletes the lock that the "
     "next look finds its own",
     LOCK,
     0,
     {false},
     {},
     {3},
     {0},
     {7},
     {0},
     {"probe F", "create F", LOCK_TEXT, "identify 3", "close 3",
      "start job Two Words", "wait 7", "look F", "look F", "delete F"},
     0,
     "Locked.\n" + COMMAND + "Unlocked.\n",
     {PROBE_UNKNOWN, FOUND},
     {MADE}},
    {"unlock runs the command after the deletion and deletes nothing more",
     UNLOCK,
     0,
     {true},
     {},
     {},
     {0},
     {7},
     {4},
     {"probe F", "delete F", "start job Two Words", "wait 7"},
     4,
     "Unlocked.\n" + COMMAND},
    {"waitfor runs the command once the file is there",
     WAITFOR,
     0,
     {false, true},
     {9},
     {},
     {},
     {7},
     {0},
     {"probe F", "clock", "pause 500", "probe F", "start job Two Words",
      "wait 7"},
     0,
     COMMAND},
    {"wait runs the command once the file is gone, and releases nothing",
     WAIT,
     0,
     {false},
     {},
     {},
     {},
     {-126},
     {},
     {"probe F", "start job Two Words"},
     126,
     ""},
};

TEST(command_form, takes_runs_and_releases_in_order) {
  for (const command_case& c : CASES) {
    SCOPED_TRACE(c.title);
    // The fakes are globals, so both are replaced whole for each case and neither log nor
    // leftovers pass from one to the next.
    fake = fake_platform{c.probes, c.clocks, c.creations, c.deletions, {}};
    fake.looks = c.looks;
    fake.owned = c.owned;
    fake_command = fake_commands{c.starts, c.statuses};
    lock_request request = {"F", c.command == WAIT || c.command == LOCK,
                            c.command == LOCK || c.command == UNLOCK, c.timeout,
                            COMMAND_LINE};
    testing::internal::CaptureStdout();
    int status = run_request(request, PROGRAM);
    // What is still in the stdio buffer must reach the captured stream before it is read back.
    fflush(stdout);
    // The command's bytes go past the buffer, as a real command's do: they
    // land after "Locked." only if the buffer was written out before it.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fake.log, c.calls);
    EXPECT_EQ(out, c.out);
    // The log shows the calls that were made; this shows that no scripted result was left waiting
    // for a call that never came.
    EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
                fake.creations.empty() && fake.deletions.empty() &&
                fake_command.starts.empty() && fake_command.statuses.empty() &&
                fake.looks.empty() && fake.owned.empty())
        << "results left unused in the script";
  }
}

// With a null command the lock outlives the run: "close 3" comes straight after the write, with no
// "identify", since no release will compare the file, and no "look" or "delete" after it.
TEST(command_form, without_a_command_is_the_wait_loop_alone) {
  fake = fake_platform{{false}, {}, {3}, {}, {}};
  fake_command = fake_commands{};
  lock_request request = {"F", true, true, 0, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_request(request, PROGRAM), EXIT_DONE);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Locked.\n");
  std::vector<std::string> expected = {"probe F", "create F", LOCK_TEXT,
                                       "close 3"};
  EXPECT_EQ(fake.log, expected);
}

// A release whose deletion is refused (EIO, EACCES) leaves the lock: it
// says so rather than ending as if it had released it, and the run ends
// with its command's status, as a release that found another's lock does.
TEST(command_form, a_release_whose_deletion_is_refused_is_said) {
  const std::string REFUSED = "Input/output error";
  fake = fake_platform{{false}, {100}, {3}, {-1}, {}};
  fake.looks = {FOUND};
  fake.owned = {MADE};
  fake.failure_reason = REFUSED.c_str();
  fake_command = fake_commands{{7}, {0}};
  lock_request request = {"F", true, true, 1, COMMAND_LINE};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = run_request(request, PROGRAM);
  fflush(stdout);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Locked.\n" + COMMAND);
  EXPECT_EQ(err, "lks: cannot delete F: " + REFUSED + "\n");
  std::vector<std::string> expected = {"clock",
                                       "probe F",
                                       "create F",
                                       LOCK_TEXT,
                                       "identify 3",
                                       "close 3",
                                       "start job Two Words",
                                       "wait 7",
                                       "look F",
                                       "delete F"};
  EXPECT_EQ(fake.log, expected);
}

struct refusal_case {
  const char* title;
  lock_request request;
  bool refused;  // else the run goes on to its first probe
};

char SPACED_NAME[] = "  F";

// On a file system whose client does not create exclusively (smbnetfs),
// every word that creates a lock file ends at once with 10 and says why,
// before any look or creation; the words that only look, and unlock, go
// on as anywhere.
TEST(command_form, a_client_that_does_not_create_exclusively_refuses_a_lock) {
  lock_request plain = {"F", true, true, 0, nullptr};
  lock_request slots = plain;
  slots.slots = 2;
  lock_request shared = plain;
  shared.shared = 2;
  lock_request turns = plain;
  turns.turns = true;
  lock_request leased = plain;
  leased.lease_seconds = 5;
  leased.command = COMMAND_LINE;
  lock_request quiet = plain;
  quiet.quiet = true;
  lock_request spaced = plain;
  spaced.file_name = SPACED_NAME;
  const refusal_case cases[] = {
      {"lock", plain, true},
      {"lock -j 2", slots, true},
      {"lock -r 2", shared, true},
      {"lock -f", turns, true},
      {"lock -s 5 -- command", leased, true},
      {"lock -q", quiet, true},
      {"lock with leading blanks", spaced, true},
      {"wait", {"F", true, false, -1, nullptr}, false},
      {"waitfor", {"F", false, false, -1, nullptr}, false},
      {"unlock", {"F", false, true, -1, nullptr}, false},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.title);
    // A look that finds the wait unmet, then a deadline passed.
    fake = fake_platform{{c.request.want_absent}, {5, 7}, {}, {}, {}};
    fake.non_exclusive = "smbnetfs";
    fake_command = fake_commands{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run_request(c.request, PROGRAM);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, EXIT_TIMED_OUT);
    if (c.refused) {
      EXPECT_EQ(fake.log, std::vector<std::string>{});
      EXPECT_EQ(out, "");
      EXPECT_EQ(error, std::string("lks: cannot lock ") + c.request.file_name +
                           ": smbnetfs does not create a file exclusively,"
                           " so no lock holds there\n");
      EXPECT_EQ(fake.asked_exclusive, std::vector<std::string>{"F"});
    } else {
      EXPECT_NE(std::find(fake.log.begin(), fake.log.end(), "probe F"),
                fake.log.end());
      EXPECT_EQ(error, "");
      EXPECT_EQ(fake.asked_exclusive, std::vector<std::string>{});
    }
  }
}

// Where the client creates exclusively, a lock goes on as it always has.
TEST(command_form, a_client_that_creates_exclusively_changes_no_call) {
  fake = fake_platform{{false}, {}, {3}, {}, {}};
  fake_command = fake_commands{};
  lock_request request = {"F", true, true, 0, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_request(request, PROGRAM), EXIT_DONE);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Locked.\n");
  std::vector<std::string> expected = {"probe F", "create F", LOCK_TEXT,
                                       "close 3"};
  EXPECT_EQ(fake.log, expected);
  EXPECT_EQ(fake.asked_exclusive, std::vector<std::string>{"F"});
}

// A lock whose text could not be written whole (EIO, ENOSPC, EDQUOT): its
// release compares the text it meant to write, and under a lease its mark
// is missing, so a lock kept for a command would never be released.  It is
// deleted at once, said, and the take fails as a failed creation does: the
// next look tries again, and -t ends the wait with 10.  A script's lock
// holds without its text, and that is said.
TEST(command_form, a_lock_whose_text_is_not_written_whole_is_not_taken) {
  const std::string MARKED = "write 3 " + marked_lock_text(PROGRAM, MARK) +
                             fake_holder_line(COMMAND_LINE[0]);
  const std::string FULL = "No space left on device";
  struct unwritten_case {
    const char* title;
    int32_t lease;  // -s
    int32_t slots;  // -j
    bool runs_command;
    std::deque<scripted_probe> probes;
    std::deque<uint32_t> clocks;  // the deadline's, then one each round
    std::deque<int> creations;
    std::deque<bool> writes;
    std::deque<scripted_look> looks;
    std::deque<scripted_look> owned;
    std::vector<std::string> calls;
    int status;
    std::string out;
    std::string err;
    std::deque<int> deletions = {0, 0};
  };
  const unwritten_case cases[] = {
      {"a command's lock: deleted, said, and taken at the next look",
       0,
       0,
       true,
       {false, false, false},
       {100, 100},
       {3, 3},
       {false, true},
       {FOUND},
       {MADE},
       {"clock", "probe F", "create F", LOCK_TEXT, "close 3", "delete F",
        "probe F", "clock", "pause 500", "probe F", "create F", LOCK_TEXT,
        "identify 3", "close 3", "start job Two Words", "wait 7", "look F",
        "delete F"},
       0,
       "Locked.\n" + COMMAND + "Unlocked.\n",
       "lks: cannot write F: " + FULL + "\n"},
      {"a command's slot under -j: deleted, said, and the next slot taken",
       0,
       2,
       true,
       {false, false},
       {100},
       {3, 3},
       {false, true},
       {FOUND},
       {MADE},
       {"clock", "probe F.1", "create F.1", LOCK_TEXT, "close 3", "delete F.1",
        "probe F.2", "create F.2", LOCK_TEXT, "identify 3", "close 3",
        "start job Two Words", "wait 7", "look F.2", "delete F.2"},
       0,
       "Locked F.2.\n" + COMMAND + "Unlocked.\n",
       "lks: cannot write F.1: " + FULL + "\n"},
      {"a lock that cannot be deleted either (a share gone away) is left, "
       "said, and not taken: nobody holds it",
       0,
       0,
       true,
       {false, true},
       {100, 102},
       {3},
       {false},
       {},
       {},
       {"clock", "probe F", "create F", LOCK_TEXT, "close 3", "delete F",
        "probe F", "clock"},
       EXIT_TIMED_OUT,
       "",
       "lks: cannot write F: " + FULL + "\nlks: cannot delete F: " + FULL +
           "\n",
       {-1}},
      {"a command's lock under -s, without its mark: deleted, and -t ends "
       "the wait",
       5,
       0,
       true,
       {},
       {100, 102},
       {3},
       {false},
       {ABSENT_LOOK, ABSENT_LOOK},
       {},
       {"clock", "look F", "create F", MARKED, "close 3", "delete F", "look F",
        "clock"},
       EXIT_TIMED_OUT,
       "",
       "lks: cannot write F: " + FULL + "\n"},
      {"a script's lock holds without its text, said",
       0,
       0,
       false,
       {false},
       {100},
       {3},
       {false},
       {},
       {},
       {"clock", "probe F", "create F", LOCK_TEXT, "close 3"},
       EXIT_DONE,
       "Locked.\n",
       "lks: F is locked, but its text could not be written: " + FULL + "\n"},
  };
  for (const unwritten_case& c : cases) {
    SCOPED_TRACE(c.title);
    fake = fake_platform{c.probes, c.clocks, c.creations, c.deletions, {}};
    fake.looks = c.looks;
    fake.owned = c.owned;
    fake.writes = c.writes;
    fake.failure_reason = FULL.c_str();
    fake_command = fake_commands{{7}, {0}};
    lock_request request = {
        "F",     true,   true, 1, c.runs_command ? COMMAND_LINE : nullptr,
        c.lease, c.slots};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = run_request(request, PROGRAM);
    fflush(stdout);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fake.log, c.calls);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
                fake.creations.empty() && fake.looks.empty() &&
                fake.owned.empty() && fake.writes.empty())
        << "results left unused in the script";
  }
}

}  // namespace
