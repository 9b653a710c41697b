// The guard against the scripted platform: the ending signals held before
// its create, its text and mark, a drop that deletes only the guard this
// run made, and the one rule for what stands in its way.

#include "engine/guard.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "fake_file_ops.h"
#include "fake_process.h"
#include "gtest/gtest.h"
#include "platform/text_hash.h"

namespace {

// Starts from the same TEXT_HASH_START and uses the same function as the platform header offers,
// so an identity built here can stand for a file whose text was read.
uint64_t hash_of(const std::string& text) {
  return text_hash(TEXT_HASH_START, text.data(), text.size());
}

// This run's guard, with the fake's mark, and another run's, with its own.
const std::string OWN_TEXT =
    std::string(GUARD_PREFIX) + "a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7" + "\r\n";
// Has the same prefix and length as OWN_TEXT and differs only in the digits, so a test that tells
// the two apart has to rest on the mark or on the file's identity.
const std::string OTHER_TEXT =
    std::string(GUARD_PREFIX) + "0123456789abcdef0123456789abcdef" + "\r\n";
// The log line of write_file for handle 4, the handle that the rows script for a create that
// succeeds.
const std::string WRITE = "write 4 " + OWN_TEXT;
// Cast because the size in a file_identity is signed, while the text's length is compared with a
// string's size further down.
const int64_t GUARD_SIZE = static_cast<int64_t>(GUARD_TEXT_LENGTH);

// As the handle reads the guard back (no text), and as a look at its name
// reads it: this run's file, another run's in its place, this run's text
// on another file, one with fractions of a second and one without.
const file_identity MADE = identity_of(9, 60, GUARD_SIZE);
// The same inode, time and size as MADE, with the hash added. A drop compares a look at the name
// with what the handle gave, so it has to cope with a hash that one side lacks.
const file_identity OWN = identity_of(9, 60, GUARD_SIZE, hash_of(OWN_TEXT));
// Another file altogether: a new inode, a later change and a different text, as when a second run
// replaced the guard.
const file_identity OTHER = identity_of(8, 61, GUARD_SIZE, hash_of(OTHER_TEXT));
// Carries this run's text on inode 7 where MADE has inode 9. It shows that a matching text is not
// enough to delete once the identity is known.
const file_identity OWN_TEXT_ELSEWHERE =
    identity_of(7, 60, GUARD_SIZE, hash_of(OWN_TEXT));
// The guard that rows find in their way, unchanged from look to look unless a row swaps in one of
// the variants below.
const file_identity LEFT = identity_of(5, 50, GUARD_SIZE, hash_of(OTHER_TEXT));
// One second later than LEFT and equal in the rest, the smallest difference that must start the
// count of unchanged time again.
const file_identity LEFT_CHANGED =
    identity_of(5, 51, GUARD_SIZE, hash_of(OTHER_TEXT));
// Built by hand because identity_of puts 250000000 in the fraction field. A zero there reads as a
// file system with whole-second stamps, where a change within one second may not show, so a longer
// bound applies.
const file_identity LEFT_COARSE =
    file_identity{1, 5, 50, 0, GUARD_SIZE, hash_of(OTHER_TEXT)};
// Hashes the empty text, which says that the file was read and held nothing, unlike a hash of 0,
// which says that it was not read.
const file_identity EMPTY = identity_of(5, 50, 0, hash_of(""));
// As the handle reads back a guard whose write left nothing or a part.
const file_identity NOTHING_WRITTEN = identity_of(9, 60, 0);
// Twenty bytes lie between nothing and the full guard text. Such a remnant could be taken for
// another kind's file by later runs, which is why its maker has to delete it at once.
const file_identity CUT_SHORT = identity_of(9, 60, 20);
const std::string DATA = "precious user data\n";
// The size matches the text, so the look counts as a full read and the file can be judged as
// another kind's.
const file_identity USER_FILE =
    identity_of(5, 50, static_cast<int64_t>(DATA.size()), hash_of(DATA));
// Size 40 with hash 0: there is a text, but it was not read. The row for a text read short has the
// same size with the hash of an empty text instead, and the two must end differently: this one is
// reported after the bound.
const file_identity UNREADABLE = identity_of(5, 50, 40, 0);
// Not read either, but a size of 0 leaves nothing to be read, so it is judged like EMPTY and may
// be deleted after the bound.
const file_identity UNREADABLE_EMPTY = identity_of(5, 50, 0, 0);
const probe_answer ABSENT = PROBE_ABSENT;
const probe_answer UNKNOWN = PROBE_UNKNOWN;

// Pairs an identity with the text of another run's guard. The look keeps just the pointer, which
// stays good because OTHER_TEXT lives as long as the program.
const scripted_look left(const file_identity& identity = LEFT) {
  return scripted_look(identity, OTHER_TEXT.c_str());
}

// What a row does, in order. TAKE and the two drops call the guard; HOLD_OUTSIDE and
// CACHED_ABSENCE merely set a flag that stays set for the rest of the row and leave no log line.
enum step { TAKE, DROP, DROP_KEEPING_SIGNALS, HOLD_OUTSIDE, CACHED_ABSENCE };

// One run of steps against one script. Rows fill the fields by position, so a new field belongs at
// the end with a default, as err and writes have, or the rows have to change with it. Each queue
// is shared by all steps of the row and used up from the front.
struct guard_case {
  const char* title;
  std::vector<step> steps;
  std::vector<guard_outcome> taken;  // what each TAKE gives, in order
  // 4 is a create that succeeds and -1 one that fails. A TAKE that finds nothing in its way uses
  // two, because it tries once more.
  std::deque<int> creations;
  // Serves both the "read G" of a TAKE and the "peek G" of a drop. In the row with signals held
  // outside, left() answers the failed take's read and OWN answers the drop's peek.
  std::deque<scripted_look> looks;
  // One for each create that succeeds, read through the handle after the write. PROBE_PRESENT here
  // means that the identity could not be read.
  std::deque<scripted_look> owned;
  // One for each TAKE that finds something which may be a guard. Absent, foreign and undecided
  // entries are settled without the clock, so their rows leave this empty.
  std::deque<uint64_t> steadies;
  std::deque<int> deletions;
  // The whole log of the row, compared exactly: an extra look or a swapped pair of calls fails it.
  std::vector<std::string> calls;
  std::string err = "";
  std::deque<bool> writes = {};  // false: a write that failed or was cut short
};

// The calls of a TAKE that succeeds at once. The hold comes before the create so that an ending
// signal cannot strike between making the guard and being ready to remove it.
const std::vector<std::string> TAKEN = {"hold signals", "create G", WRITE,
                                        "identify 4", "close 4"};

// Works on a copy, since TAKEN is shared by many rows.
std::vector<std::string> taken_then(std::vector<std::string> more) {
  std::vector<std::string> calls = TAKEN;
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

// One failed create and the look at what is in the way.
const std::vector<std::string> IN_WAY = {"hold signals", "create G",
                                         "let signals through", "read G"};

// Repeats the failed create and its look, then adds the rest: in_way(2, {}) is eight calls. The
// signals are let through before the look, because a run that made no guard has none to clean up.
std::vector<std::string> in_way(int times, std::vector<std::string> after) {
  std::vector<std::string> calls;
  for (int i = 0; i < times; ++i)
    calls.insert(calls.end(), IN_WAY.begin(), IN_WAY.end());
  calls.insert(calls.end(), after.begin(), after.end());
  return calls;
}

// Must stay below the constants it copies, as objects in one file are initialized in order of
// definition. In the row with readings 0, 9999 and GUARD_STALE_MILLISECONDS, the first starts the
// count, the second is short of the bound, and the third reaches it. That take looks again and
// deletes, which makes four looks for three takes. It still gives GUARD_BUSY: the deletion frees
// the name for a later take and does not take the guard itself.
const guard_case CASES[] = {
    {"taken: the signals are held before the create, the text and its mark "
     "are written, and the drop deletes the guard while its name still "
     "holds it, then lets the signals through",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {OWN},
     {MADE},
     {},
     {0},
     taken_then({"peek G", "delete G", "let signals through"})},
    {"a drop for a join that a command follows keeps the signals held",
     {TAKE, DROP_KEEPING_SIGNALS},
     {GUARD_TAKEN},
     {4},
     {OWN},
     {MADE},
     {},
     {0},
     taken_then({"peek G", "delete G"})},
    {"a holder stopped past the bound whose guard another took in the "
     "meantime leaves the other's guard",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {OTHER},
     {MADE},
     {},
     {},
     taken_then({"peek G", "let signals through"})},
    {"its own text on another file is no guard of its own",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {OWN_TEXT_ELSEWHERE},
     {MADE},
     {},
     {},
     taken_then({"peek G", "let signals through"})},
    {"a guard already gone, a link: nothing deleted",
     {TAKE, DROP, TAKE, DROP},
     {GUARD_TAKEN, GUARD_TAKEN},
     {4, 4},
     {ABSENT, scripted_look(OWN, ENTRY_LINK)},
     {MADE, MADE},
     {},
     {},
     {"hold signals", "create G", WRITE, "identify 4", "close 4", "peek G",
      "let signals through", "hold signals", "create G", WRITE, "identify 4",
      "close 4", "peek G", "let signals through"}},
    // A share that blinked at the drop's look must not leave the guard in
    // every later run's way.
    {"a look that cannot tell is made again at once, and the first that "
     "tells decides",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {UNKNOWN, UNKNOWN, OWN},
     {MADE},
     {},
     {0},
     taken_then(
         {"peek G", "peek G", "peek G", "delete G", "let signals through"})},
    {"three looks that cannot tell: the guard, which may be another's, is "
     "left, and that is said",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {UNKNOWN, UNKNOWN, UNKNOWN},
     {MADE},
     {},
     {},
     taken_then({"peek G", "peek G", "peek G", "let signals through"}),
     "lks: cannot tell whether G is still this run's guard, and leaves it\n"},
    {"its own guard that cannot be deleted is said",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {OWN},
     {MADE},
     {},
     {-1},
     taken_then({"peek G", "delete G", "let signals through"}),
     "lks: cannot delete G\n"},
    {"an identity that could not be read back: its text alone decides",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {OWN},
     {PROBE_PRESENT},
     {},
     {0},
     taken_then({"peek G", "delete G", "let signals through"})},
    {"signals held outside, for a whole leave, are never let through: not "
     "at a failed create, not at the drop",
     {HOLD_OUTSIDE, TAKE, TAKE, DROP},
     {GUARD_BUSY, GUARD_TAKEN},
     {-1, 4},
     {left(), OWN},
     {MADE},
     {0},
     {0},
     {"hold signals", "create G", "read G", "steady", "hold signals",
      "create G", WRITE, "identify 4", "close 4", "peek G", "delete G"}},
    {"a drop without the guard does nothing",
     {DROP},
     {},
     {},
     {},
     {},
     {},
     {},
     {}},
    {"nothing in the way of a failed create: tried once more, and a guard "
     "given up in between is taken",
     {TAKE},
     {GUARD_TAKEN},
     {-1, 4},
     {ABSENT},
     {MADE},
     {},
     {},
     in_way(1, TAKEN)},
    {"nothing in the way twice: the guard cannot be created",
     {TAKE},
     {GUARD_FAILED},
     {-1, -1},
     {ABSENT, ABSENT},
     {},
     {},
     {},
     in_way(2, {})},
    // The server refuses the create for a file there while the look finds
    // nothing: a client's cached "no such file" hides another's guard.
    {"a create refused for a file there, though the look finds nothing: "
     "busy, not failed",
     {CACHED_ABSENCE, TAKE},
     {GUARD_BUSY},
     {-1, -1},
     {ABSENT, ABSENT},
     {},
     {},
     {},
     in_way(2, {})},
    {"lks's guard in the way is busy, and deleted after a second look once "
     "unchanged for the bound, with or without -s",
     {TAKE, TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY, GUARD_BUSY},
     {-1, -1, -1},
     {left(), left(), left(), left()},
     {},
     {0, 9999, GUARD_STALE_MILLISECONDS},
     {0},
     in_way(1,
            {"steady", "hold signals", "create G", "let signals through",
             "read G", "steady", "hold signals", "create G",
             "let signals through", "read G", "steady", "read G", "delete G"}),
     ""},
    // Another user's guard in a sticky directory: the wait it causes is
    // said.
    {"a guard left over that cannot be deleted stays, and that is said once",
     {TAKE, TAKE, TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY, GUARD_BUSY, GUARD_BUSY},
     {-1, -1, -1, -1},
     {left(), left(), left(), left(), left(), left()},
     {},
     {0, GUARD_STALE_MILLISECONDS, 0, GUARD_STALE_MILLISECONDS},
     {-1, -1},
     in_way(1, {"steady",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady",
                "read G",
                "delete G",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady",
                "read G",
                "delete G"}),
     "lks: G was left by a run that is gone, and cannot be deleted\n"},
    {"a guard that changed by its second look stays, and is counted afresh",
     {TAKE, TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY, GUARD_BUSY},
     {-1, -1, -1},
     {left(), left(), left(LEFT_CHANGED), left(LEFT_CHANGED)},
     {},
     {0, GUARD_STALE_MILLISECONDS, GUARD_STALE_MILLISECONDS + 1},
     {},
     in_way(1, {"steady", "hold signals", "create G", "let signals through",
                "read G", "steady", "read G", "hold signals", "create G",
                "let signals through", "read G", "steady"})},
    {"any change starts the count again",
     {TAKE, TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY, GUARD_BUSY},
     {-1, -1, -1},
     {left(), left(LEFT_CHANGED), left(LEFT_CHANGED)},
     {},
     {0, 5000, 5000 + GUARD_STALE_MILLISECONDS - 1},
     {},
     {"hold signals", "create G", "let signals through", "read G", "steady",
      "hold signals", "create G", "let signals through", "read G", "steady",
      "hold signals", "create G", "let signals through", "read G", "steady"}},
    {"whole-second stamps: the longer bound",
     {TAKE, TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY, GUARD_BUSY},
     {-1, -1, -1},
     {left(LEFT_COARSE), left(LEFT_COARSE), left(LEFT_COARSE),
      left(LEFT_COARSE)},
     {},
     {0, COARSE_STAMP_GUARD_STALE_MILLISECONDS - 1,
      COARSE_STAMP_GUARD_STALE_MILLISECONDS},
     {0},
     in_way(1,
            {"steady", "hold signals", "create G", "let signals through",
             "read G", "steady", "hold signals", "create G",
             "let signals through", "read G", "steady", "read G", "delete G"})},
    {"an empty file (an older lks's guard, or one whose maker was killed "
     "before its write), a link and a FIFO are judged as guards",
     {TAKE, TAKE, TAKE, TAKE, TAKE, TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY, GUARD_BUSY, GUARD_BUSY, GUARD_BUSY, GUARD_BUSY,
      GUARD_BUSY},
     {-1, -1, -1, -1, -1, -1, -1},
     {EMPTY, EMPTY, EMPTY, scripted_look(UNREADABLE_EMPTY),
      scripted_look(UNREADABLE_EMPTY), scripted_look(UNREADABLE_EMPTY),
      scripted_look(LEFT, ENTRY_LINK), scripted_look(LEFT, ENTRY_LINK),
      scripted_look(LEFT, ENTRY_LINK), scripted_look(EMPTY, ENTRY_OTHER)},
     {},
     {0, GUARD_STALE_MILLISECONDS, 0, GUARD_STALE_MILLISECONDS, 0,
      GUARD_STALE_MILLISECONDS, 0},
     {0, 0, 0},
     in_way(1, {"steady",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady",
                "read G",
                "delete G",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady",
                "read G",
                "delete G",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady",
                "read G",
                "delete G",
                "hold signals",
                "create G",
                "let signals through",
                "read G",
                "steady"})},
    {"a file with another kind's text is never deleted, and said once",
     {TAKE, TAKE},
     {GUARD_FOREIGN, GUARD_FOREIGN},
     {-1, -1},
     {scripted_look(USER_FILE, DATA.c_str()),
      scripted_look(USER_FILE, DATA.c_str())},
     {},
     {},
     {},
     in_way(2, {}),
     "lks: G is not lks's guard and is left: the guard cannot be made\n"},
    {"a file that starts like a guard but is shorter than its prefix is "
     "another kind's",
     {TAKE},
     {GUARD_FOREIGN},
     {-1},
     {scripted_look(identity_of(5, 50, 3, hash_of("lks")), "lks")},
     {},
     {},
     {},
     in_way(1, {}),
     "lks: G is not lks's guard and is left: the guard cannot be made\n"},
    {"a directory is never deleted, and said once",
     {TAKE, TAKE},
     {GUARD_FOREIGN, GUARD_FOREIGN},
     {-1, -1},
     {scripted_look(LEFT, ENTRY_DIRECTORY),
      scripted_look(LEFT, ENTRY_DIRECTORY)},
     {},
     {},
     {},
     in_way(2, {}),
     "lks: G is a directory: the guard cannot be made\n"},
    {"a text that could not be read may be anyone's: busy, never deleted, "
     "and said once it has stood unchanged for the bound",
     {TAKE, TAKE, TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY, GUARD_BUSY, GUARD_BUSY},
     {-1, -1, -1, -1},
     {scripted_look(UNREADABLE), scripted_look(UNREADABLE),
      scripted_look(UNREADABLE), scripted_look(UNREADABLE)},
     {},
     {0, GUARD_STALE_MILLISECONDS - 1, GUARD_STALE_MILLISECONDS,
      GUARD_STALE_MILLISECONDS + 500},
     {},
     in_way(1, {"steady", "hold signals", "create G", "let signals through",
                "read G", "steady", "hold signals", "create G",
                "let signals through", "read G", "steady", "hold signals",
                "create G", "let signals through", "read G", "steady"}),
     "lks: G cannot be read and is left: the guard cannot be made\n"},
    {"a text read short of its size (a client's cache cut it) cannot tell "
     "the kind: busy, never judged",
     {TAKE},
     {GUARD_BUSY},
     {-1},
     {scripted_look(identity_of(5, 50, 40, hash_of("")))},
     {},
     {0},
     {},
     in_way(1, {"steady"})},
    {"a look that cannot tell, or an entry whose identity could not be "
     "read: busy",
     {TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY},
     {-1, -1},
     {UNKNOWN, PROBE_PRESENT},
     {},
     {},
     {},
     in_way(2, {})},
    {"a second look that finds another kind's file deletes nothing",
     {TAKE, TAKE},
     {GUARD_BUSY, GUARD_BUSY},
     {-1, -1},
     {left(), left(), scripted_look(LEFT, DATA.c_str())},
     {},
     {0, GUARD_STALE_MILLISECONDS},
     {},
     {"hold signals", "create G", "let signals through", "read G", "steady",
      "hold signals", "create G", "let signals through", "read G", "steady",
      "read G"}},
    {"a guard whose text was cut short (a prefix that reads as another "
     "kind's file) is deleted at once: failed, the signals let through, "
     "and nothing left to drop",
     {TAKE, DROP},
     {GUARD_FAILED},
     {4},
     {},
     {CUT_SHORT},
     {},
     {0},
     {"hold signals", "create G", WRITE, "identify 4", "close 4", "delete G",
      "let signals through"},
     "",
     {false}},
    {"a guard cut short that cannot be deleted either stays, and is said",
     {TAKE},
     {GUARD_FAILED},
     {4},
     {},
     {CUT_SHORT},
     {},
     {-1},
     {"hold signals", "create G", WRITE, "identify 4", "close 4", "delete G",
      "let signals through"},
     "lks: cannot delete G\n",
     {false}},
    {"the same for a guard whose size cannot be read, where the caller "
     "holds the signals: they stay held",
     {HOLD_OUTSIDE, TAKE},
     {GUARD_FAILED},
     {4},
     {},
     {PROBE_PRESENT},
     {},
     {0},
     {"hold signals", "create G", WRITE, "identify 4", "close 4", "delete G"},
     "",
     {false}},
    {"nothing written at all (a full disk): the empty guard is held, and "
     "its drop deletes it by its empty text, device and inode",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {scripted_look(identity_of(9, 60, 0, hash_of("")), ENTRY_FILE)},
     {NOTHING_WRITTEN},
     {},
     {0},
     taken_then({"peek G", "delete G", "let signals through"}),
     "",
     {false}},
    {"an empty guard on another inode in its place is another's, and stays",
     {TAKE, DROP},
     {GUARD_TAKEN},
     {4},
     {scripted_look(identity_of(8, 61, 0, hash_of("")), ENTRY_FILE)},
     {NOTHING_WRITTEN},
     {},
     {},
     taken_then({"peek G", "let signals through"}),
     "",
     {false}},
};

// Runs each row from a fresh script and checks four things: the outcomes, the calls in order, the
// text on standard error, and that the script was used up.
TEST(guard, takes_drops_and_judges_in_order) {
  for (const guard_case& c : CASES) {
    SCOPED_TRACE(c.title);
    // Filled by position: probes and clocks first, the log fifth, and the fields after owned keep
    // their defaults. Probes and clocks stay empty, so a guard that called probe_file or
    // clock_seconds would stop the run. The assignment also clears the log and flags of the row
    // before.
    fake = fake_platform{{}, {},      c.creations, c.deletions,
                         {}, c.looks, c.steadies,  c.owned};
    // Has to follow the reset above, which turns it off; without it the rows' "hold signals" and
    // "let signals through" would be missing from the log.
    fake.signal_holds_logged = true;
    fake.writes = c.writes;
    fake_command = fake_commands{};
    // The voice and the guard are made anew for each row, so a message that is said once is
    // counted within that row alone, over its several takes.
    run_voice voice{true, false, {}, 0};
    guard_state guard;
    // Comes before the steps, because takes and drops work on the state and the name set here; G
    // is the name in the expected calls.
    start_guard(&voice, "G", nullptr, &guard);
    std::vector<guard_outcome> taken;
    // Starts after the setup, so what is compared is what the steps themselves print.
    testing::internal::CaptureStderr();
    for (step s : c.steps) {
      // Stands for a caller that already holds the signals for a longer stretch. The guard still
      // logs its own hold, but must not let the signals through.
      if (s == HOLD_OUTSIDE)
        guard.signals_held_outside = true;
      else if (s == CACHED_ABSENCE)
        fake.lost_race = true;
      else if (s == TAKE)
        taken.push_back(take_guard(&guard));
      else
        drop_guard(&guard, s == DROP_KEEPING_SIGNALS);
    }
    // Ends the capture before the checks, so that it covers the steps and nothing else.
    std::string err = testing::internal::GetCapturedStderr();
    // One outcome for each TAKE; drops add none, so a row of just DROP expects an empty list.
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(fake.log, c.calls);
    EXPECT_EQ(err, c.err);
    // The other half of the check on the script: too many calls stop the run in next, while too
    // few show here as results left over.
    EXPECT_TRUE(fake.creations.empty() && fake.deletions.empty() &&
                fake.looks.empty() && fake.owned.empty() &&
                fake.steadies.empty())
        << "results left unused in the script";
  }
}

// The guard's text: the prefix, 32 hexadecimal digits, CR LF; and what is
// taken for one when judged.
TEST(guard, its_text_is_of_its_own_kind) {
  // Ties the engine's constant to the real text. GUARD_SIZE is built from it, so a wrong length
  // would also make the scripted identities disagree with the text they stand for.
  EXPECT_EQ(GUARD_TEXT_LENGTH, OWN_TEXT.size());
  struct text_case {
    std::string text;
    bool guard;
  };
  // The boundary is the whole prefix. The prefix alone counts, without digits or line end, so the
  // mark is not part of the test of kind; one character less does not count. The empty text is let
  // in on purpose, for guards whose maker wrote nothing. The shared lock's text and a plain lock's
  // line must be refused, or the stale rule could delete a lock that is in use.
  const text_case cases[] = {
      {OWN_TEXT, true},
      {OTHER_TEXT.substr(0, GUARD_PREFIX_LENGTH), true},
      {"", true},
      {std::string(GUARD_PREFIX).substr(0, GUARD_PREFIX_LENGTH - 1), false},
      {"lks shared lock: held while its holders' files NAME.r.N are there.",
       false},
      {"/usr/bin/lks lockfile.  Do not remove.\n", false},
      {DATA, false},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.text);
    // The length is passed beside the pointer, so the empty case is a text of length 0 and no end
    // mark is relied on.
    EXPECT_EQ(is_guard_text(c.text.data(), c.text.size()), c.guard);
  }
}

}  // namespace
