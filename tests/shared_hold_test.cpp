// Shared holds (-r) against the scripted platform: the order of a join's
// and a leave's calls under the guard, what each look decides, the
// command form's renewals of the slot and of F under -s, and the turns'
// rule that a reader never joins ahead of a waiter seated before it.

#include "engine/shared_hold.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "engine/command_form.h"
#include "engine/turns.h"
#include "expected_text.h"
#include "fake_file_ops.h"
#include "fake_process.h"
#include "gtest/gtest.h"
#include "platform/text_hash.h"

namespace {

const char* const PROGRAM = "/opt/lks";

char COMMAND_NAME[] = "job";
char* COMMAND_LINE[] = {COMMAND_NAME, nullptr};

const uint64_t SHARED_HASH =
    text_hash(TEXT_HASH_START, SHARED_TEXT, SHARED_TEXT_LENGTH);
const uint64_t PLAIN_HASH = text_hash(
    TEXT_HASH_START, lock_text(PROGRAM).data(), lock_text(PROGRAM).size());
std::string fake_mark() {
  std::string digits;
  for (int i = 0; i < 16; ++i)
    digits += "a7";
  return digits;
}
const std::string MARKED = marked_lock_text(PROGRAM, fake_mark());
const uint64_t MARKED_HASH =
    text_hash(TEXT_HASH_START, MARKED.data(), MARKED.size());

// F as the holders keep it; a plain lock at F; the same size over another
// text; a slot; another slot.
const file_identity SHARED =
    identity_of(9, 100, static_cast<int64_t>(SHARED_TEXT_LENGTH), SHARED_HASH);
const file_identity PLAIN = identity_of(9, 100, 40, PLAIN_HASH);
const file_identity SHARED_SIZE_OTHER_TEXT = identity_of(
    9, 100, static_cast<int64_t>(SHARED_TEXT_LENGTH), SHARED_HASH ^ 1);
const file_identity SLOT = identity_of(11, 100, 40, PLAIN_HASH);
const file_identity OTHER_SLOT = identity_of(12, 100, 40, PLAIN_HASH);
const probe_answer ABSENT = PROBE_ABSENT;
const probe_answer UNKNOWN = PROBE_UNKNOWN;

struct shared_case {
  const char* title;
  const char* name;  // F to join, F.r.K to leave
  int32_t holders;
  int32_t timeout;
  std::deque<scripted_probe> probes;
  std::deque<scripted_look> looks;  // peeks and looks, in order
  std::deque<uint32_t> clocks;
  std::deque<int> creations;
  std::deque<int> deletions;
  std::vector<std::string> calls;
  int status;
  std::string out;
  bool turns = false;
  int32_t lease = 0;
  bool runs_command = false;
  std::deque<scripted_look> owned = {};
  std::deque<bool> ended = {};
  std::deque<uint64_t> steadies = {};
  bool late = false;  // the directory shows deletions late (a share)
};

template <typename T>
void append(T* to, const T& more) {
  to->insert(to->end(), more.begin(), more.end());
}

std::string write_of(int handle, const std::string& text) {
  return "write " + std::to_string(handle) + " " + text;
}

const std::string SLOT_TEXT_4 = write_of(4, lock_text(PROGRAM));
const std::string SHARED_TEXT_5 = write_of(5, SHARED_TEXT);

// The slot made as a plain holder's file, its identity read and closed.
const std::vector<std::string> SLOT_1_MADE = {"create F.r.1", SLOT_TEXT_4,
                                              "identify 4", "close 4"};

std::vector<shared_case> shared_cases() {
  std::vector<shared_case> cases;
  cases.push_back(
      {"a fresh join: the guard, a second look, every slot, slot 1, then F "
       "with the shared text, the guard gone last",
       "F",
       2,
       0,
       {},
       {ABSENT, ABSENT, ABSENT, ABSENT},
       {},
       {3, 4, 5},
       {0},
       {"peek F", "create F.break", "close 3", "peek F", "peek F.r.1",
        "create F.r.1", SLOT_TEXT_4, "identify 4", "close 4", "peek F.r.2",
        "create F", SHARED_TEXT_5, "close 5", "delete F.break"},
       EXIT_DONE,
       "Locked F.r.1.\n",
       false,
       0,
       false,
       {SLOT}});
  cases.push_back(
      {"a join of a shared F takes the lowest free slot and "
       "leaves F and the slots after it alone",
       "F",
       3,
       0,
       {},
       {SHARED, SHARED, SLOT, ABSENT},
       {},
       {3, 4},
       {0},
       {"peek F", "create F.break", "close 3", "peek F", "peek F.r.1",
        "peek F.r.2", "create F.r.2", SLOT_TEXT_4, "identify 4", "close 4",
        "delete F.break"},
       EXIT_DONE,
       "Locked F.r.2.\n",
       false,
       0,
       false,
       {SLOT}});
  for (const scripted_look& held :
       {scripted_look(PLAIN), scripted_look(SHARED_SIZE_OTHER_TEXT),
        scripted_look(PROBE_PRESENT), scripted_look(SHARED, ENTRY_LINK),
        scripted_look(UNKNOWN)})
    cases.push_back(
        {"F held by anything but the shared text, read whole "
         "through a regular file (a plain lock, another text of "
         "its size, a text not read, a link, no answer): no "
         "guard, and -n gives up",
         "F",
         2,
         -1,
         {},
         {held},
         {100, 100},
         {},
         {},
         {"clock", "peek F", "clock"},
         EXIT_TIMED_OUT,
         ""});
  cases.push_back(
      {"the guard in the way: the join waits for the next look",
       "F",
       2,
       -1,
       {true},
       {SHARED},
       {100, 100},
       {-1},
       {},
       {"clock", "peek F", "create F.break", "probe F.break", "clock"},
       EXIT_TIMED_OUT,
       ""});
  cases.push_back(
      {"F taken by a plain lock between the two looks: the guard "
       "goes and nothing else is touched",
       "F",
       2,
       -1,
       {},
       {ABSENT, PLAIN},
       {100, 100},
       {3},
       {0},
       {"clock", "peek F", "create F.break", "close 3", "peek F",
        "delete F.break", "clock"},
       EXIT_TIMED_OUT,
       ""});
  cases.push_back({"every slot taken: the room is full, the guard goes",
                   "F",
                   2,
                   -1,
                   {},
                   {SHARED, SHARED, SLOT, OTHER_SLOT},
                   {100, 100},
                   {3},
                   {0},
                   {"clock", "peek F", "create F.break", "close 3", "peek F",
                    "peek F.r.1", "peek F.r.2", "delete F.break", "clock"},
                   EXIT_TIMED_OUT,
                   ""});
  cases.push_back(
      {"a fresh join deletes the slots that the dead left, each after a "
       "second look, and one that changed in between stays",
       "F",
       4,
       0,
       {},
       {ABSENT, ABSENT, SLOT, SLOT, ABSENT, OTHER_SLOT, OTHER_SLOT, OTHER_SLOT,
        identity_of(13, 101)},
       {},
       {3, 4, 5},
       {0, 0, 0},
       {"peek F",        "create F.break", "close 3",      "peek F",
        "peek F.r.1",    "peek F.r.1",     "delete F.r.1", "create F.r.1",
        SLOT_TEXT_4,     "identify 4",     "close 4",      "peek F.r.2",
        "peek F.r.3",    "peek F.r.3",     "delete F.r.3", "peek F.r.4",
        "peek F.r.4",    "create F",       SHARED_TEXT_5,  "close 5",
        "delete F.break"},
       EXIT_DONE,
       "Locked F.r.1.\n",
       false,
       0,
       false,
       {SLOT}});
  cases.push_back(
      {"a plain lock wins F after the slot was made: the slot and the guard "
       "go, and the next look, at once, finds F held",
       "F",
       1,
       -1,
       {},
       {ABSENT, ABSENT, ABSENT, PLAIN},
       {100, 100},
       {3, 4, -1},
       {0, 0},
       {"clock", "peek F", "create F.break", "close 3", "peek F", "peek F.r.1",
        "create F.r.1", SLOT_TEXT_4, "identify 4", "close 4", "create F",
        "delete F.r.1", "delete F.break", "peek F", "clock"},
       EXIT_TIMED_OUT,
       "",
       false,
       0,
       false,
       {SLOT}});
  // Leaves of F.r.1 among two slots.
  const std::vector<std::string> LEAVE_HEAD = {"probe F.r.1", "create F.break",
                                               "close 3",     "delete F.r.1",
                                               "peek F.r.1",  "peek F.r.2"};
  cases.push_back({"a leave that is not the last: the slot goes, F stays",
                   "F.r.1",
                   2,
                   0,
                   {true},
                   {ABSENT, SLOT},
                   {},
                   {3},
                   {0, 0},
                   LEAVE_HEAD,
                   EXIT_DONE,
                   "Unlocked.\n"});
  append(&cases.back().calls, {"delete F.break", "late F"});
  // On a share a slot that another client deleted a moment ago may still
  // show: the leave that kept F looks once more, after the client's cache
  // has had its time.
  cases.push_back(
      {"on a share, a leave that kept F for another's slot looks "
       "again after four polls, and F goes where none is left",
       "F.r.1",
       2,
       0,
       {true},
       {ABSENT, SLOT, ABSENT, ABSENT, SHARED},
       {},
       {3, 4},
       {0, 0, 0, 0},
       LEAVE_HEAD,
       EXIT_DONE,
       "Unlocked.\n"});
  append(&cases.back().calls,
         {"delete F.break", "late F", "pause 500", "pause 500", "pause 500",
          "pause 500", "create F.break", "close 4", "peek F.r.1", "peek F.r.2",
          "peek F", "delete F", "delete F.break"});
  cases.back().late = true;
  cases.push_back(
      {"on a share, the second look that still finds a slot "
       "keeps F; one that finds the guard taken leaves the "
       "decision to the join or leave that holds it",
       "F.r.1",
       2,
       0,
       {true},
       {ABSENT, SLOT, ABSENT, SLOT},
       {},
       {3, 4},
       {0, 0, 0},
       LEAVE_HEAD,
       EXIT_DONE,
       "Unlocked.\n"});
  append(&cases.back().calls,
         {"delete F.break", "late F", "pause 500", "pause 500", "pause 500",
          "pause 500", "create F.break", "close 4", "peek F.r.1", "peek F.r.2",
          "delete F.break"});
  cases.back().late = true;
  cases.push_back(cases.back());
  cases.back().looks = {ABSENT, SLOT};
  cases.back().creations = {3, -1};
  cases.back().deletions = {0, 0};
  cases.back().calls.resize(cases.back().calls.size() - 4);
  cases.push_back({"the last leave deletes F once it reads as the shared text",
                   "F.r.1",
                   2,
                   0,
                   {true},
                   {ABSENT, ABSENT, SHARED},
                   {},
                   {3},
                   {0, 0, 0},
                   LEAVE_HEAD,
                   EXIT_DONE,
                   "Unlocked.\n"});
  append(&cases.back().calls, {"peek F", "delete F", "delete F.break"});
  for (const scripted_look& kept :
       {scripted_look(PLAIN), scripted_look(PROBE_PRESENT),
        scripted_look(UNKNOWN)}) {
    cases.push_back(
        {"the last leave keeps an F of another text, one whose "
         "text could not be read, or one that could not be asked",
         "F.r.1",
         2,
         0,
         {true},
         {ABSENT, ABSENT, kept},
         {},
         {3},
         {0, 0},
         LEAVE_HEAD,
         EXIT_DONE,
         "Unlocked.\n"});
    append(&cases.back().calls, {"peek F", "delete F.break"});
  }
  cases.push_back({"a slot that cannot be told keeps F",
                   "F.r.2",
                   2,
                   0,
                   {true},
                   {UNKNOWN},
                   {},
                   {3},
                   {0, 0},
                   {"probe F.r.2", "create F.break", "close 3", "delete F.r.2",
                    "peek F.r.1", "delete F.break", "late F"},
                   EXIT_DONE,
                   "Unlocked.\n"});
  cases.push_back({"a leave waits for its slot, and for the guard",
                   "F.r.2",
                   2,
                   -1,
                   {false},
                   {},
                   {100, 100},
                   {},
                   {},
                   {"clock", "probe F.r.2", "clock"},
                   EXIT_TIMED_OUT,
                   ""});
  cases.push_back(
      {"a leave waits for the guard",
       "F.r.2",
       2,
       -1,
       {true, true},
       {},
       {100, 100},
       {-1},
       {},
       {"clock", "probe F.r.2", "create F.break", "probe F.break", "clock"},
       EXIT_TIMED_OUT,
       ""});
  return cases;
}

// Under -s the command's holder keeps its slot open, and F too where it
// made F, else opens F for its times alone; each renewal moves both.  An F
// that cannot be opened so is said once, and the slot is still renewed.
// At the end, a slot that another holder put in its place is not deleted,
// and it keeps F.
std::vector<shared_case> renewal_cases() {
  const file_identity OWN = identity_of(11, 100, 40, MARKED_HASH);
  std::vector<shared_case> cases;
  cases.push_back(
      {"a fresh hold keeps F's handle from its creation",
       "F",
       2,
       0,
       {},
       {ABSENT, ABSENT, ABSENT, ABSENT, OWN, OWN, ABSENT, ABSENT, SHARED},
       {},
       {3, 4, 5, 6},
       {0, 0, 0, 0},
       {"peek F",
        "create F.break",
        "close 3",
        "peek F",
        "peek F.r.1",
        "create F.r.1",
        write_of(4, MARKED),
        "peek F.r.2",
        "create F",
        SHARED_TEXT_5,
        "delete F.break",
        "forget F",
        "look F.r.1",
        "start job",
        "ended 7 1000",
        "renew 4",
        "renew 5",
        "ended 7 1000",
        "wait 7",
        "close 5",
        "create F.break",
        "close 6",
        "look F.r.1",
        "close 4",
        "delete F.r.1",
        "peek F.r.1",
        "peek F.r.2",
        "peek F",
        "delete F",
        "delete F.break"},
       0,
       "Locked F.r.1.\n[command]\nUnlocked.\n",
       false,
       8,
       true,
       {},
       {false, true}});
  cases.push_back(
      {"a slot that is another holder's at the end is not deleted, and "
       "keeps F",
       "F",
       2,
       0,
       {},
       {ABSENT, ABSENT, ABSENT, ABSENT, OTHER_SLOT, OTHER_SLOT},
       {},
       {3, 4, 5, 6},
       {0, 0},
       {"peek F",         "create F.break", "close 3",    "peek F",
        "peek F.r.1",     "create F.r.1",   SLOT_TEXT_4,  "identify 4",
        "close 4",        "peek F.r.2",     "create F",   SHARED_TEXT_5,
        "close 5",        "delete F.break", "start job",  "wait 7",
        "create F.break", "close 6",        "look F.r.1", "peek F.r.1",
        "delete F.break", "late F"},
       0,
       "Locked F.r.1.\n[command]\nNot unlocked: F.r.1 is another holder's "
       "lock now.\n",
       false,
       0,
       true,
       {SLOT}});
  for (int opened : {5, -1}) {
    cases.push_back(
        {"a join of a shared F opens it for its times",
         "F",
         2,
         0,
         {},
         {SHARED, SHARED, SLOT, ABSENT, OWN, OWN, SLOT},
         {},
         {3, 4, opened, 6},
         {0, 0, 0},
         {"peek F", "create F.break", "close 3", "peek F", "peek F.r.1",
          "peek F.r.2", "create F.r.2", write_of(4, MARKED), "delete F.break",
          "forget F", "look F.r.2", "open for times F", "start job",
          "ended 7 1000", "renew 4"},
         0,
         "Locked F.r.2.\n[command]\nUnlocked.\n",
         false,
         8,
         true,
         {},
         {false, true}});
    shared_case& c = cases.back();
    if (opened > 0)
      c.calls.push_back("renew 5");
    append(&c.calls, {"ended 7 1000", "wait 7"});
    if (opened > 0)
      c.calls.push_back("close 5");
    append(&c.calls,
           {"create F.break", "close 6", "look F.r.2", "close 4",
            "delete F.r.2", "peek F.r.1", "delete F.break", "late F"});
  }
  return cases;
}

// Under -f: a reader that finds F shared and nobody named names the next
// waiter before it joins, so that a plain locker seated before it is not
// passed by; with nobody seated it joins at once.  The leave that deletes
// F names the next waiter first, as a release does.
std::vector<shared_case> turn_cases() {
  const file_identity NAMING_OF_1 = identity_of(50, 1, 1);
  const file_identity SEAT = identity_of(60, 1, 0);
  std::vector<shared_case> cases;
  cases.push_back(
      {"a writer seated before the reader is named, and the "
       "reader does not join ahead of it",
       "F",
       2,
       -1,
       {true, true},
       {ABSENT, SHARED, NAMING_OF_1, SEAT},
       {100, 100},
       {6},
       {},
       {"clock", "peek F.next", "peek F", "probe F.q.1", "create F.next",
        "write 6 1", "identify 6", "close 6", "probe F.q.1", "peek F.next",
        "peek F.q.1", "steady", "clock"},
       EXIT_TIMED_OUT,
       "",
       true,
       0,
       false,
       {NAMING_OF_1},
       {},
       {1000}});
  shared_case alone = {"with nobody seated, the reader joins a shared F",
                       "F",
                       2,
                       0,
                       {},
                       {ABSENT, SHARED},
                       {},
                       {},
                       {0},
                       {"peek F.next", "peek F"},
                       EXIT_DONE,
                       "Locked F.r.1.\n",
                       true,
                       0,
                       false,
                       {SLOT}};
  for (int k = 1; k <= ROOM_SEATS; ++k) {
    alone.calls.push_back("probe F.q." + std::to_string(k));
    alone.probes.push_back(false);
  }
  append(&alone.looks, {ABSENT, SHARED, ABSENT});
  alone.creations = {3, 4};
  append(&alone.calls, {"peek F.next", "create F.break", "close 3", "peek F",
                        "peek F.r.1", "create F.r.1", SLOT_TEXT_4, "identify 4",
                        "close 4", "delete F.break"});
  cases.push_back(alone);
  cases.push_back({"the last leave names the next waiter before F goes",
                   "F.r.1",
                   2,
                   0,
                   {true, true, true},
                   {ABSENT, ABSENT, SHARED},
                   {},
                   {3, 6},
                   {0, 0, 0},
                   {"probe F.r.1", "create F.break", "close 3", "delete F.r.1",
                    "peek F.r.1", "peek F.r.2", "peek F", "probe F.next",
                    "probe F.q.1", "create F.next", "write 6 1", "identify 6",
                    "close 6", "probe F.q.1", "delete F", "delete F.break"},
                   EXIT_DONE,
                   "Unlocked.\n",
                   true,
                   0,
                   false,
                   {NAMING_OF_1}});
  cases.back().probes = {true, false, true, true};
  return cases;
}

lock_request shared_request(const shared_case& c) {
  bool joins = c.name[1] == '\0';
  lock_request request = {c.name, joins, true, c.timeout,
                          c.runs_command ? COMMAND_LINE : nullptr};
  request.shared = c.holders;
  request.turns = c.turns;
  request.lease_seconds = c.lease;
  return request;
}

void run_case(const shared_case& c) {
  fake = fake_platform{c.probes, c.clocks, c.creations, c.deletions, {}};
  fake.looks = c.looks;
  fake.owned = c.owned;
  fake.steadies = c.steadies;
  fake.late_deletions = c.late;
  fake_command = fake_commands{{7}, {0}, c.ended};
  testing::internal::CaptureStdout();
  int status = run_shared_request(shared_request(c), PROGRAM);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(fake.log, c.calls);
  EXPECT_EQ(out, c.out);
  EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
              fake.creations.empty() && fake.deletions.empty() &&
              fake.looks.empty() && fake.owned.empty() &&
              fake.steadies.empty() && fake_command.ended.empty())
      << "results left unused in the script";
}

TEST(shared_hold, joins_and_leaves_in_order) {
  for (const shared_case& c : shared_cases()) {
    SCOPED_TRACE(c.title);
    run_case(c);
  }
}

TEST(shared_hold, a_reader_never_joins_ahead_of_a_waiter_seated_before_it) {
  for (const shared_case& c : turn_cases()) {
    SCOPED_TRACE(c.title);
    run_case(c);
  }
}

TEST(shared_hold, a_command_renews_both_files_and_leaves_only_its_own) {
  for (const shared_case& c : renewal_cases()) {
    SCOPED_TRACE(c.title);
    run_case(c);
  }
}

}  // namespace
