// Shared holds (-r) against the scripted platform: the order of a join's
// and a leave's calls under the guard, what each look decides by the
// texts it reads (a hold's NAME and its mark, a slot's text, anything
// else), the look again before the command, the command form's renewals
// under -s, the leave's bound on a guard in the way, and the turns' rule
// that a reader never joins ahead of a waiter seated before it.

#include "engine/shared_hold.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/command_form.h"
#include "engine/guard.h"
#include "engine/turns.h"
#include "expected_text.h"
#include "fake_file_ops.h"
#include "fake_process.h"
#include "gtest/gtest.h"
#include "platform/text_hash.h"

namespace {

// Goes to run_shared_request as well as to lock_text, so the text the run writes into a slot can
// be compared with the text the cases expect.
const char* const PROGRAM = "/opt/lks";

// A writable array, because COMMAND_LINE holds char* entries and a string literal does not convert
// to that. The list ends in nullptr, as an argv does.
char COMMAND_NAME[] = "job";
char* COMMAND_LINE[] = {COMMAND_NAME, nullptr};

// The mark that the fake draws, every hold's and every holder's; another
// hold's.
std::string digits_of(const char* pair) {
  std::string digits;
  for (int i = 0; i < 16; ++i)
    digits += pair;
  return digits;
}
const std::string MARK = digits_of("a7");
const std::string OTHER_MARK = digits_of("b0");

std::string shared_text(const std::string& mark) {
  return std::string(SHARED_PREFIX) + mark + "\r\n";
}
std::string slot_text(const std::string& hold, const std::string& holder) {
  return std::string(SLOT_PREFIX) + hold + "\r\n" + SLOT_HOLDER_HEAD + holder +
         "\r\n";
}
// The text of the shared lock that lks wrote before holds had marks.
const std::string UNMARKED_SHARED =
    "lks shared lock: held while its holders' files NAME.r.N are there.  Do "
    "not remove.\r\n";

// A file at inode with text, as a read that follows no link finds it; the
// script keeps the text for as long as the run reads it.
scripted_look file_with(uint64_t inode, const std::string& text) {
  static std::deque<std::string> texts;
  texts.push_back(text);
  return scripted_look(
      identity_of(inode, 100, static_cast<int64_t>(text.size()),
                  text_hash(TEXT_HASH_START, text.data(), text.size())),
      texts.back().c_str());
}

const scripted_look ABSENT = PROBE_ABSENT;
const scripted_look UNKNOWN = PROBE_UNKNOWN;
const scripted_look NAME_OURS = file_with(9, shared_text(MARK));
const scripted_look NAME_NEWER = file_with(10, shared_text(OTHER_MARK));
const scripted_look PLAIN = file_with(9, lock_text(PROGRAM));
const scripted_look SLOT_OURS = file_with(11, slot_text(MARK, MARK));
const scripted_look SLOT_OTHER_HOLD =
    file_with(12, slot_text(OTHER_MARK, OTHER_MARK));
const scripted_look SLOT_OTHERS = file_with(13, slot_text(MARK, OTHER_MARK));
const scripted_look USER_DATA = file_with(14, "precious user data\n");
// A slot whose text was not written (EIO, a full disk), as its handle reads
// it back.
const scripted_look SLOT_UNWRITTEN = file_with(11, "");
// An empty file at a slot's name: a joiner's before its write, or what a
// run killed between a create and its write or its deletion left.
const scripted_look SLOT_EMPTY = file_with(15, "");

// A step of a run: the call the fake logs and, where it takes one, the
// result the script gives it.
struct step {
  std::string call;
  enum { NOTHING, LOOK, NUMBER, ANSWER, CUT_SHORT } kind = NOTHING;
  scripted_look look = PROBE_ABSENT;
  int64_t number = 0;
};
step S(const std::string& call) {
  return {call};
}
step L(const std::string& call, const scripted_look& look) {
  return {call, step::LOOK, look};
}
step N(const std::string& call, int64_t number) {
  return {call, step::NUMBER, PROBE_ABSENT, number};
}
step P(const std::string& call, probe_answer answer) {
  return {call, step::ANSWER, PROBE_ABSENT, answer};
}
// A write that failed or was cut short (every other write is whole).
step W(const std::string& call) {
  return {call, step::CUT_SHORT};
}
using steps = std::vector<step>;

steps operator+(steps a, const steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The guard's own calls, as engine/guard takes it, finds it in the way,
// and gives it up.
const std::string GUARD_TEXT = std::string(GUARD_PREFIX) + MARK + "\r\n";
const scripted_look GUARD_FILE = file_with(70, GUARD_TEXT);
steps guard_taken(int handle) {
  std::string h = std::to_string(handle);
  return {N("create F.break", handle), S("write " + h + " " + GUARD_TEXT),
          L("identify " + h, GUARD_FILE), S("close " + h)};
}
steps guard_busy(uint64_t at) {
  return {N("create F.break", -1), L("read F.break", file_with(71, GUARD_TEXT)),
          N("steady", static_cast<int64_t>(at))};
}
const scripted_look OTHERS_GUARD =
    file_with(72, std::string(GUARD_PREFIX) + OTHER_MARK + "\r\n");
const steps GUARD_DROPPED = {L("peek F.break", GUARD_FILE),
                             N("delete F.break", 0)};

// A slot made without a lease: its text, its identity read, closed.
steps slot_made(int slot, int handle, const scripted_look& identity) {
  std::string h = std::to_string(handle);
  return {N("create F.r." + std::to_string(slot), handle),
          S("write " + h + " " + slot_text(MARK, MARK)),
          L("identify " + h, identity), S("close " + h)};
}
// F made by a fresh join, its handle closed (no lease).
steps name_made(int handle) {
  std::string h = std::to_string(handle);
  return {N("create F", handle), S("write " + h + " " + shared_text(MARK)),
          S("close " + h)};
}

struct shared_case {
  const char* title;
  const char* name;  // F to join, F.r.K to leave
  int32_t holders;
  int32_t timeout;
  steps run;
  int status;
  std::string out;
  std::string err = "";
  int32_t lease = 0;
  bool runs_command = false;
  bool late = false;  // the directory shows deletions late (a share)
  bool turns = false;
  bool signal_holds = false;  // the fake logs the holds of the ending signals
  bool lost_race = false;     // a failed create found a file there
};

// On a share, a join into a hold that it did not make: its slot made, the
// guard gone, four polls, the ending signals held.
steps joined_late() {
  return steps{L("read F", NAME_OURS), S("hold signals")} + guard_taken(3) +
         steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
         slot_made(1, 4, SLOT_OURS) +
         steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
               L("peek F.break", GUARD_FILE), S("late F")} +
         GUARD_DROPPED +
         steps{S("wake -1 500"), S("wake -1 500"), S("wake -1 500"),
               S("wake -1 500")};
}

// A mount gone a moment: the guard in the way of that join's fresh look,
// and the look at the slot being given up cannot tell whose it is.  With
// the hold's mark in it, a slot forgotten there would be counted by every
// leave, and F would stay with no one in.  The join's pause follows.
steps gave_up_in_doubt() {
  return steps{N("clock", 100)} + joined_late() +
         steps{S("hold signals"), S("hold signals")} + guard_busy(0) +
         steps{L("look F.r.1", UNKNOWN), S("let signals through"),
               N("clock", 100), S("wake -1 500")};
}

std::vector<shared_case> join_cases() {
  std::vector<shared_case> cases;
  cases.push_back(
      {"a fresh join: the guard, a second look, F made with a new hold's "
       "mark, every slot looked at, slot 1 with the hold's mark, a last "
       "look at F, the guard gone last",
       "F", 2, 0,
       steps{L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT)} + name_made(4) +
           steps{L("read F.r.1", ABSENT)} + slot_made(1, 5, SLOT_OURS) +
           steps{L("read F.r.2", ABSENT), L("read F", NAME_OURS),
                 L("look F.r.1", SLOT_OURS), L("peek F.break", GUARD_FILE)} +
           GUARD_DROPPED,
       EXIT_DONE, "Locked F.r.1.\n"});
  cases.push_back(
      {"a join of a shared F takes the lowest free slot with F's mark and "
       "leaves F and the slots after it alone",
       "F", 3, 0,
       steps{L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", SLOT_OTHERS),
                 L("read F.r.2", ABSENT)} +
           slot_made(2, 4, SLOT_OURS) +
           steps{L("read F", NAME_OURS), L("look F.r.2", SLOT_OURS),
                 L("peek F.break", GUARD_FILE), S("late F")} +
           GUARD_DROPPED,
       EXIT_DONE, "Locked F.r.2.\n"});
  for (const scripted_look& held :
       {PLAIN, file_with(9, UNMARKED_SHARED),
        file_with(9,
                  shared_text(MARK).substr(0, SHARED_TEXT_LENGTH - 2) + "\n"),
        file_with(9, shared_text("A7" + MARK.substr(2))),
        scripted_look(PROBE_PRESENT),
        scripted_look(NAME_OURS.identity, ENTRY_LINK), UNKNOWN})
    cases.push_back(
        {"F held by anything but a hold's text, read whole through a "
         "regular file (a plain lock, an older lks's unmarked text, a bare "
         "line feed, a mark that is no mark, a text not read, a link, no "
         "answer): no guard, and -n gives up",
         "F",
         2,
         -1,
         {N("clock", 100), L("read F", held), N("clock", 100)},
         EXIT_TIMED_OUT,
         "",
         held.answer == PROBE_UNKNOWN ? "lks: cannot tell whether F exists\n"
                                      : ""});
  cases.push_back({"the guard in the way: the join waits for the next look",
                   "F", 2, -1,
                   steps{N("clock", 100), L("read F", NAME_OURS)} +
                       guard_busy(0) + steps{N("clock", 100)},
                   EXIT_TIMED_OUT, ""});
  // A client may answer "no such file" from its cache (SMB for 5 s, NFS
  // with lookupcache=all): only the exclusive create tells.
  for (const scripted_look& there : {NAME_OURS, PLAIN})
    cases.push_back(
        {"F absent by two looks but there by the create: no slot is looked "
         "at, cleared or taken, and the join waits",
         "F", 2, -1,
         steps{N("clock", 100), L("read F", ABSENT)} + guard_taken(3) +
             steps{L("read F", ABSENT), N("create F", -1), L("read F", there)} +
             GUARD_DROPPED + steps{N("clock", 100)},
         EXIT_TIMED_OUT, ""});
  cases.push_back(
      {"every slot taken: the room is full, the guard goes", "F", 2, -1,
       steps{N("clock", 100), L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", SLOT_OTHERS),
                 L("read F.r.2", SLOT_OTHERS)} +
           GUARD_DROPPED + steps{N("clock", 100)},
       EXIT_TIMED_OUT, ""});
  cases.push_back(
      {"a fresh join clears, once F is made, only the slots of other holds: "
       "a user's file, a link, another lock and a text that cannot be read "
       "at a slot's name stay",
       "F", 6, 0,
       steps{L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT)} + name_made(4) +
           steps{L("read F.r.1", SLOT_OTHER_HOLD), L("read F", NAME_OURS),
                 N("delete F.r.1", 0)} +
           slot_made(1, 5, SLOT_OURS) +
           steps{L("read F.r.2", USER_DATA),
                 L("read F.r.3",
                   scripted_look(SLOT_OTHER_HOLD.identity, ENTRY_LINK)),
                 L("read F.r.4", PLAIN),
                 L("read F.r.5", scripted_look(PROBE_PRESENT)),
                 L("read F.r.6", SLOT_OTHER_HOLD), L("read F", NAME_OURS),
                 N("delete F.r.6", 0), L("read F", NAME_OURS),
                 L("look F.r.1", SLOT_OURS), L("peek F.break", GUARD_FILE)} +
           GUARD_DROPPED,
       EXIT_DONE, "Locked F.r.1.\n"});
  // Stopped past the lease and the guard's bound after making F, a fresh
  // join may resume to find F broken and a newer hold in, whose slot reads
  // as another hold's to it.
  cases.push_back(
      {"a fresh join whose F is a newer hold's by the look after a slot of "
       "another hold clears nothing: the newer hold's slot stays, its own "
       "slot goes, and the join waits",
       "F", 2, -1,
       steps{N("clock", 100), L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT)} + name_made(4) +
           steps{L("read F.r.1", SLOT_OTHER_HOLD), L("read F", NAME_NEWER),
                 L("read F.r.2", ABSENT)} +
           slot_made(2, 5, SLOT_OURS) +
           steps{L("read F", NAME_NEWER), L("look F.r.2", SLOT_OURS),
                 N("delete F.r.2", 0), L("read F.r.1", SLOT_OTHER_HOLD),
                 L("read F.r.2", ABSENT), S("late F"),
                 L("read F", NAME_NEWER)} +
           GUARD_DROPPED + steps{N("clock", 100)},
       EXIT_TIMED_OUT, ""});
  // A last look that cannot tell drops the slot; the F that the join made
  // would stay with no holder, so it goes as at a leave.
  cases.push_back(
      {"a fresh join whose last look at F cannot tell drops its slot and "
       "deletes the F it made where no holder is left",
       "F", 1, -1,
       steps{N("clock", 100), L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT)} + name_made(4) +
           steps{L("read F.r.1", ABSENT)} + slot_made(1, 5, SLOT_OURS) +
           steps{L("read F", UNKNOWN), L("look F.r.1", SLOT_OURS),
                 N("delete F.r.1", 0), L("read F.r.1", ABSENT), S("late F"),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED + steps{N("clock", 100)},
       EXIT_TIMED_OUT, ""});
  // Its guard judged left over and gone while it was stopped, a fresh
  // join that gives up leaves the F it made to no one: it decides it again
  // under a guard of its own, here at the run's end.
  cases.push_back(
      {"a fresh join whose guard is gone by its last look drops its slot, "
       "keeps F, and deletes it under a new guard where no holder is left",
       "F", 1, -1,
       steps{N("clock", 100), L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT)} + name_made(4) +
           steps{L("read F.r.1", ABSENT)} + slot_made(1, 5, SLOT_OURS) +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", ABSENT), L("look F.r.1", SLOT_OURS),
                 N("delete F.r.1", 0), L("read F.r.1", ABSENT), S("late F"),
                 L("read F", NAME_OURS), L("peek F.break", ABSENT),
                 L("peek F.break", ABSENT), N("clock", 100), N("steady", 0)} +
           guard_taken(6) +
           steps{L("read F.r.1", ABSENT), S("late F"), L("read F", NAME_OURS),
                 L("peek F.break", GUARD_FILE), N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_TIMED_OUT, ""});
  cases.push_back(
      {"a fresh join that finds no slot free deletes the F it made, and only "
       "while it is still its own",
       "F", 2, -1,
       steps{N("clock", 100), L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT)} + name_made(4) +
           steps{L("read F.r.1", USER_DATA), L("read F.r.2", PLAIN),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED + steps{N("clock", 100)},
       EXIT_TIMED_OUT, ""});
  // A slot without its text would be counted by no leave and cleared by
  // no join: it stays only where its own run deletes it at once.
  steps unwritten = guard_taken(3) +
                    steps{L("read F", NAME_OURS),
                          L("read F.r.1", ABSENT),
                          N("create F.r.1", 4),
                          S("write 4 " + slot_text(MARK, MARK)),
                          L("identify 4", SLOT_UNWRITTEN),
                          S("close 4"),
                          N("delete F.r.1", 0)} +
                    GUARD_DROPPED;
  cases.push_back(
      {"a slot whose text could not be written whole goes at once, and the "
       "join, a failed step, is made again at once",
       "F", 2, 0,
       steps{L("read F", NAME_OURS)} + unwritten +
           steps{L("read F", NAME_OURS)} + guard_taken(5) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 6, SLOT_OURS) +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", GUARD_FILE), S("late F")} +
           GUARD_DROPPED,
       EXIT_DONE, "Locked F.r.1.\n"});
  // A hold's F without its whole text reads as a plain lock that no holder
  // releases: only its own run, which made it a moment ago, deletes it.
  steps name_unwritten =
      guard_taken(3) +
      steps{L("read F", ABSENT), N("create F", 4),
            W("write 4 " + shared_text(MARK)), S("close 4"), N("delete F", 0)} +
      GUARD_DROPPED;
  cases.push_back(
      {"an F whose text could not be written whole goes at once, before any "
       "slot is looked at; not written twice in a row, it is said, and -n "
       "gives up",
       "F", 2, -1,
       steps{N("clock", 100), L("read F", ABSENT)} + name_unwritten +
           steps{L("read F", ABSENT)} + name_unwritten + steps{N("clock", 100)},
       EXIT_TIMED_OUT, "", "lks: cannot write F\n"});
  // Where F could not be deleted either, it stays in the way of the next
  // try, which waits rather than fails: both are said at once.
  cases.push_back(
      {"an F not written and not deleted: both said at once, and the join "
       "waits for the F left",
       "F", 2, -1,
       steps{N("clock", 100), L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT), N("create F", 4),
                 W("write 4 " + shared_text(MARK)), S("close 4"),
                 N("delete F", -1)} +
           GUARD_DROPPED +
           steps{L("read F", file_with(9, "")), N("clock", 100)},
       EXIT_TIMED_OUT, "", "lks: cannot write F\nlks: cannot delete F\n"});
  cases.push_back(
      {"a slot not written twice in a row is said, and -n gives up", "F", 2, -1,
       steps{N("clock", 100), L("read F", NAME_OURS)} + unwritten +
           steps{L("read F", NAME_OURS)} + unwritten + steps{N("clock", 100)},
       EXIT_TIMED_OUT, "", "lks: cannot write F.r.1\n"});
  // Held up past the guard's stale bound, a joiner may find on resuming
  // that its hold is over and F another's.
  cases.push_back(
      {"F no longer its hold's after the slot was made: the slot goes while "
       "it is its own, the guard goes, and the join waits",
       "F", 2, -1,
       steps{N("clock", 100), L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, SLOT_OURS) +
           steps{L("read F", NAME_NEWER), L("look F.r.1", SLOT_OURS),
                 N("delete F.r.1", 0), L("read F.r.1", ABSENT), S("late F"),
                 L("read F.r.2", ABSENT), L("read F", NAME_NEWER)} +
           GUARD_DROPPED + steps{N("clock", 100)},
       EXIT_TIMED_OUT, ""});
  cases.push_back(
      {"a slot gone by the look after its write (an empty slot judged left "
       "over while its joiner was stopped): the join waits",
       "F", 2, -1,
       steps{N("clock", 100), L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, SLOT_OURS) +
           steps{L("read F", NAME_OURS), L("look F.r.1", ABSENT),
                 L("look F.r.1", ABSENT), L("read F.r.1", ABSENT), S("late F"),
                 L("read F.r.2", ABSENT), L("read F", NAME_OURS),
                 L("peek F.break", GUARD_FILE), N("delete F", 0)} +
           GUARD_DROPPED + steps{N("clock", 100)},
       EXIT_TIMED_OUT, ""});
  // A slot is empty only between its joiner's create and write, or a
  // leave's confirming create and deletion, under the guard: one
  // unchanged past the guard's bound was left by a run killed there, and
  // under -r 1 would keep every join out for ever.
  cases.push_back(
      {"an empty slot goes only once it has stood unchanged for the guard's "
       "bound and a second look shows it so; the join then takes it",
       "F", 1, 0,
       steps{L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", SLOT_EMPTY),
                 N("steady", 0)} +
           GUARD_DROPPED +
           steps{N("clock", 100), S("pause 500"), L("read F", NAME_OURS)} +
           guard_taken(4) +
           steps{L("read F", NAME_OURS), L("read F.r.1", SLOT_EMPTY),
                 N("steady", 9999)} +
           GUARD_DROPPED +
           steps{N("clock", 100), S("pause 500"), L("read F", NAME_OURS)} +
           guard_taken(5) +
           steps{L("read F", NAME_OURS), L("read F.r.1", SLOT_EMPTY),
                 N("steady", 10000), L("read F.r.1", SLOT_EMPTY),
                 L("peek F.break", GUARD_FILE), N("delete F.r.1", 0)} +
           slot_made(1, 6, SLOT_OURS) +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", GUARD_FILE), S("late F")} +
           GUARD_DROPPED,
       EXIT_DONE, "Locked F.r.1.\n"});
  cases.push_back(
      {"an empty slot that changed meanwhile counts again from there", "F", 1,
       5,
       steps{N("clock", 100), L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", SLOT_EMPTY),
                 N("steady", 0)} +
           GUARD_DROPPED +
           steps{N("clock", 100), S("pause 500"), L("read F", NAME_OURS)} +
           guard_taken(4) +
           steps{L("read F", NAME_OURS), L("read F.r.1", file_with(16, "")),
                 N("steady", 15000)} +
           GUARD_DROPPED +
           steps{N("clock", 100), S("pause 500"), L("read F", NAME_OURS)} +
           guard_taken(5) +
           steps{L("read F", NAME_OURS), L("read F.r.1", SLOT_EMPTY),
                 N("steady", 20000)} +
           GUARD_DROPPED + steps{N("clock", 106)},
       EXIT_TIMED_OUT, ""});
  // Stopped past the guard's bound between its guard's create and its
  // write, a joiner resumes with its empty guard judged left over and
  // another run's in its place: a fresh join there may yet delete the F
  // it made, under this joiner.
  cases.push_back(
      {"a join whose guard is another's by the look after its slot: the slot "
       "goes while it is its own, the other's guard stays, and the join "
       "waits",
       "F", 2, -1,
       steps{N("clock", 100), L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, SLOT_OURS) +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", OTHERS_GUARD), L("look F.r.1", SLOT_OURS),
                 N("delete F.r.1", 0), L("read F.r.1", ABSENT), S("late F"),
                 L("read F.r.2", ABSENT), L("read F", NAME_OURS),
                 L("peek F.break", OTHERS_GUARD),
                 L("peek F.break", OTHERS_GUARD), N("clock", 100),
                 N("steady", 0)} +
           guard_taken(6) +
           steps{L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_TIMED_OUT, ""});
  // Its write lost (EIO, a mount gone a moment), the slot reads empty:
  // under the guard no other run makes one there, and left, it would be
  // nobody's file at a slot's name.
  cases.push_back(
      {"a slot that reads empty when the join gives it up goes as its own", "F",
       2, -1,
       steps{N("clock", 100), L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, SLOT_OURS) +
           steps{L("read F", NAME_NEWER), L("look F.r.1", SLOT_EMPTY),
                 L("read F.r.1", SLOT_EMPTY), N("delete F.r.1", 0),
                 L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", NAME_NEWER)} +
           GUARD_DROPPED + steps{N("clock", 100)},
       EXIT_TIMED_OUT, ""});
  cases.push_back(
      {"and a slot that another took over meanwhile stays", "F", 2, -1,
       steps{N("clock", 100), L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, SLOT_OURS) +
           steps{L("read F", ABSENT), L("look F.r.1", SLOT_OTHERS),
                 L("read F.r.1", SLOT_OTHERS), L("read F.r.1", SLOT_OTHERS)} +
           GUARD_DROPPED + steps{N("clock", 100)},
       EXIT_TIMED_OUT, ""});
  // On a share a client may show an F that another client deleted a
  // moment ago, text and all, while a writer's lock already stands in its
  // place: a join into a hold that it did not make counts as in only once
  // the client's cache has had its time, by a fresh look.
  const steps JOINED_LATE = joined_late();
  // The fresh look, under the guard again, the signals held across it.
  const steps SETTLING =
      steps{S("hold signals"), S("hold signals")} + guard_taken(5);
  cases.push_back(
      {"on a share, a join into a hold that it did not make waits four polls, "
       "the ending signals held and the guard gone, and is in once F still "
       "reads as its hold's and the slot is still its own",
       "F", 2, 0,
       JOINED_LATE + SETTLING +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", GUARD_FILE)} +
           GUARD_DROPPED + steps{S("let signals through")},
       EXIT_DONE, "Locked F.r.1.\n", "", 0, false, true, false, true});
  for (const scripted_look& gone : {PLAIN, ABSENT, NAME_NEWER, UNKNOWN})
    cases.push_back(
        {"on a share, an F that is gone by the fresh look (a writer's lock in "
         "its place, no file, a newer hold, no answer): the slot goes while "
         "it is its own, nothing is locked, and -n gives up",
         "F", 2, -1,
         steps{N("clock", 100)} + JOINED_LATE + SETTLING +
             steps{L("read F", gone), L("look F.r.1", SLOT_OURS),
                   N("delete F.r.1", 0)} +
             GUARD_DROPPED + steps{S("let signals through"), N("clock", 100)},
         EXIT_TIMED_OUT, "", "", 0, false, true, false, true});
  cases.push_back(
      {"on a share, a slot that another took over meanwhile: no join, and "
       "the slot stays",
       "F", 2, -1,
       steps{N("clock", 100)} + JOINED_LATE + SETTLING +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OTHERS),
                 L("look F.r.1", SLOT_OTHERS), L("read F.r.1", SLOT_OTHERS)} +
           GUARD_DROPPED + steps{S("let signals through"), N("clock", 100)},
       EXIT_TIMED_OUT, "", "", 0, false, true, false, true});
  cases.push_back(
      {"on a share, the guard in the way of the fresh look: the slot goes, "
       "and the join waits",
       "F", 2, -1,
       steps{N("clock", 100)} + JOINED_LATE +
           steps{S("hold signals"), S("hold signals")} + guard_busy(0) +
           steps{L("look F.r.1", SLOT_OURS), N("delete F.r.1", 0),
                 S("let signals through"), N("clock", 100)},
       EXIT_TIMED_OUT, "", "", 0, false, true, false, true});
  const steps GAVE_UP_IN_DOUBT =
      gave_up_in_doubt() + steps{L("read F", NAME_OURS), S("hold signals")} +
      guard_taken(6);
  cases.push_back(
      {"on a share, a slot given up while its look cannot tell is the run's "
       "still: the next join deletes it, under the guard, once a look tells "
       "it is its own, and F with it where no holder is left",
       "F", 2, 5,
       GAVE_UP_IN_DOUBT +
           steps{L("look F.r.1", SLOT_OURS), N("delete F.r.1", 0),
                 L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", 7),
                 S("close 7"), N("delete F.r.1", 0), L("read F.r.2", ABSENT),
                 N("create F.r.2", 8), S("close 8"), N("delete F.r.2", 0),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0), L("read F", PLAIN)} +
           GUARD_DROPPED + steps{S("let signals through"), N("clock", 106)},
       EXIT_TIMED_OUT, "", "", 0, false, true, false, true});
  const steps STILL_IN_DOUBT =
      GAVE_UP_IN_DOUBT + steps{L("look F.r.1", UNKNOWN)} + GUARD_DROPPED +
      steps{S("let signals through"), N("clock", 106), S("hold signals"),
            N("steady", 1000), S("hold signals")} +
      guard_taken(9) + steps{L("look F.r.1", UNKNOWN)} + GUARD_DROPPED;
  cases.push_back(
      {"a stray slot that its look still cannot tell: no other slot is made, "
       "and at the end the run tries again, and forgets it once it is gone",
       "F", 2, 5,
       STILL_IN_DOUBT +
           steps{N("steady", 1500), S("wake -1 500"), S("hold signals")} +
           guard_taken(10) + steps{L("look F.r.1", ABSENT)} + GUARD_DROPPED +
           steps{S("let signals through")},
       EXIT_TIMED_OUT, "", "", 0, false, true, false, true});
  cases.push_back(
      {"and where no look tells for 30 s, it says what it leaves", "F", 2, 5,
       STILL_IN_DOUBT + steps{N("steady", 31000), S("let signals through")},
       EXIT_TIMED_OUT, "",
       "lks: cannot tell whether F.r.1 is still this run's slot: it is left\n",
       0, false, true, false, true});
  cases.push_back(
      {"on a share, a join that made F itself is in at once", "F", 2, 0,
       steps{L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT)} + name_made(4) +
           steps{L("read F.r.1", ABSENT)} + slot_made(1, 5, SLOT_OURS) +
           steps{L("read F.r.2", ABSENT), L("read F", NAME_OURS),
                 L("look F.r.1", SLOT_OURS), L("peek F.break", GUARD_FILE)} +
           GUARD_DROPPED,
       EXIT_DONE, "Locked F.r.1.\n", "", 0, false, true});
  return cases;
}

// Leaves of F.r.1 among two slots, by unlock: the slot read, deleted, the
// others counted.
steps leave_head(const scripted_look& own) {
  return steps{P("probe F.r.1", PROBE_PRESENT)} + guard_taken(3) +
         steps{L("read F.r.1", own), N("delete F.r.1", 0)};
}

std::vector<shared_case> leave_cases() {
  std::vector<shared_case> cases;
  cases.push_back({"a leave that is not the last: the slot goes, F stays",
                   "F.r.1", 2, 0,
                   leave_head(SLOT_OURS) +
                       steps{L("read F.r.1", ABSENT), S("late F"),
                             L("read F.r.2", SLOT_OTHERS)} +
                       GUARD_DROPPED + steps{S("late F")},
                   EXIT_DONE, "Unlocked.\n"});
  cases.push_back({"the last leave deletes F once it reads as its hold's text",
                   "F.r.1", 2, 0,
                   leave_head(SLOT_OURS) +
                       steps{L("read F.r.1", ABSENT), S("late F"),
                             L("read F.r.2", ABSENT), L("read F", NAME_OURS),
                             L("peek F.break", GUARD_FILE), N("delete F", 0)} +
                       GUARD_DROPPED,
                   EXIT_DONE, "Unlocked.\n"});
  cases.push_back(
      {"the slots of other holds, a user's file and a link count as no "
       "holder of this hold",
       "F.r.1", 4, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"),
                 L("read F.r.2", SLOT_OTHER_HOLD), L("read F.r.3", USER_DATA),
                 L("read F.r.4", scripted_look(SLOT_OURS.identity, ENTRY_LINK)),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n"});
  for (const scripted_look& kept :
       {NAME_NEWER, PLAIN, scripted_look(PROBE_PRESENT)})
    cases.push_back(
        {"the last leave keeps an F of a newer hold, of another text, or one "
         "whose text could not be read",
         "F.r.1", 2, 0,
         leave_head(SLOT_OURS) +
             steps{L("read F.r.1", ABSENT), S("late F"),
                   L("read F.r.2", ABSENT), L("read F", kept)} +
             GUARD_DROPPED,
         EXIT_DONE, "Unlocked.\n"});
  // Nobody else deletes an F kept so without -s: a look that cannot tell
  // is made again at once, as the guard's are, and where none tells the
  // leave says what it keeps, as a plain release says its lock in doubt.
  const std::string KEPT_IN_DOUBT =
      "Unlocked.\nNot unlocked: F may be another holder's lock now.\n";
  cases.push_back(
      {"the last leave whose look at F fails once looks again and deletes it",
       "F.r.1", 2, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", UNKNOWN), L("read F", NAME_OURS),
                 L("peek F.break", GUARD_FILE), N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n"});
  cases.push_back(
      {"the last leave whose three looks at F cannot tell keeps F and says so",
       "F.r.1", 2, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", UNKNOWN), L("read F", UNKNOWN),
                 L("read F", UNKNOWN)} +
           GUARD_DROPPED,
       EXIT_DONE, KEPT_IN_DOUBT});
  // Stopped past the guard's stale bound in its scan of the slots, the
  // last leave may resume after a joiner judged its guard left over and
  // took the slot that the scan had passed: that guard's name holds
  // another's guard, or none once the joiner is done.
  for (const scripted_look& taken_over : {ABSENT, OTHERS_GUARD})
    cases.push_back(
        {"a last leave whose guard is no longer its own before F goes keeps "
         "F, takes the guard again and looks again: the joiner's slot keeps "
         "F",
         "F.r.1", 2, 0,
         leave_head(SLOT_OURS) +
             steps{L("read F.r.1", ABSENT), S("late F"),
                   L("read F.r.2", ABSENT), L("read F", NAME_OURS),
                   L("peek F.break", taken_over), L("peek F.break", ABSENT),
                   N("steady", 0), N("clock", 100), S("wake -1 500")} +
             guard_taken(4) + steps{L("read F.r.1", SLOT_OTHERS)} +
             GUARD_DROPPED + steps{S("late F")},
         EXIT_DONE, "Unlocked.\n"});
  cases.push_back(
      {"a last leave whose guard was taken over looks again and, none left, "
       "deletes F under its new guard",
       "F.r.1", 2, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", NAME_OURS), L("peek F.break", ABSENT),
                 L("peek F.break", ABSENT), N("steady", 0), N("clock", 100),
                 S("wake -1 500")} +
           guard_taken(4) +
           steps{L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n"});
  cases.push_back(
      {"a slot left by an older hold goes, and the newer hold's F stays",
       "F.r.1", 2, 0,
       steps{P("probe F.r.1", PROBE_PRESENT)} + guard_taken(3) +
           steps{L("read F.r.1", SLOT_OTHER_HOLD), N("delete F.r.1", 0),
                 L("read F.r.1", ABSENT), S("late F"),
                 L("read F.r.2", SLOT_OURS), L("read F", NAME_OURS)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n"});
  cases.push_back(
      {"a slot that cannot be told by three looks keeps F, said", "F.r.1", 2, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", UNKNOWN),
                 L("read F.r.2", UNKNOWN), L("read F.r.2", UNKNOWN)} +
           GUARD_DROPPED,
       EXIT_DONE, KEPT_IN_DOUBT});
  for (const scripted_look& other : {PLAIN, USER_DATA})
    cases.push_back(
        {"a file at the slot's name that holds no slot's text is never "
         "deleted: the unlock says so once and waits, and -n gives up",
         "F.r.1", 2, -1,
         steps{N("clock", 100), P("probe F.r.1", PROBE_PRESENT)} +
             guard_taken(3) + steps{L("read F.r.1", other)} + GUARD_DROPPED +
             steps{N("clock", 100)},
         EXIT_TIMED_OUT, "",
         "lks: F.r.1 does not hold a shared slot's text: it is left\n"});
  // What a leave killed right after its confirming create leaves: an
  // empty file, which no later unlock would take if it waited for a slot's
  // text, nor any join under -r 1.
  // The judge's guard is looked at right before the unlink: one taken
  // over meanwhile (the judge stopped past the guard's bound) may have let
  // a joiner make its slot there, and nothing is deleted.
  cases.push_back(
      {"unlock of an empty slot deletes nothing where its guard was taken "
       "over before the deletion",
       "F.r.1", 1, 5,
       steps{N("clock", 100), P("probe F.r.1", PROBE_PRESENT)} +
           guard_taken(3) + steps{L("read F.r.1", SLOT_EMPTY), N("steady", 0)} +
           GUARD_DROPPED +
           steps{N("clock", 100), S("pause 500"),
                 P("probe F.r.1", PROBE_PRESENT)} +
           guard_taken(4) +
           steps{L("read F.r.1", SLOT_EMPTY), N("steady", 10000),
                 L("read F.r.1", SLOT_EMPTY), L("peek F.break", OTHERS_GUARD),
                 L("peek F.break", OTHERS_GUARD), N("clock", 106)},
       EXIT_TIMED_OUT, ""});
  cases.push_back(
      {"unlock of an empty slot deletes it once it has stood unchanged for "
       "the guard's bound, and the hold that F holds then is left as any",
       "F.r.1", 1, 0,
       steps{P("probe F.r.1", PROBE_PRESENT)} + guard_taken(3) +
           steps{L("read F.r.1", SLOT_EMPTY), N("steady", 0)} + GUARD_DROPPED +
           steps{N("clock", 100), S("pause 500"),
                 P("probe F.r.1", PROBE_PRESENT)} +
           guard_taken(4) +
           steps{L("read F.r.1", SLOT_EMPTY), N("steady", 10000),
                 L("read F.r.1", SLOT_EMPTY), L("peek F.break", GUARD_FILE),
                 N("delete F.r.1", 0), L("read F", NAME_OURS),
                 L("read F.r.1", ABSENT), S("late F"), L("read F", NAME_OURS),
                 L("peek F.break", GUARD_FILE), N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n"});
  cases.push_back(
      {"a leave waits for its slot",
       "F.r.2",
       2,
       -1,
       {N("clock", 100), P("probe F.r.2", PROBE_ABSENT), N("clock", 100)},
       EXIT_TIMED_OUT,
       ""});
  cases.push_back({"a leave waits for the guard", "F.r.1", 2, -1,
                   steps{N("clock", 100), P("probe F.r.1", PROBE_PRESENT)} +
                       guard_busy(0) + steps{N("steady", 0), N("clock", 100)},
                   EXIT_TIMED_OUT, ""});
  // On a share a slot that another client deleted a moment ago may still
  // show: the leave that kept F looks once more, after the client's cache
  // has had its time.
  cases.push_back(
      {"on a share, a leave that kept F for another's slot looks again after "
       "four polls, and F goes where none is left",
       "F.r.1", 2, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", 5),
                 S("close 5"), N("delete F.r.1", 0),
                 L("read F.r.2", SLOT_OTHERS)} +
           GUARD_DROPPED +
           steps{S("late F"), S("wake -1 500"), S("wake -1 500"),
                 S("wake -1 500"), S("wake -1 500")} +
           guard_taken(4) +
           steps{L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", 6),
                 S("close 6"), N("delete F.r.1", 0), L("read F.r.2", ABSENT),
                 N("create F.r.2", 7), S("close 7"), N("delete F.r.2", 0),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n", "", 0, false, true});
  // A client may answer "no such file" from its cache (SMB for 5 s by
  // default, NFS with lookupcache=all): on a share the last leave asks the
  // server by an exclusive create before it counts a slot gone.
  cases.push_back(
      {"on a share, a slot that a look shows absent but whose create is "
       "refused keeps F",
       "F.r.1", 2, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", 5),
                 S("close 5"), N("delete F.r.1", 0), L("read F.r.2", ABSENT),
                 N("create F.r.2", -1)} +
           GUARD_DROPPED +
           steps{S("late F"), S("wake -1 500"), S("wake -1 500"),
                 S("wake -1 500"), S("wake -1 500")} +
           guard_taken(6) +
           steps{L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", 7),
                 S("close 7"), N("delete F.r.1", 0), L("read F.r.2", ABSENT),
                 N("create F.r.2", -1)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n", "", 0, false, true, false, false, true});
  // Refused for no file there (EIO, ENOSPC, EACCES), the create cannot
  // tell: F is kept, and said, since nobody else would delete it.
  cases.push_back(
      {"on a share, a slot whose confirming create fails for another reason "
       "keeps F and says so",
       "F.r.1", 2, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", -1),
                 N("create F.r.1", -1), N("create F.r.1", -1)} +
           GUARD_DROPPED,
       EXIT_DONE, KEPT_IN_DOUBT, "", 0, false, true});
  cases.push_back(
      {"on a share, a confirming create that fails once is made again, and F "
       "goes where none is left",
       "F.r.1", 1, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", -1),
                 N("create F.r.1", 5), S("close 5"), N("delete F.r.1", 0),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n", "", 0, false, true});
  return cases;
}

// The command form.  Under -s the holder keeps its slot open, and F too
// where it made F; each renewal moves both.  Before the command it looks
// again at its slot and at F.
std::vector<shared_case> command_cases() {
  const scripted_look OWN = SLOT_OURS;
  std::vector<shared_case> cases;
  cases.push_back(
      {"a fresh hold keeps F's handle from its creation, looks again at its "
       "slot and F, renews both, and the last leave deletes both",
       "F", 2, 0,
       steps{L("read F", ABSENT)} + guard_taken(3) +
           steps{L("read F", ABSENT), N("create F", 4),
                 S("write 4 " + shared_text(MARK)), L("read F.r.1", ABSENT),
                 N("create F.r.1", 5), S("write 5 " + slot_text(MARK, MARK)),
                 L("identify 5", OWN), L("read F.r.2", ABSENT),
                 L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", GUARD_FILE)} +
           GUARD_DROPPED +
           steps{S("forget F"), L("look F.r.1", OWN), L("read F", NAME_OURS),
                 S("renew 5"), S("renew 4"), S("start job"),
                 N("ended 7 1000", 0), S("renew 5"), S("renew 4"),
                 N("ended 7 1000", 1), S("wait 7"), S("close 4")} +
           guard_taken(6) +
           steps{L("look F.r.1", OWN), S("close 5"), N("delete F.r.1", 0),
                 L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED,
       0, "Locked F.r.1.\n[command]\nUnlocked.\n", "", 8, true});
  // A reader held up between its "Locked" and its command (a pipe that
  // nobody reads) may find that a writer's lease broke F meanwhile.  Held
  // up at the look at F, it may find its slot taken by a new hold too: the
  // leave that follows goes under the guard, and the slot goes only while
  // its look there, right before the unlink, shows it its own.
  for (const scripted_look& slot_again : {OWN, SLOT_OTHERS})
    for (const scripted_look& slot_now : {OWN, SLOT_OTHERS}) {
      bool own = slot_now.identity.inode == OWN.identity.inode;
      bool still = slot_again.identity.inode == OWN.identity.inode;
      if (!own && !still)
        continue;
      cases.push_back(
          {"F another's text at the look before the command: the command is "
           "not run, the leave that follows deletes the slot while it is the "
           "run's own, and F, another's, stays",
           "F", 2, 0,
           steps{L("read F", NAME_OURS)} + guard_taken(3) +
               steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT),
                     N("create F.r.1", 4),
                     S("write 4 " + slot_text(MARK, MARK)),
                     L("identify 4", OWN), L("read F", NAME_OURS),
                     L("look F.r.1", SLOT_OURS), L("peek F.break", GUARD_FILE),
                     N("open for times F", 6), S("renew 6"), S("late F")} +
               GUARD_DROPPED + steps{S("forget F"), L("look F.r.1", slot_now)} +
               (own ? steps{L("read F", PLAIN)} : steps{}) +
               steps{S("close 6")} + guard_taken(5) +
               steps{L("look F.r.1", slot_again)} +
               (still ? steps{} : steps{L("read F.r.1", SLOT_OTHERS)}) +
               steps{S("close 4")} +
               (still ? steps{N("delete F.r.1", 0), L("read F.r.1", ABSENT),
                              S("late F"), L("read F.r.2", ABSENT),
                              L("read F", PLAIN)}
                      : steps{L("read F.r.1", SLOT_OTHERS)}) +
               GUARD_DROPPED + (still ? steps{} : steps{S("late F")}),
           EXIT_TIMED_OUT, "Locked F.r.1.\n",
           "lks: F.r.1 is no longer this run's lock: the command was not "
           "run\n",
           8, true});
    }
  // -r without -s: one look that cannot tell (EIO, ESTALE) proves no
  // break, and a run that does not run its command leaves no F behind
  // with no holder.
  for (bool slot_untold : {false, true})
    cases.push_back(
        {"a look before the command that cannot tell: the command is not "
         "run, that is said as it is, and the leave deletes the slot and "
         "the F of no holder",
         "F", 2, 0,
         steps{L("read F", NAME_OURS)} + guard_taken(3) +
             steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
             slot_made(1, 4, OWN) +
             steps{L("read F", NAME_OURS), L("look F.r.1", OWN),
                   L("peek F.break", GUARD_FILE), S("late F")} +
             GUARD_DROPPED +
             (slot_untold ? steps{L("look F.r.1", UNKNOWN)}
                          : steps{L("look F.r.1", OWN), L("read F", UNKNOWN)}) +
             guard_taken(5) +
             steps{L("look F.r.1", OWN), N("delete F.r.1", 0),
                   L("read F.r.1", ABSENT), S("late F"),
                   L("read F.r.2", ABSENT), L("read F", NAME_OURS),
                   L("peek F.break", GUARD_FILE), N("delete F", 0)} +
             GUARD_DROPPED,
         EXIT_TIMED_OUT, "Locked F.r.1.\n",
         "lks: cannot tell whether F.r.1 is still this run's lock: the "
         "command was not run\n",
         0, true});
  // A lease counts from the last renewal that it saw: a renewal before
  // each of the four polls left the last poll unrenewed, on top of the
  // command's first renewal interval.
  cases.push_back(
      {"under -s on a share, a join into a hold it did not make renews its "
       "slot and F after each poll of its wait, the last one too, before "
       "the fresh look",
       "F", 1, 0,
       steps{L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT),
                 N("create F.r.1", 4), S("write 4 " + slot_text(MARK, MARK)),
                 L("identify 4", OWN), L("read F", NAME_OURS),
                 L("look F.r.1", SLOT_OURS), L("peek F.break", GUARD_FILE),
                 N("open for times F", 6), S("renew 6"), S("late F")} +
           GUARD_DROPPED +
           steps{S("wake -1 500"), S("renew 4"), S("renew 6"), S("wake -1 500"),
                 S("renew 4"), S("renew 6"), S("wake -1 500"), S("renew 4"),
                 S("renew 6"), S("wake -1 500"), S("renew 4"), S("renew 6")} +
           guard_taken(5) +
           steps{L("read F", NAME_OURS), L("look F.r.1", OWN),
                 L("peek F.break", GUARD_FILE)} +
           GUARD_DROPPED +
           steps{S("forget F"), L("look F.r.1", OWN), L("read F", NAME_OURS),
                 S("renew 4"), S("renew 6"), S("start job"),
                 N("ended 7 1000", 1), S("wait 7"), S("close 6")} +
           guard_taken(7) +
           steps{L("look F.r.1", OWN), S("close 4"), N("delete F.r.1", 0),
                 L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", 8),
                 S("close 8"), N("delete F.r.1", 0), L("read F", NAME_OURS),
                 L("peek F.break", GUARD_FILE), N("delete F", 0)} +
           GUARD_DROPPED,
       0, "Locked F.r.1.\n[command]\nUnlocked.\n", "", 8, true, true});
  cases.push_back(
      {"a slot that is another holder's at the end is not deleted, and "
       "keeps F",
       "F", 2, 0,
       steps{L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, OWN) +
           steps{L("read F", NAME_OURS), L("look F.r.1", OWN),
                 L("peek F.break", GUARD_FILE), S("late F")} +
           GUARD_DROPPED +
           steps{L("look F.r.1", OWN), L("read F", NAME_OURS), S("start job"),
                 S("wait 7")} +
           guard_taken(5) +
           steps{L("look F.r.1", SLOT_OTHERS), L("read F.r.1", SLOT_OTHERS)} +
           GUARD_DROPPED + steps{S("late F")},
       0,
       "Locked F.r.1.\n[command]\nNot unlocked: F.r.1 is another holder's "
       "lock now.\n",
       "", 0, true});
  // A guard that stays in the way of the leave (a directory, or one that
  // is busy at every look) holds it no longer than its bound.
  cases.push_back(
      {"a leave that cannot get its guard within its bound says so once and "
       "ends with the command's status",
       "F", 2, 0,
       steps{L("read F", NAME_OURS)} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, OWN) +
           steps{L("read F", NAME_OURS), L("look F.r.1", OWN),
                 L("peek F.break", GUARD_FILE), S("late F")} +
           GUARD_DROPPED +
           steps{L("look F.r.1", OWN), L("read F", NAME_OURS), S("start job"),
                 S("wait 7")} +
           guard_busy(0) + steps{N("steady", 0), S("wake -1 500")} +
           guard_busy(5000) + steps{N("steady", 29999), S("wake -1 500")} +
           guard_busy(9000) + steps{N("steady", 30000)},
       0, "Locked F.r.1.\n[command]\n",
       "lks: F.break stays in the way of the leave: it waits up to 30 s for "
       "it to go\nlks: F.break stayed in the way of the leave for 30 s: F.r.1 "
       "and F are left\n",
       0, true});
  // A SIGTERM while the leave waits for a busy guard waits in turn: the
  // signals are held from the leave's first guard until it is done, and
  // the guard's failed create and its drop leave them held.
  // With the hold's mark in it, a slot left for one EIO would be counted
  // by every later leave, and F would stay with no one in.
  for (int fails : {1, 3})
    cases.push_back(
        {"a leave whose look at its own slot fails looks again at once, "
         "three looks in all, and only where none tells leaves the slot and "
         "F, said",
         "F", 2, 0,
         steps{L("read F", NAME_OURS)} + guard_taken(3) +
             steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
             slot_made(1, 4, OWN) +
             steps{L("read F", NAME_OURS), L("look F.r.1", OWN),
                   L("peek F.break", GUARD_FILE), S("late F")} +
             GUARD_DROPPED +
             steps{L("look F.r.1", OWN), L("read F", NAME_OURS), S("start job"),
                   S("wait 7")} +
             guard_taken(5) + steps(fails, L("look F.r.1", UNKNOWN)) +
             (fails == 1
                  ? steps{L("look F.r.1", OWN), N("delete F.r.1", 0),
                          L("read F.r.1", ABSENT), S("late F"),
                          L("read F.r.2", ABSENT), L("read F", NAME_OURS),
                          L("peek F.break", GUARD_FILE), N("delete F", 0)}
                  : steps{L("read F.r.1", UNKNOWN), L("read F.r.1", UNKNOWN),
                          L("read F.r.1", UNKNOWN)}) +
             GUARD_DROPPED,
         0,
         fails == 1 ? "Locked F.r.1.\n[command]\nUnlocked.\n"
                    : "Locked F.r.1.\n[command]\nNot unlocked: F.r.1 may be "
                      "another holder's lock now.\nNot unlocked: F may be "
                      "another holder's lock now.\n",
         "", 0, true});
  cases.push_back(
      {"the ending signals are held through the whole leave", "F", 2, 0,
       steps{L("read F", NAME_OURS), S("hold signals")} + guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, OWN) +
           steps{L("read F", NAME_OURS), L("look F.r.1", OWN),
                 L("peek F.break", GUARD_FILE), S("late F")} +
           GUARD_DROPPED +
           steps{L("look F.r.1", OWN), L("read F", NAME_OURS), S("start job"),
                 S("wait 7"), S("hold signals"), S("hold signals"),
                 S("hold signals"), N("create F.break", -1),
                 L("read F.break", file_with(71, GUARD_TEXT)), N("steady", 0),
                 N("steady", 0), S("wake -1 500"), S("hold signals"),
                 S("hold signals")} +
           guard_taken(5) +
           steps{L("look F.r.1", OWN), N("delete F.r.1", 0),
                 L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", NAME_OURS), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED + steps{S("let signals through")},
       0, "Locked F.r.1.\n[command]\nUnlocked.\n", "", 0, true});
  cases.back().signal_holds = true;
  return cases;
}

// Under -f: a reader that finds F shared and nobody named names the next
// waiter before it joins, so that a plain locker seated before it is not
// passed by; with nobody seated it joins at once.  The leave that deletes
// F names the next waiter first, as a release does.
std::vector<shared_case> turn_cases() {
  const file_identity NAMING_OF_1 =
      identity_of(50, 1, 1, text_hash(TEXT_HASH_START, "1", 1));
  const file_identity SEAT = identity_of(60, 1, 0);
  std::vector<shared_case> cases;
  cases.push_back(
      {"a writer seated before the reader is named, and the reader does not "
       "join ahead of it",
       "F",
       2,
       -1,
       {N("clock", 100), L("peek F.next", ABSENT), L("read F", NAME_OURS),
        L("peek F.q.1", SEAT), N("create F.next", 6), S("write 6 1"),
        L("identify 6", NAMING_OF_1), S("close 6"),
        P("probe F.q.1", PROBE_PRESENT), L("peek F.next", NAMING_OF_1),
        L("peek F.q.1", SEAT), N("steady", 1000), N("clock", 100)},
       EXIT_TIMED_OUT,
       "",
       "",
       0,
       false,
       false,
       true});
  steps alone = {L("peek F.next", ABSENT), L("read F", NAME_OURS)};
  for (int k = 1; k <= ROOM_SEATS; ++k)
    alone.push_back(L("peek F.q." + std::to_string(k), ABSENT));
  alone = alone + steps{L("peek F.next", ABSENT)} + guard_taken(3) +
          steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
          slot_made(1, 4, SLOT_OURS) +
          steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                L("peek F.break", GUARD_FILE), S("late F")} +
          GUARD_DROPPED;
  cases.push_back({"with nobody seated, the reader joins a shared F", "F", 2, 0,
                   alone, EXIT_DONE, "Locked F.r.1.\n", "", 0, false, false,
                   true});
  cases.push_back(
      {"the last leave names the next waiter before F goes", "F.r.1", 2, 0,
       leave_head(SLOT_OURS) +
           steps{L("read F.r.1", ABSENT), S("late F"), L("read F.r.2", ABSENT),
                 L("read F", NAME_OURS), P("probe F.next", PROBE_ABSENT),
                 L("peek F.q.1", SEAT), N("create F.next", 6), S("write 6 1"),
                 L("identify 6", NAMING_OF_1), S("close 6"),
                 P("probe F.q.1", PROBE_PRESENT), L("peek F.break", GUARD_FILE),
                 N("delete F", 0)} +
           GUARD_DROPPED,
       EXIT_DONE, "Unlocked.\n", "", 0, false, false, true});
  // A slot given up in doubt, its run then seated behind a named writer:
  // the writer waits for every slot to go, and the run waits for the
  // writer's turn, so the slot goes at the run's next look, not only at a
  // join that its turn would never let come.
  const file_identity NAMING_OF_2 =
      identity_of(51, 1, 2, text_hash(TEXT_HASH_START, "2\n", 2));
  const file_identity OWN_SEAT = identity_of(61, 1, SEAT_TEXT_LENGTH);
  steps nobody_seated;
  for (int k = 1; k <= ROOM_SEATS; ++k)
    nobody_seated.push_back(L("peek F.q." + std::to_string(k), ABSENT));
  steps free_room;
  for (int k = 1; k <= ROOM_SEATS; ++k)
    free_room.push_back(P("probe F.q." + std::to_string(k), PROBE_ABSENT));
  cases.push_back(
      {"on a share, a slot given up in doubt while a writer is named goes "
       "at the next look, and F with it, before the run's turn",
       "F", 2, 5,
       steps{N("clock", 100), L("peek F.next", ABSENT),
             L("read F", NAME_OURS)} +
           nobody_seated + steps{L("peek F.next", ABSENT), S("hold signals")} +
           guard_taken(3) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 4, SLOT_OURS) +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", GUARD_FILE), S("late F")} +
           GUARD_DROPPED +
           steps{S("wake -1 500"), S("wake -1 500"), S("wake -1 500"),
                 S("wake -1 500"), S("hold signals"), S("hold signals")} +
           guard_busy(0) +
           steps{L("look F.r.1", UNKNOWN), S("let signals through"),
                 N("clock", 100)} +
           free_room +
           steps{N("create F.q.1", 5), S("write 5 " + std::string(SEAT_TEXT)),
                 S("watch written F.next"), S("wake 9 500"),
                 L("peek F.next", NAMING_OF_2), L("peek F.q.2", SEAT),
                 N("steady", 1000), L("read F", NAME_OURS), S("hold signals")} +
           guard_taken(6) +
           steps{L("look F.r.1", SLOT_OURS), N("delete F.r.1", 0),
                 L("read F.r.1", ABSENT), S("late F"), N("create F.r.1", 7),
                 S("close 7"), N("delete F.r.1", 0), L("read F.r.2", ABSENT),
                 N("create F.r.2", 8), S("close 8"), N("delete F.r.2", 0),
                 L("read F", NAME_OURS), P("probe F.next", PROBE_PRESENT),
                 L("peek F.break", GUARD_FILE), N("delete F", 0)} +
           GUARD_DROPPED +
           steps{S("let signals through"), N("clock", 106),
                 L("identify 5", OWN_SEAT), L("peek F.q.1", OWN_SEAT),
                 S("close 5"), N("delete F.q.1", 0),
                 L("peek F.next", NAMING_OF_2), S("unwatch 9")},
       EXIT_TIMED_OUT, "", "", 0, false, true, true, true});
  // A reader named in its turn whose join waits to settle on a share: the
  // wait is seconds long, and its seat is renewed at each of its polls as
  // at each look, or a stop on top of the wait would have it judged dead.
  const file_identity NAMING_OF_3 =
      identity_of(52, 1, 3, text_hash(TEXT_HASH_START, "3 \n", 3));
  steps free_but_2;
  for (int k = 1; k <= ROOM_SEATS; ++k)
    if (k != 2)
      free_but_2.push_back(P("probe F.q." + std::to_string(k), PROBE_ABSENT));
  steps search_from_3;
  for (int k = 4; k <= ROOM_SEATS; ++k)
    search_from_3.push_back(L("peek F.q." + std::to_string(k), ABSENT));
  cases.push_back(
      {"on a share, a named reader's seat is renewed through its join's wait "
       "to settle",
       "F", 2, 0,
       steps{L("peek F.next", NAMING_OF_2), L("peek F.q.2", SEAT),
             N("steady", 1000), L("read F", NAME_OURS), N("clock", 100)} +
           free_but_2 +
           steps{N("create F.q.3", 5), S("write 5 " + std::string(SEAT_TEXT)),
                 S("watch written F.next"), S("wake 9 500"),
                 L("peek F.next", NAMING_OF_3), L("identify 5", OWN_SEAT),
                 L("peek F.q.3", OWN_SEAT), S("unwatch 9"), S("watch F F.next"),
                 L("read F", NAME_OURS), S("hold signals")} +
           guard_taken(6) +
           steps{L("read F", NAME_OURS), L("read F.r.1", ABSENT)} +
           slot_made(1, 7, SLOT_OURS) +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", GUARD_FILE), S("late F")} +
           GUARD_DROPPED +
           steps{S("wake -1 500"), S("renew 5"), S("wake -1 500"), S("renew 5"),
                 S("wake -1 500"), S("renew 5"), S("wake -1 500"), S("renew 5"),
                 S("hold signals"), S("hold signals")} +
           guard_taken(8) +
           steps{L("read F", NAME_OURS), L("look F.r.1", SLOT_OURS),
                 L("peek F.break", GUARD_FILE)} +
           GUARD_DROPPED +
           steps{S("let signals through"), S("unwatch 9"),
                 L("identify 5", OWN_SEAT), L("peek F.q.3", OWN_SEAT),
                 S("close 5"), N("delete F.q.3", 0),
                 L("peek F.next", NAMING_OF_3), N("delete F.next", 0)} +
           search_from_3 +
           steps{L("peek F.q.1", ABSENT), L("peek F.q.2", SEAT),
                 N("create F.next", 9), S("write 9 2\n"),
                 L("identify 9", NAMING_OF_2), S("close 9"),
                 P("probe F.q.2", PROBE_PRESENT)},
       EXIT_DONE, "Locked F.r.1.\n", "", 0, false, true, true, true});
  return cases;
}

lock_request shared_request(const shared_case& c) {
  // A name of one character is a join and a longer one a leave, which holds as long as the cases
  // call the lock F.
  bool joins = c.name[1] == '\0';
  lock_request request = {c.name, joins, true, c.timeout,
                          c.runs_command ? COMMAND_LINE : nullptr};
  request.shared = c.holders;
  request.turns = c.turns;
  request.lease_seconds = c.lease;
  return request;
}

// The script's results, each to the queue its call takes from.
void script(const steps& run, std::vector<std::string>* calls) {
  fake = fake_platform{};
  fake_command = fake_commands{{7}, {0}};
  for (const step& s : run) {
    calls->push_back(s.call);
    const std::string& c = s.call;
    auto starts = [&](const char* word) { return c.rfind(word, 0) == 0; };
    if (starts("write"))
      fake.writes.push_back(s.kind != step::CUT_SHORT);
    if (s.kind == step::LOOK)
      (starts("identify") ? fake.owned : fake.looks).push_back(s.look);
    else if (s.kind == step::ANSWER)
      fake.probes.push_back(static_cast<probe_answer>(s.number));
    else if (s.kind == step::NUMBER && starts("clock"))
      fake.clocks.push_back(static_cast<uint32_t>(s.number));
    else if (s.kind == step::NUMBER && starts("steady"))
      fake.steadies.push_back(static_cast<uint64_t>(s.number));
    else if (s.kind == step::NUMBER && starts("delete"))
      fake.deletions.push_back(static_cast<int>(s.number));
    else if (s.kind == step::NUMBER && starts("ended"))
      fake_command.ended.push_back(s.number != 0);
    else if (s.kind == step::NUMBER)
      fake.creations.push_back(static_cast<int>(s.number));
  }
}

void run_case(const shared_case& c) {
  std::vector<std::string> calls;
  script(c.run, &calls);
  fake.late_deletions = c.late;
  fake.signal_holds_logged = c.signal_holds;
  fake.lost_race = c.lost_race;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = run_shared_request(shared_request(c), PROGRAM);
  fflush(stdout);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(fake.log, calls);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(err, c.err);
  EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
              fake.creations.empty() && fake.deletions.empty() &&
              fake.looks.empty() && fake.owned.empty() &&
              fake.steadies.empty() && fake_command.ended.empty())
      << "results left unused in the script";
}

TEST(shared_hold, joins_in_order_and_by_the_texts_they_read) {
  for (const shared_case& c : join_cases()) {
    SCOPED_TRACE(c.title);
    run_case(c);
  }
}

TEST(shared_hold, leaves_delete_only_their_own_slot_and_hold) {
  for (const shared_case& c : leave_cases()) {
    SCOPED_TRACE(c.title);
    run_case(c);
  }
}

TEST(shared_hold, a_reader_never_joins_ahead_of_a_waiter_seated_before_it) {
  // The cases of both sides of the rule: a seated writer holds the reader back, and with every
  // seat empty the reader joins.
  for (const shared_case& c : turn_cases()) {
    SCOPED_TRACE(c.title);
    run_case(c);
  }
}

TEST(shared_hold, a_command_runs_only_in_its_hold_and_its_leave_is_bounded) {
  for (const shared_case& c : command_cases()) {
    SCOPED_TRACE(c.title);
    run_case(c);
  }
}

// A SIGTERM in the pause of a leave after a command that waits for a busy
// guard: the leave goes on until the slot and F are gone, and lks ends
// with the command's status, the signal having gone to the command.
TEST(shared_hold, a_signal_in_a_leaves_pause_leaves_nothing_behind) {
  for (shared_case c : command_cases()) {
    if (c.title != std::string("the ending signals are held through the "
                               "whole leave"))
      continue;
    c.title = "a SIGTERM in the leave's pause";
    SCOPED_TRACE(c.title);
    std::vector<std::string> calls;
    script(c.run, &calls);
    fake.late_deletions = c.late;
    fake.signal_holds_logged = true;
    fake.wakes = {SIGTERM};
    testing::internal::CaptureStdout();
    int status = run_shared_request(shared_request(c), PROGRAM);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fake.log, calls);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(fake.wakes.empty());
  }
}

// What a death test's standard error must be, each call's log line
// matched as it stands.
std::string whole_log(const std::vector<std::string>& calls) {
  std::string pattern = "^";
  for (const std::string& call : calls)
    for (char c : call + "\n") {
      if (strchr("\\.[](){}*+?|^$", c))
        pattern += '\\';
      pattern += c;
    }
  return pattern + "$";
}

// An ending signal in the join's pause while a slot it gave up stays: the
// slot goes first, as at the run's end, and F with it where no holder is
// left, then lks ends by the signal.
void join_until_a_signal_ends_the_pause(const steps& run) {
  std::vector<std::string> calls;
  script(run, &calls);
  fake.late_deletions = true;
  fake.signal_holds_logged = true;
  fake.wakes = {0, 0, 0, 0, SIGTERM};
  lock_request request = {"F", true, true, 5, nullptr};
  request.shared = 2;
  run_shared_request(request, PROGRAM);
}

TEST(shared_hold, a_signal_in_the_joins_pause_drops_a_slot_given_up_first) {
  steps run = gave_up_in_doubt() +
              steps{S("hold signals"), N("steady", 0), S("hold signals")} +
              guard_taken(6) +
              steps{L("look F.r.1", SLOT_OURS),    N("delete F.r.1", 0),
                    L("read F.r.1", ABSENT),       S("late F"),
                    N("create F.r.1", 7),          S("close 7"),
                    N("delete F.r.1", 0),          L("read F.r.2", ABSENT),
                    N("create F.r.2", 8),          S("close 8"),
                    N("delete F.r.2", 0),          L("read F", NAME_OURS),
                    L("peek F.break", GUARD_FILE), N("delete F", 0)} +
              GUARD_DROPPED + steps{S("let signals through")};
  std::vector<std::string> calls;
  for (const step& s : run)
    calls.push_back(s.call);
  calls.push_back("end by 15");
  EXPECT_EXIT(join_until_a_signal_ends_the_pause(run),
              testing::ExitedWithCode(128 + SIGTERM), whole_log(calls));
}

// The slots' names: NAME.r.K as typed always; a file's name whose last
// component would pass 255 bytes is cut as the guard's is, so that -r
// joins under a long name too.
TEST(shared_hold, long_names_get_slots_that_fit) {
  struct name_case {
    size_t component;  // bytes of the last component
    int holders;
    int slot;
    size_t file_component;  // of the slot's file name
    bool shortened;
  };
  const name_case CASES[] = {
      {251, 20, 1, 255, false},     {252, 20, 1, 255, true},
      {252, 20, 20, 255, true},     {248, 1000, 1000, 255, false},
      {249, 1000, 999, 255, false}, {249, 1000, 1000, 255, true},
      {255, 4, 4, 255, true},
  };
  for (const name_case& c : CASES) {
    SCOPED_TRACE(testing::Message()
                 << c.component << " bytes, slot " << c.slot);
    fake = fake_platform{};
    std::string typed = "dir/" + std::string(c.component, 'x');
    shared_names names;
    ASSERT_TRUE(
        make_shared_names(typed.c_str(), typed.size(), c.holders, &names));
    std::string suffix = ".r." + std::to_string(c.slot);
    EXPECT_EQ(names.slot_typed[c.slot - 1], typed + suffix);
    std::string file = names.slot_files[c.slot - 1];
    EXPECT_EQ(file.compare(0, 4, "dir/"), 0);
    EXPECT_LE(file.size() - 4, c.file_component);
    EXPECT_EQ(file.size() - 4 < c.component + suffix.size(), c.shortened);
    EXPECT_EQ(file.substr(file.size() - suffix.size()), suffix);
    free_shared_names(&names);
  }
}

}  // namespace
