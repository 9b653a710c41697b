// Turns under -f against the scripted platform: the order in which a run
// looks at the naming, takes a seat, renews it, takes the lock, gives its
// seat up, judges a waiter that died, and names the next.

#include "engine/turns.h"

#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/command_form.h"
#include "engine/wait_loop.h"
#include "expected_text.h"
#include "fake_file_ops.h"
#include "fake_process.h"
#include "gtest/gtest.h"
#include "platform/text_hash.h"

namespace {

const char* const PROGRAM = "/opt/lks";
const std::string LOCK_TEXT = "write 3 " + lock_text(PROGRAM);
const probe_answer ABSENT = PROBE_ABSENT;

char COMMAND_NAME[] = "job";
char* COMMAND_LINE[] = {COMMAND_NAME, nullptr};

enum word { WAIT, WAITFOR, LOCK, UNLOCK };

// The naming's bytes for seat k: its number, then blanks to k bytes.
std::string naming_text(int k) {
  std::string text = std::to_string(k);
  if (static_cast<int>(text.size()) < k)
    text += std::string(k - text.size() - 1, ' ') + "\n";
  return text;
}

uint64_t hash_of(const std::string& text) {
  return text_hash(TEXT_HASH_START, text.data(), text.size());
}

// The naming of seat k: a file of k bytes, its text the naming's.
file_identity naming_of(int seat, int64_t changed = 1) {
  return identity_of(50, changed, seat, hash_of(naming_text(seat)));
}

// A seat's file as an older waiter keeps it: empty, renewed.
file_identity seat_file(int64_t changed) {
  return identity_of(60, changed, 0);
}

// The guard of the naming as this run makes it, its text with the fake's
// mark: what it writes, its identity as the handle reads it back, and as
// a look at its name reads it, text and all.
const std::string GUARD_TEXT =
    std::string(GUARD_PREFIX) + "a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7" + "\r\n";
std::string guard_write(int handle) {
  return "write " + std::to_string(handle) + " " + GUARD_TEXT;
}
const file_identity G_MADE =
    identity_of(80, 9, static_cast<int64_t>(GUARD_TEXT.size()));
const file_identity G_OWN = identity_of(
    80, 9, static_cast<int64_t>(GUARD_TEXT.size()), hash_of(GUARD_TEXT));

// A file of another kind at one of the turns' names: a lock of that name,
// whose size (40) would name a seat.
const file_identity OTHER_KIND =
    identity_of(70, 1, 40, hash_of("/opt/lks lockfile.  Do not remove.\r\n"));

// What a seat's waiter writes into it, through handle.
std::string seat_write(int handle) {
  return "write " + std::to_string(handle) + " " + SEAT_TEXT;
}

std::string seat(int k) {
  return "F.q." + std::to_string(k);
}

template <typename T>
void append(T* to, const T& more) {
  to->insert(to->end(), more.begin(), more.end());
}

// The looks of a naming's search: the seats after `after`, round the
// room, up to the one found (0: none is).
std::vector<std::string> search_after(int after, int found) {
  std::vector<std::string> calls;
  for (int step = 1; step <= ROOM_SEATS; ++step) {
    int k = (after + step - 1) % ROOM_SEATS + 1;
    calls.push_back("peek " + seat(k));
    if (k == found)
      break;
  }
  return calls;
}

// The search's answers to the looks of search_after: absent, but for the
// last when a seat is found.
std::deque<scripted_look> answers(const std::vector<std::string>& looks,
                                  bool found) {
  std::deque<scripted_look> given(looks.size(), scripted_look(PROBE_ABSENT));
  if (found)
    given.back() = seat_file(1);
  return given;
}

// The calls and answers of one search.
void search(std::vector<std::string>* calls, std::deque<scripted_look>* looks,
            int after, int found) {
  std::vector<std::string> searched = search_after(after, found);
  append(calls, searched);
  append(looks, answers(searched, found > 0));
}

// The search of a run that gave up its own seat a moment ago, as it took
// the lock or left the room, where nobody else sits: every seat but its
// own, which a cache may still show.
void search_past_own(std::vector<std::string>* calls,
                     std::deque<scripted_look>* looks, int own) {
  std::vector<std::string> searched = search_after(own, 0);
  searched.pop_back();
  append(calls, searched);
  append(looks, answers(searched, false));
}

// Where a row's calls take in a sweep of the room, spelled out after.
const std::string SWEEP_MARK = "(the sweep)";

// What a newcomer's choice of a seat looks at: each seat's number, and
// whether it is taken.
using seat_looks = std::vector<std::pair<int, bool>>;

// Every seat but the named one (none where 0), those in taken present.
seat_looks every_seat(const std::vector<int>& taken, int named = 0) {
  seat_looks looks;
  for (int k = 1; k <= ROOM_SEATS; ++k)
    if (k != named)
      looks.push_back(
          {k, std::find(taken.begin(), taken.end(), k) != taken.end()});
  return looks;
}

struct turn_case {
  const char* title;
  word command;
  int32_t timeout;
  bool runs_command;
  std::deque<scripted_probe> probes;
  std::deque<scripted_look> looks;
  std::deque<uint32_t> clocks;
  std::deque<int> creations;
  std::deque<int> deletions;
  std::deque<uint64_t> steadies;
  std::vector<std::string> calls;
  int status;
  std::string out;
  std::deque<scripted_look> owned = {};  // the namings' own identities
  bool late = false;     // a share, whose looks may show a file deleted late
  std::string err = "";  // what the run says on standard error
};

// Puts the looks of a choice of seat before the nth time the run starts
// creating seats, and their answers where they fall among the probes.
void choose_seat(turn_case* c, const seat_looks& looks, int nth = 1) {
  size_t at = 0;
  int seen = 0;
  for (; at < c->calls.size(); ++at) {
    bool seat_create = c->calls[at].rfind("create F.q.", 0) == 0;
    bool after_one = at > 0 && c->calls[at - 1].rfind("create F.q.", 0) == 0;
    if (seat_create && !after_one && ++seen == nth)
      break;
  }
  ASSERT_LT(at, c->calls.size()) << "no seat created in " << c->title;
  size_t probes = 0;
  for (size_t i = 0; i < at; ++i)
    probes += c->calls[i].rfind("probe ", 0) == 0;
  std::vector<std::string> calls;
  std::vector<scripted_probe> answers;
  for (const auto& look : looks) {
    calls.push_back("probe " + seat(look.first));
    answers.push_back(look.second);
  }
  c->calls.insert(c->calls.begin() + static_cast<long>(at), calls.begin(),
                  calls.end());
  c->probes.insert(c->probes.begin() + static_cast<long>(probes),
                   answers.begin(), answers.end());
}

// The calls of a naming made for seat k, which is still there after it.
void name_seat(turn_case* c, int k) {
  append(&c->calls, {"create F.next", "write 4 " + naming_text(k), "identify 4",
                     "close 4", "probe " + seat(k)});
  c->owned.push_back(naming_of(k));
  c->probes.push_back(true);
}

// The command's lock as it was made, and its release: the name looked at,
// showing that same file, then deleted.
void release_own_lock(turn_case* c) {
  const file_identity made = identity_of(20, 100);
  c->owned.push_front(made);
  c->looks.push_back(made);
  append(&c->calls, {"look F", "delete F"});
}

std::vector<turn_case> turn_cases() {
  std::vector<turn_case> cases;

  cases.push_back(
      {"a free lock with nobody named is taken at once, and "
       "nobody named after it",
       LOCK,
       0,
       false,
       {false},
       {ABSENT},
       {},
       {3},
       {},
       {},
       {"peek F.next", "probe F", "create F", LOCK_TEXT, "close 3"},
       EXIT_DONE,
       "Locked.\n"});

  {
    // Nobody is named and seat 1 is taken, so the waiter sits on 2, after
    // the last seat taken; once named it takes the lock, deletes its seat
    // and then the naming, and names seat 1, the next one round the room.
    // Where nobody else sits, its own seat, deleted a moment ago, may
    // still show through a client's cache: the search passes it by, and
    // names nobody, rather than leave a naming of a seat that is gone.
    const struct {
      const char* title;
      int next;  // the seat named after the take, 0 for none
    } rows[] = {
        {"a waiter sits after the last seat taken, takes the lock once "
         "named, and names the next seat round the room",
         1},
        {"a waiter left alone in the room never names its own seat as it "
         "takes the lock: a cache may still show it after its deletion",
         0},
    };
    for (const auto& row : rows) {
      turn_case c = {
          row.title,
          LOCK,
          0,
          false,
          {true, false},
          {ABSENT, naming_of(2), seat_file(1), seat_file(1), naming_of(2)},
          {7},
          {5, 3, 4},
          {0, 0},
          {},
          {"peek F.next",  "probe F",      "clock",
           "create F.q.2", seat_write(5),  "watch written F.next",
           "wake 9 500",   "peek F.next",  "identify 5",
           "peek F.q.2",   "unwatch 9",    "watch F F.next",
           "probe F",      "create F",     LOCK_TEXT,
           "close 3",      "unwatch 9",    "identify 5",
           "peek F.q.2",   "close 5",      "delete F.q.2",
           "peek F.next",  "delete F.next"},
          EXIT_DONE,
          "Locked.\n",
          {seat_file(1), seat_file(1)}};
      if (row.next > 0) {
        search(&c.calls, &c.looks, 2, row.next);
        name_seat(&c, row.next);
      } else {
        search_past_own(&c.calls, &c.looks, 2);
        c.creations.pop_back();  // no naming is made
      }
      // Seat 1's waiter, there when this one sat down, has left by its take.
      choose_seat(&c, every_seat({1}));
      cases.push_back(c);
    }
  }

  {
    // Where a newcomer sits: after the last seat taken round the room
    // from the named one, never at the lowest free seat ahead of waiters
    // seated earlier.  Seat 3 is named and seat 5 is the last taken (4 is
    // free, a gap in the queue): the newcomer sits on 6, though 1 and 2
    // are free.  With nobody named (the moment between a taker's deletion
    // of the naming and its naming of the next), seats 5 and 6 taken after
    // a waiter served from 4: the end of the queue is the seat before the
    // longest run of free seats, 6, so the newcomer sits on 7.
    const struct {
      const char* title;
      file_identity naming;
      int sits;
      seat_looks looks;
    } rows[] = {
        {"a newcomer sits after the last seat taken from the named one",
         naming_of(3), 6, every_seat({5}, 3)},
        // Waiters on 6 to 40 left (timeouts), a gap longer than the seats
        // served last, 51 to 2: the newcomer still sits after the last
        // waiter, on 51, not ahead of 41 to 50.
        {"a gap that waiters who left made in the queue is passed by",
         naming_of(3), 51,
         every_seat({4, 5, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}, 3)},
        {"with nobody named a newcomer sits after the longest run of free "
         "seats",
         {},
         7,
         every_seat({5, 6})},
    };
    for (const auto& row : rows) {
      bool named = row.naming.inode != 0;
      const std::string at = seat(row.sits);
      turn_case c = {row.title,
                     LOCK,
                     1,
                     false,
                     {true, true},
                     {},
                     {100, 100, 102},
                     {5},
                     {0},
                     {},
                     {"clock", "peek F.next"},
                     EXIT_TIMED_OUT,
                     "",
                     {seat_file(1)}};
      if (named) {
        append(&c.calls, {"peek F.q.3", "steady"});
        append(&c.looks, {scripted_look(row.naming), seat_file(1)});
        c.steadies.push_back(1000);
      } else {
        c.looks.push_back(ABSENT);
      }
      append(&c.calls, {"probe F", "clock", "create " + at, seat_write(5),
                        "watch written F.next", "wake 9 500", "peek F.next"});
      if (named) {
        append(&c.calls, {"peek F.q.3", "steady"});
        append(&c.looks, {scripted_look(row.naming), seat_file(2)});
        c.steadies.push_back(1500);
      } else {
        c.looks.push_back(ABSENT);
      }
      append(&c.calls, {"probe F", "clock", "identify 5", "peek " + at,
                        "close 5", "delete " + at, "peek F.next", "unwatch 9"});
      append(&c.looks, {seat_file(1), named ? scripted_look(row.naming)
                                            : scripted_look(ABSENT)});
      choose_seat(&c, row.looks);
      cases.push_back(c);
    }
  }

  {
    // Seat 2 is named, and its waiter leaves the room (a timeout): it
    // deletes its seat and the naming, and then names seat 3.  A waiter on
    // 3 that looks between the two finds the lock free and nobody named;
    // it waits a look rather than take the lock out of turn, and takes it
    // named at the next.
    turn_case c = {
        "a free lock whose naming has just gone is left a look for the one "
        "named next",
        LOCK,
        0,
        false,
        {true, false, false},
        {naming_of(2), seat_file(1), ABSENT, naming_of(3), seat_file(1),
         seat_file(1), naming_of(3)},
        {100, 100},
        {5, 3},
        {0, 0},
        {1000},
        {"peek F.next",    "peek F.q.2",
         "steady",         "probe F",
         "clock",          "create F.q.3",
         seat_write(5),    "watch written F.next",
         "wake 9 500",     "peek F.next",
         "probe F",        "clock",
         "renew 5",        "wake 9 500",
         "peek F.next",    "identify 5",
         "peek F.q.3",     "unwatch 9",
         "watch F F.next", "probe F",
         "create F",       LOCK_TEXT,
         "close 3",        "unwatch 9",
         "identify 5",     "peek F.q.3",
         "close 5",        "delete F.q.3",
         "peek F.next",    "delete F.next"},
        EXIT_DONE,
        "Locked.\n",
        {seat_file(1), seat_file(1)}};
    search_past_own(&c.calls, &c.looks, 3);
    choose_seat(&c, every_seat({}, 2));
    cases.push_back(c);
  }

  {
    // Seat 2's waiter and those on 3 and 4 were killed together; the
    // newcomer sits behind them, on 5.  At the third look without a
    // renewal of seat 2 it sweeps the room; once the stale time has passed
    // for each, seat 2, the naming and seats 3 and 4 go under one guard,
    // each after a second look, and the next seat taken is named: the
    // judge's own.  One judging time for three dead seats, not three.
    turn_case c = {
        "dead seats found by the sweep go with the named one, at once",
        LOCK,
        0,
        false,
        {true},
        {naming_of(2), seat_file(1)},
        {7, 7, 7, 7},
        {5, 6},
        {0, 0, 0, 0, 0, 0, 0},
        {1000, 1500, 2000, 2000, 2000, 5000, 5000, 5000},
        {"peek F.next", "peek F.q.2", "steady", "probe F", "clock",
         "create F.q.5", seat_write(5), "watch written F.next", "wake 9 500"},
        EXIT_DONE,
        "Locked.\n",
        {G_MADE}};
    choose_seat(&c, every_seat({3, 4}, 2));
    for (int look = 2; look <= 4; ++look) {
      append(&c.calls, {"peek F.next", "peek F.q.2", "steady"});
      append(&c.looks, {naming_of(2), seat_file(1)});
      if (look >= 3) {
        append(&c.calls,
               {"peek F.q.1", "peek F.q.3", "steady", "peek F.q.4", "steady"});
        append(&c.looks, {ABSENT, seat_file(3), seat_file(4)});
        for (int k = 6; k <= ROOM_SEATS; ++k) {
          c.calls.push_back("peek " + seat(k));
          c.looks.push_back(ABSENT);
        }
      }
      if (look == 4) {
        append(&c.calls, {"late F.next", "create F.next.break", guard_write(6),
                          "identify 6", "close 6", "peek F.q.2", "delete F.q.2",
                          "peek F.next", "delete F.next", "peek F.q.3",
                          "delete F.q.3", "peek F.q.4", "delete F.q.4"});
        append(&c.looks,
               {seat_file(1), naming_of(2), seat_file(3), seat_file(4)});
        search(&c.calls, &c.looks, 2, 5);
        name_seat(&c, 5);
        c.creations.push_back(4);
        append(&c.calls, {"peek F.next.break", "delete F.next.break"});
        c.looks.push_back(G_OWN);
      }
      append(&c.calls, {"probe F", "clock", "renew 5", "wake 9 500"});
      c.probes.push_back(true);
    }
    append(&c.calls,
           {"peek F.next", "identify 5", "peek F.q.5", "unwatch 9",
            "watch F F.next", "probe F", "create F", LOCK_TEXT, "close 3",
            "unwatch 9", "identify 5", "peek F.q.5", "close 5", "delete F.q.5",
            "peek F.next", "delete F.next"});
    append(&c.looks, {naming_of(5), seat_file(1), seat_file(1), naming_of(5)});
    append(&c.owned, {seat_file(1), seat_file(1)});
    c.creations.push_back(3);
    c.probes.push_back(false);
    search_past_own(&c.calls, &c.looks, 5);
    cases.push_back(c);
  }

  {
    // Named while the lock is still held, the waiter watches the lock from
    // then on; before, only the naming, so that a lock freed with nobody
    // named does not wake it ahead of waiters that only poll.
    turn_case c = {"a waiter watches the lock only once it is named",
                   LOCK,
                   0,
                   false,
                   {true, true, false},
                   {ABSENT, naming_of(1), seat_file(1), naming_of(1),
                    seat_file(1), seat_file(1), naming_of(1)},
                   {7, 7},
                   {5, 3},
                   {0, 0},
                   {},
                   {"peek F.next",  "probe F",     "clock",
                    "create F.q.1", seat_write(5), "watch written F.next",
                    "wake 9 500",   "peek F.next", "identify 5",
                    "peek F.q.1",   "unwatch 9",   "watch F F.next",
                    "probe F",      "clock",       "renew 5",
                    "wake 9 500",   "peek F.next", "identify 5",
                    "peek F.q.1",   "probe F",     "create F",
                    LOCK_TEXT,      "close 3",     "unwatch 9",
                    "identify 5",   "peek F.q.1",  "close 5",
                    "delete F.q.1", "peek F.next", "delete F.next"},
                   EXIT_DONE,
                   "Locked.\n",
                   {seat_file(1), seat_file(1), seat_file(1)}};
    search_past_own(&c.calls, &c.looks, 1);
    choose_seat(&c, every_seat({}));
    cases.push_back(c);
  }

  {
    // Seat 3 is named, and nobody else sits: the waiter sits on seat 4,
    // behind it.
    turn_case c = {
        "a free lock is held back while a live waiter is named, and the "
        "seat is renewed at every pause; a timeout leaves the room",
        LOCK,
        5,
        false,
        {false, false, true},
        {naming_of(3), seat_file(1), naming_of(3), seat_file(2), ABSENT,
         seat_file(1), ABSENT},
        {100, 100, 100, 106},
        {5},
        {0},
        {1000, 4000},
        {"clock",        "peek F.next", "peek F.q.3",
         "steady",       "probe F",     "clock",
         "create F.q.4", seat_write(5), "watch written F.next",
         "wake 9 500",   "peek F.next", "peek F.q.3",
         "steady",       "probe F",     "clock",
         "renew 5",      "wake 9 500",  "peek F.next",
         "probe F",      "clock",       "identify 5",
         "peek F.q.4",   "close 5",     "delete F.q.4",
         "peek F.next",  "unwatch 9"},
        EXIT_TIMED_OUT,
        "",
        {seat_file(1)}};
    choose_seat(&c, every_seat({}, 3));
    cases.push_back(c);
  }

  {
    // Seat 2's waiter stopped renewing: three seconds of this machine's
    // clock later its seat and naming go, each after a second look under
    // the guard, and the next seat round the room is named: the judge's
    // own, which then takes the free lock at its next look.
    turn_case c = {
        "a named waiter that stopped renewing is judged after "
        "the stale time, under the guard, and the queue moves",
        LOCK,
        0,
        false,
        {false},
        {naming_of(2), seat_file(1), naming_of(2), seat_file(1), seat_file(1),
         naming_of(2)},
        {7, 7},
        {5, 6, 4},
        {0, 0, 0},
        {1000, 4000},
        {"peek F.next",  "peek F.q.2",
         "steady",       "probe F",
         "clock",        "create F.q.3",
         seat_write(5),  "watch written F.next",
         "wake 9 500",   "peek F.next",
         "peek F.q.2",   "steady",
         "late F.next",  "create F.next.break",
         guard_write(6), "identify 6",
         "close 6",      "peek F.q.2",
         "delete F.q.2", "peek F.next",
         "delete F.next"},
        EXIT_DONE,
        "Locked.\n"};
    c.owned.push_back(G_MADE);
    search(&c.calls, &c.looks, 2, 3);
    name_seat(&c, 3);
    c.looks.push_back(G_OWN);
    append(&c.calls, {"peek F.next.break", "delete F.next.break",
                      "probe F",           "clock",
                      "renew 5",           "wake 9 500",
                      "peek F.next",       "identify 5",
                      "peek F.q.3",        "unwatch 9",
                      "watch F F.next",    "probe F",
                      "create F",          LOCK_TEXT,
                      "close 3",           "unwatch 9",
                      "identify 5",        "peek F.q.3",
                      "close 5",           "delete F.q.3",
                      "peek F.next",       "delete F.next"});
    append(&c.probes, {false, false});
    append(&c.looks,
           {naming_of(3, 2), seat_file(3), seat_file(3), naming_of(3, 2)});
    append(&c.owned, {seat_file(3), seat_file(3)});
    append(&c.creations, {3});
    append(&c.deletions, {0, 0});
    search_past_own(&c.calls, &c.looks, 3);
    choose_seat(&c, every_seat({}, 2));
    cases.push_back(c);
  }

  {
    // A network client serves the naming's old size (2, this waiter's
    // seat) after it was replaced by a naming of seat 1: the text says
    // seat 1, so the free lock is not this waiter's, and it judges seat 1.
    turn_case c = {
        "a naming's seat is read from its text, not from a size served stale",
        LOCK,
        1,
        false,
        {true, false},
        {ABSENT, identity_of(50, 1, 2, hash_of(naming_text(1))), seat_file(1),
         seat_file(1), identity_of(50, 1, 2, hash_of(naming_text(1)))},
        {100, 100, 102},
        {5},
        {0},
        {1000},
        {"clock", "peek F.next", "probe F", "clock", "create F.q.2",
         seat_write(5), "watch written F.next", "wake 9 500", "peek F.next",
         "peek F.q.1", "steady", "probe F", "clock", "identify 5", "peek F.q.2",
         "close 5", "delete F.q.2", "peek F.next", "unwatch 9"},
        EXIT_TIMED_OUT,
        "",
        {seat_file(1)}};
    choose_seat(&c, every_seat({1}));
    cases.push_back(c);
  }

  {
    turn_case c = {
        "a named waiter that times out passes its naming on "
        "before it leaves",
        LOCK,
        1,
        false,
        {true, true},
        {ABSENT, naming_of(1), seat_file(1), seat_file(1), naming_of(1)},
        {100, 100, 102},
        {5, 4},
        {0, 0},
        {},
        {"clock",
         "peek F.next",
         "probe F",
         "clock",
         "create F.q.1",
         seat_write(5),
         "watch written F.next",
         "wake 9 500",
         "peek F.next",
         "identify 5",
         "peek F.q.1",
         "unwatch 9",
         "watch F F.next",
         "probe F",
         "clock",
         "identify 5",
         "peek F.q.1",
         "close 5",
         "delete F.q.1",
         "peek F.next",
         "delete F.next"},
        EXIT_TIMED_OUT,
        "",
        {seat_file(1), seat_file(1)}};
    search(&c.calls, &c.looks, 1, 2);
    name_seat(&c, 2);
    append(&c.calls, {"unwatch 9"});
    choose_seat(&c, every_seat({}));
    cases.push_back(c);
  }

  {
    // Every seat taken: after the first try of all of them, one seat a
    // look, round the room, until one is free.
    turn_case c = {"a waiter that finds the room full tries one seat a look",
                   LOCK,
                   1,
                   false,
                   {true, true, true, true},
                   {ABSENT, ABSENT, ABSENT, ABSENT, seat_file(1), ABSENT},
                   {100, 100, 100, 100, 102},
                   {},
                   {0},
                   {},
                   {"clock", "peek F.next", "probe F", "clock"},
                   EXIT_TIMED_OUT,
                   ""};
    for (int k = 1; k <= ROOM_SEATS; ++k) {
      c.calls.push_back("create " + seat(k));
      c.creations.push_back(-1);
    }
    // Outside the room it still watches for a naming, to try the seat
    // freed at each turn at once.
    append(&c.calls, {"watch written F.next",
                      "wake 9 500",
                      "peek F.next",
                      "probe F",
                      "clock",
                      "create F.q.1",
                      "wake 9 500",
                      "peek F.next",
                      "probe F",
                      "clock",
                      "create F.q.2",
                      seat_write(5),
                      "wake 9 500",
                      "peek F.next",
                      "probe F",
                      "clock",
                      "identify 5",
                      "peek F.q.2",
                      "close 5",
                      "delete F.q.2",
                      "peek F.next",
                      "unwatch 9"});
    append(&c.creations, {-1, 5});
    c.owned.push_back(seat_file(1));
    std::vector<int> all;
    for (int k = 1; k <= ROOM_SEATS; ++k)
      all.push_back(k);
    choose_seat(&c, every_seat(all));
    cases.push_back(c);
  }

  {
    // Shut out of a full room while seat 6 is named, the run tries seat 5,
    // the one freed at the last turn, at the queue's end: it is free, and
    // the run sits there rather than wherever its round had got to.
    turn_case c = {"a run shut out of a full room tries the seat freed last",
                   LOCK,
                   1,
                   false,
                   {true, true, true},
                   {ABSENT, naming_of(6), seat_file(1)},
                   {100, 100, 100, 102},
                   {},
                   {0},
                   {1000, 1500},
                   {"clock", "peek F.next", "probe F", "clock"},
                   EXIT_TIMED_OUT,
                   ""};
    for (int k = 1; k <= ROOM_SEATS; ++k) {
      c.calls.push_back("create " + seat(k));
      c.creations.push_back(-1);
    }
    append(&c.calls, {"watch written F.next",
                      "wake 9 500",
                      "peek F.next",
                      "peek F.q.6",
                      "steady",
                      "probe F",
                      "clock",
                      "create F.q.5",
                      seat_write(5),
                      "wake 9 500",
                      "peek F.next",
                      "peek F.q.6",
                      "steady",
                      "probe F",
                      "clock",
                      "identify 5",
                      "peek F.q.5",
                      "close 5",
                      "delete F.q.5",
                      "peek F.next",
                      "unwatch 9"});
    append(&c.looks, {naming_of(6), seat_file(2), seat_file(1), naming_of(6)});
    c.owned.push_back(seat_file(1));
    c.creations.push_back(5);
    std::vector<int> all;
    for (int k = 1; k <= ROOM_SEATS; ++k)
      all.push_back(k);
    choose_seat(&c, every_seat(all));
    cases.push_back(c);
  }

  {
    // At its eighth renewal the waiter finds its seat's name empty (it was
    // stopped past the stale time and judged dead): it sits down anew,
    // and takes its turn from the new seat.
    turn_case c = {"a waiter that lost its seat sits down anew",
                   LOCK,
                   0,
                   false,
                   {true},
                   {ABSENT},
                   {7},
                   {5},
                   {0, 0},
                   {},
                   {"peek F.next", "probe F", "clock", "create F.q.1",
                    seat_write(5), "watch written F.next", "wake 9 500"},
                   EXIT_DONE,
                   "Locked.\n"};
    for (int round = 1; round <= 8; ++round) {
      append(&c.calls, {"peek F.next", "probe F", "clock", "renew 5"});
      c.looks.push_back(ABSENT);
      c.probes.push_back(true);
      c.clocks.push_back(7);
      if (round == 8)
        append(&c.calls, {"identify 5", "peek F.q.1", "close 5", "create F.q.1",
                          seat_write(6)});
      c.calls.push_back("wake 9 500");
    }
    c.owned.push_back(seat_file(1));
    c.looks.push_back(ABSENT);  // the seat's name, at the check
    append(&c.creations, {6, 3});
    append(&c.calls,
           {"peek F.next", "identify 6", "peek F.q.1", "unwatch 9",
            "watch F F.next", "probe F", "create F", LOCK_TEXT, "close 3",
            "unwatch 9", "identify 6", "peek F.q.1", "close 6", "delete F.q.1",
            "peek F.next", "delete F.next"});
    append(&c.looks, {naming_of(1), seat_file(2), seat_file(2), naming_of(1)});
    append(&c.owned, {seat_file(2), seat_file(2)});
    c.probes.push_back(false);
    search_past_own(&c.calls, &c.looks, 1);
    choose_seat(&c, every_seat({}), 2);
    choose_seat(&c, every_seat({}));
    cases.push_back(c);
  }

  {
    // On a share, a link at the named seat, leading to a seat that its
    // waiter renews: one cached look never decides a deletion there, so
    // the link is judged by its own identity, which never changes, as a
    // dead waiter's seat, and deleted (the link, not what it leads to)
    // under the guard after the stale time.
    const scripted_look link(seat_file(1), ENTRY_LINK);
    turn_case c = {
        "on a share a link at the named seat is judged by itself, and deleted",
        LOCK,
        0,
        false,
        {false},
        {naming_of(2), link, naming_of(2), link, link, naming_of(2)},
        {7, 7},
        {5, 6, 4},
        {0, 0, 0},
        {1000, 4000},
        {"peek F.next",
         "peek F.q.2",
         "late F.q.2",
         "steady",
         "probe F",
         "clock",
         "create F.q.3",
         seat_write(5),
         "watch written F.next",
         "wake 9 500",
         "peek F.next",
         "peek F.q.2",
         "late F.q.2",
         "steady",
         "late F.next",
         "create F.next.break",
         guard_write(6),
         "identify 6",
         "close 6",
         "peek F.q.2",
         "delete F.q.2",
         "peek F.next",
         "delete F.next"},
        EXIT_DONE,
        "Locked.\n"};
    c.owned.push_back(G_MADE);
    search(&c.calls, &c.looks, 2, 3);
    name_seat(&c, 3);
    c.looks.push_back(G_OWN);
    append(&c.calls, {"peek F.next.break", "delete F.next.break",
                      "probe F",           "clock",
                      "renew 5",           "wake 9 500",
                      "peek F.next",       "identify 5",
                      "peek F.q.3",        "unwatch 9",
                      "watch F F.next",    "probe F",
                      "create F",          LOCK_TEXT,
                      "close 3",           "unwatch 9",
                      "identify 5",        "peek F.q.3",
                      "close 5",           "delete F.q.3",
                      "peek F.next",       "delete F.next"});
    append(&c.probes, {false, false});
    append(&c.looks,
           {naming_of(3, 2), seat_file(3), seat_file(3), naming_of(3, 2)});
    append(&c.owned, {seat_file(3), seat_file(3)});
    append(&c.creations, {3});
    append(&c.deletions, {0, 0});
    search_past_own(&c.calls, &c.looks, 3);
    choose_seat(&c, every_seat({}, 2));
    c.late = true;
    cases.push_back(c);
  }

  {
    // On a local disk a link at the named seat is plainly no waiter's seat:
    // it is deleted at once (the link, not what it leads to), each file
    // after a second look under the guard, with the naming, and the next
    // seat named; nobody sits in the room yet, so nobody is.
    const scripted_look link(seat_file(1), ENTRY_LINK);
    turn_case c = {
        "a link at the named seat is deleted at once on a local disk",
        LOCK,
        0,
        false,
        {true},
        {naming_of(2), link, link, naming_of(2)},
        {7},
        {6},
        {0, 0, 0},
        {},
        {"peek F.next", "peek F.q.2", "late F.q.2", "late F.next",
         "create F.next.break", guard_write(6), "identify 6", "close 6",
         "peek F.q.2", "delete F.q.2", "peek F.next", "delete F.next"},
        EXIT_DONE,
        "Locked.\n",
        {G_MADE}};
    search(&c.calls, &c.looks, 2, 0);
    c.looks.push_back(G_OWN);
    append(&c.calls,
           {"peek F.next.break", "delete F.next.break", "probe F", "clock",
            "create F.q.3", seat_write(5), "watch written F.next", "wake 9 500",
            "peek F.next", "probe F", "create F", LOCK_TEXT, "close 3",
            "unwatch 9", "identify 5", "peek F.q.3", "close 5", "delete F.q.3",
            "peek F.next"});
    append(&c.creations, {5, 3});
    append(&c.deletions, {0});
    c.probes.push_back(false);
    append(&c.looks, {ABSENT, seat_file(1), ABSENT});
    c.owned.push_back(seat_file(1));
    search_past_own(&c.calls, &c.looks, 3);
    choose_seat(&c, every_seat({}, 2));
    cases.push_back(c);
  }

  {
    // A FIFO at the naming's guard, left there by someone: judged as a
    // guard left by the dead, and deleted after the stale time.
    const scripted_look fifo(identity_of(70, 1, 0), ENTRY_OTHER);
    turn_case c = {"a FIFO at the guard is judged, and deleted",
                   LOCK,
                   5,
                   false,
                   {true, true, true},
                   {naming_of(2), seat_file(1), naming_of(2), seat_file(1),
                    fifo, naming_of(2), seat_file(1)},
                   {100, 100, 100, 106},
                   {5, -1, -1},
                   {0, 0},
                   {1000, 4000, 4000, 7000, 14000},
                   {"clock",
                    "peek F.next",
                    "peek F.q.2",
                    "steady",
                    "probe F",
                    "clock",
                    "create F.q.3",
                    seat_write(5),
                    "watch written F.next",
                    "wake 9 500",
                    "peek F.next",
                    "peek F.q.2",
                    "steady",
                    "late F.next",
                    "create F.next.break",
                    "read F.next.break",
                    "steady",
                    "probe F",
                    "clock",
                    "renew 5",
                    "wake 9 500",
                    "peek F.next",
                    "peek F.q.2",
                    "steady",
                    SWEEP_MARK,
                    "create F.next.break",
                    "read F.next.break",
                    "steady",
                    "read F.next.break",
                    "delete F.next.break",
                    "probe F",
                    "clock",
                    "identify 5",
                    "peek F.q.3",
                    "close 5",
                    "delete F.q.3",
                    "peek F.next",
                    "unwatch 9"},
                   EXIT_TIMED_OUT,
                   "",
                   {seat_file(3)}};
    // At the third look without a renewal of seat 2 the waiter sweeps
    // the other seats for the dead too: none sits there.
    {
      auto at = std::find(c.calls.begin(), c.calls.end(), SWEEP_MARK);
      std::vector<std::string> swept;
      for (int k = 1; k <= ROOM_SEATS; ++k)
        if (k != 2 && k != 3)
          swept.push_back("peek " + seat(k));
      at = c.calls.erase(at);
      c.calls.insert(at, swept.begin(), swept.end());
      c.looks.insert(c.looks.end(), swept.size(), scripted_look(ABSENT));
      append(&c.looks, {fifo, fifo, seat_file(3), ABSENT});
    }
    choose_seat(&c, every_seat({}, 2));
    cases.push_back(c);
  }

  {
    // On a share, a directory at the guard, which lks never deletes: the
    // turns cannot be mended, so the run says so once, leaves the room
    // and takes the free lock as without -f, naming nobody.
    turn_case c = {
        "on a share a directory at the guard turns the turns off for the run",
        LOCK,
        0,
        false,
        {true, true, false},
        {naming_of(2), seat_file(1), naming_of(2), seat_file(1),
         scripted_look(identity_of(70, 1, 0), ENTRY_DIRECTORY), seat_file(3),
         naming_of(2)},
        {7, 7},
        {5, -1, 3},
        {0},
        {1000, 4000},
        {"peek F.next",
         "peek F.q.2",
         "steady",
         "probe F",
         "clock",
         "create F.q.3",
         seat_write(5),
         "watch written F.next",
         "wake 9 500",
         "peek F.next",
         "peek F.q.2",
         "steady",
         "late F.next",
         "create F.next.break",
         "read F.next.break",
         "identify 5",
         "peek F.q.3",
         "close 5",
         "delete F.q.3",
         "peek F.next",
         "probe F",
         "clock",
         "unwatch 9",
         "watch F F.next",
         "wake 9 500",
         "probe F",
         "create F",
         LOCK_TEXT,
         "close 3",
         "unwatch 9"},
        EXIT_DONE,
        "Locked.\n",
        {seat_file(3)}};
    choose_seat(&c, every_seat({}, 2));
    c.late = true;
    c.err =
        "lks: F.next.break is a directory: the turns cannot be mended, and "
        "this run takes the lock as without -f\n";
    cases.push_back(c);
  }

  {
    // On a local disk a directory at the guard stops no mend: the dead
    // waiter on seat 2 and its naming go without the guard, each after a
    // second look, said once, and the queue moves on to the judge's seat.
    const scripted_look directory(identity_of(70, 1, 0), ENTRY_DIRECTORY);
    turn_case c = {
        "on a local disk a directory at the guard is said once, and the "
        "mend goes on without it",
        LOCK,
        0,
        false,
        {true},
        {naming_of(2), seat_file(1), naming_of(2), seat_file(1), directory,
         seat_file(1), naming_of(2)},
        {7, 7},
        {5, -1},
        {0, 0},
        {1000, 4000},
        {"peek F.next", "peek F.q.2", "steady", "probe F", "clock",
         "create F.q.3", seat_write(5), "watch written F.next", "wake 9 500",
         "peek F.next", "peek F.q.2", "steady", "late F.next",
         "create F.next.break", "read F.next.break", "peek F.q.2",
         "delete F.q.2", "peek F.next", "delete F.next"},
        EXIT_DONE,
        "Locked.\n"};
    search(&c.calls, &c.looks, 2, 3);
    name_seat(&c, 3);
    c.creations.push_back(4);
    append(&c.calls,
           {"probe F",        "clock",        "renew 5",     "wake 9 500",
            "peek F.next",    "identify 5",   "peek F.q.3",  "unwatch 9",
            "watch F F.next", "probe F",      "create F",    LOCK_TEXT,
            "close 3",        "unwatch 9",    "identify 5",  "peek F.q.3",
            "close 5",        "delete F.q.3", "peek F.next", "delete F.next"});
    append(&c.probes, {false, false});
    append(&c.looks,
           {naming_of(3, 2), seat_file(3), seat_file(3), naming_of(3, 2)});
    append(&c.owned, {seat_file(3), seat_file(3)});
    append(&c.creations, {3});
    append(&c.deletions, {0, 0});
    search_past_own(&c.calls, &c.looks, 3);
    choose_seat(&c, every_seat({}, 2));
    c.err =
        "lks: F.next.break is a directory: the turns are mended without it\n";
    cases.push_back(c);
  }

  {
    // What the mend of a dead waiter's naming may not delete (another
    // owner's seat or naming in a sticky directory, /tmp) would hold the
    // queue for good: the turns are off for the run, said once, and it
    // takes the free lock at that very look.
    const struct {
      const char* title;
      std::deque<int> deletions;
      std::vector<std::string> mend;
      std::deque<scripted_look> looks;
      const char* said;
    } rows[] = {
        {"a dead waiter's seat that may not be deleted turns the turns off",
         {-1, 0, 0},
         {"peek F.q.2", "delete F.q.2", "peek F.q.2"},
         {seat_file(1), seat_file(1)},
         "F.q.2"},
        {"a dead waiter's naming that may not be deleted turns the turns off",
         {0, -1, 0, 0},
         {"peek F.q.2", "delete F.q.2", "peek F.next", "delete F.next",
          "peek F.next"},
         {seat_file(1), naming_of(2), naming_of(2)},
         "F.next"},
    };
    for (const auto& row : rows) {
      turn_case c = {
          row.title,
          LOCK,
          0,
          false,
          {true, false},
          {naming_of(2), seat_file(1), naming_of(2), seat_file(1)},
          {7},
          {5, 6, 3},
          row.deletions,
          {1000, 4000},
          {"peek F.next", "peek F.q.2", "steady", "probe F", "clock",
           "create F.q.3", seat_write(5), "watch written F.next", "wake 9 500",
           "peek F.next", "peek F.q.2", "steady", "late F.next",
           "create F.next.break", guard_write(6), "identify 6", "close 6"},
          EXIT_DONE,
          "Locked.\n",
          {G_MADE, seat_file(3)}};
      append(&c.calls, row.mend);
      append(&c.looks, row.looks);
      append(&c.calls,
             {"peek F.next.break", "delete F.next.break", "identify 5",
              "peek F.q.3", "close 5", "delete F.q.3", "peek F.next", "probe F",
              "create F", LOCK_TEXT, "close 3", "unwatch 9"});
      append(&c.looks, {scripted_look(G_OWN), seat_file(3), naming_of(2)});
      choose_seat(&c, every_seat({}, 2));
      c.err = std::string("lks: ") + row.said +
              " cannot be deleted: the turns are off, and this run takes the "
              "lock as without -f\n";
      cases.push_back(c);
    }
  }

  {
    // A guard left behind at F.next.break that may not be deleted: no mend
    // can ever be guarded, so the turns are off for the run, said after
    // the guard's own word, and the free lock is taken at that look.
    const scripted_look left(identity_of(70, 1, 0));
    turn_case c = {
        "a guard left behind that may not be deleted turns the "
        "turns off",
        LOCK,
        5,
        false,
        {true, true, false},
        {naming_of(2), seat_file(1), naming_of(2), seat_file(1), left,
         naming_of(2), seat_file(1)},
        {100, 100, 100},
        {5, -1, -1, 3},
        {-1, 0},
        {1000, 4000, 4000, 7000, 14000},
        {"clock",
         "peek F.next",
         "peek F.q.2",
         "steady",
         "probe F",
         "clock",
         "create F.q.3",
         seat_write(5),
         "watch written F.next",
         "wake 9 500",
         "peek F.next",
         "peek F.q.2",
         "steady",
         "late F.next",
         "create F.next.break",
         "read F.next.break",
         "steady",
         "probe F",
         "clock",
         "renew 5",
         "wake 9 500",
         "peek F.next",
         "peek F.q.2",
         "steady",
         SWEEP_MARK,
         "create F.next.break",
         "read F.next.break",
         "steady",
         "read F.next.break",
         "delete F.next.break",
         "peek F.next.break",
         "identify 5",
         "peek F.q.3",
         "close 5",
         "delete F.q.3",
         "peek F.next",
         "probe F",
         "create F",
         LOCK_TEXT,
         "close 3",
         "unwatch 9"},
        EXIT_DONE,
        "Locked.\n",
        {seat_file(3)}};
    auto at = std::find(c.calls.begin(), c.calls.end(), SWEEP_MARK);
    std::vector<std::string> swept;
    for (int k = 1; k <= ROOM_SEATS; ++k)
      if (k != 2 && k != 3)
        swept.push_back("peek " + seat(k));
    at = c.calls.erase(at);
    c.calls.insert(at, swept.begin(), swept.end());
    c.looks.insert(c.looks.end(), swept.size(), scripted_look(ABSENT));
    append(&c.looks, {left, left, left, seat_file(3), naming_of(2)});
    choose_seat(&c, every_seat({}, 2));
    c.err =
        "lks: F.next.break was left by a run that is gone, and cannot be "
        "deleted\n"
        "lks: F.next.break cannot be deleted: the turns are off, and this run "
        "takes the lock as without -f\n";
    cases.push_back(c);
  }

  {
    // Stopped past the stale time, the waiter on seat 1 was judged dead;
    // a newcomer sat on seat 1 and was named.  Continued, the waiter sees
    // its number named but another file on its seat's name: it is not the
    // one named, judges the newcomer's seat instead, sits down anew, and
    // at its timeout deletes only its new seat.
    turn_case c = {
        "a waiter that lost its seat takes no naming of its number, and "
        "deletes nothing of the newcomer's",
        LOCK,
        5,
        false,
        {true, true, true},
        {ABSENT, naming_of(1), seat_file(9), seat_file(9), naming_of(1),
         seat_file(9), seat_file(4), naming_of(1)},
        {100, 100, 100, 106},
        {5, 6},
        {0},
        {2000, 2500},
        {"clock",
         "peek F.next",
         "probe F",
         "clock",
         "create F.q.1",
         seat_write(5),
         "watch written F.next",
         "wake 9 500",
         "peek F.next",
         "identify 5",
         "peek F.q.1",
         "close 5",
         "peek F.q.1",
         "steady",
         "probe F",
         "clock",
         "create F.q.2",
         seat_write(6),
         "wake 9 500",
         "peek F.next",
         "peek F.q.1",
         "steady",
         "probe F",
         "clock",
         "identify 6",
         "peek F.q.2",
         "close 6",
         "delete F.q.2",
         "peek F.next",
         "unwatch 9"},
        EXIT_TIMED_OUT,
        "",
        {seat_file(3), seat_file(4)}};
    // Seat 1 is named and nobody else sits: the waiter sits behind it, on
    // seat 2.
    choose_seat(&c, every_seat({}, 1), 2);
    choose_seat(&c, every_seat({}));
    cases.push_back(c);
  }

  cases.push_back({"-n looks once and never takes a seat",
                   LOCK,
                   -1,
                   false,
                   {true},
                   {ABSENT},
                   {100, 100},
                   {},
                   {},
                   {},
                   {"clock", "peek F.next", "probe F", "clock"},
                   EXIT_TIMED_OUT,
                   ""});

  {
    turn_case c = {
        "a command's release names the next seat before the "
        "lock goes",
        LOCK,
        0,
        true,
        {false, false},
        {ABSENT},
        {},
        {3, 4},
        {0},
        {},
        {"peek F.next", "probe F", "create F", LOCK_TEXT, "identify 3",
         "close 3", "start job", "wait 7", "probe F.next"},
        0,
        "Locked.\n" + std::string(FAKE_COMMAND_OUTPUT) + "Unlocked.\n"};
    search(&c.calls, &c.looks, 0, 3);
    name_seat(&c, 3);
    release_own_lock(&c);
    cases.push_back(c);
  }

  {
    // Seat 1's waiter took the lock while the naming was made: its seat
    // is gone at the second look, so the naming is taken back and seat 2,
    // the next, named instead.
    turn_case c = {
        "a naming whose seat went meanwhile is taken back, and the next "
        "seat named",
        LOCK,
        0,
        true,
        {false},
        {ABSENT},
        {},
        {3, 4, 4},
        {0, 0},
        {},
        {"peek F.next", "probe F", "create F", LOCK_TEXT, "identify 3",
         "close 3", "start job", "wait 7", "probe F.next", "peek F.q.1",
         "create F.next", "write 4 1", "identify 4", "close 4", "probe F.q.1",
         "peek F.next", "delete F.next", "peek F.q.2"},
        0,
        "Locked.\n" + std::string(FAKE_COMMAND_OUTPUT) + "Unlocked.\n"};
    append(&c.probes, {false, false});
    append(&c.looks, {seat_file(1), naming_of(1), seat_file(1)});
    c.owned.push_back(naming_of(1));
    name_seat(&c, 2);
    release_own_lock(&c);
    cases.push_back(c);
  }

  {
    turn_case c = {"unlock -f names the next seat before it deletes",
                   UNLOCK,
                   0,
                   false,
                   {true, false},
                   {},
                   {},
                   {4},
                   {0},
                   {},
                   {"probe F", "probe F.next"},
                   EXIT_DONE,
                   "Unlocked.\n"};
    search(&c.calls, &c.looks, 0, 1);
    name_seat(&c, 1);
    append(&c.calls, {"delete F"});
    cases.push_back(c);
  }

  {
    // A lock named F.q.1 (its own lock text) is no seat: the naming passes
    // it by and names the waiter on seat 2.
    turn_case c = {"a file of another kind at a seat's name is never named",
                   UNLOCK,
                   0,
                   false,
                   {true, false},
                   {OTHER_KIND, seat_file(1)},
                   {},
                   {4},
                   {0},
                   {},
                   {"probe F", "probe F.next", "peek F.q.1", "peek F.q.2"},
                   EXIT_DONE,
                   "Unlocked.\n"};
    name_seat(&c, 2);
    append(&c.calls, {"delete F"});
    cases.push_back(c);
  }

  {
    // Links planted at seats 1 and 2 (to the waiter's own seat, and to
    // nothing) are no waiters: on a local disk the naming deletes them as
    // it passes, the links themselves, and names the waiter on seat 3.
    turn_case c = {
        "links at seats are deleted by the naming that passes them",
        UNLOCK,
        0,
        false,
        {true, false},
        {scripted_look(identity_of(90, 1, 5), ENTRY_LINK),
         scripted_look(identity_of(91, 1, 7), ENTRY_LINK), seat_file(1)},
        {},
        {4},
        {0, 0, 0},
        {},
        {"probe F", "probe F.next", "peek F.q.1", "late F.q.1", "delete F.q.1",
         "peek F.q.2", "late F.q.2", "delete F.q.2", "peek F.q.3"},
        EXIT_DONE,
        "Unlocked.\n"};
    name_seat(&c, 3);
    append(&c.calls, {"delete F"});
    cases.push_back(c);
  }

  // A lock named F.next, of a size that would name a seat: it names
  // nobody, is never judged, and the free lock is taken at once.
  cases.push_back({"a file of another kind at the naming's name names nobody",
                   LOCK,
                   0,
                   false,
                   {false},
                   {OTHER_KIND},
                   {},
                   {3},
                   {},
                   {},
                   {"peek F.next", "probe F", "create F", LOCK_TEXT, "close 3"},
                   EXIT_DONE,
                   "Locked.\n"});

  {
    // The naming of seat 1 beside the run's own seat 1, but its text is
    // another kind's: the run is not named, and the file stays when the run
    // gives its seat up.
    const file_identity other_one = identity_of(50, 1, 1, hash_of("x"));
    turn_case c = {
        "a one-byte file that is no naming is never deleted as one",
        LOCK,
        1,
        false,
        {true, true},
        {ABSENT, other_one, seat_file(1), other_one},
        {100, 100, 102},
        {5},
        {0},
        {},
        {"clock", "peek F.next", "probe F", "clock", "create F.q.1",
         seat_write(5), "watch written F.next", "wake 9 500", "peek F.next",
         "probe F", "clock", "identify 5", "peek F.q.1", "close 5",
         "delete F.q.1", "peek F.next", "unwatch 9"},
        EXIT_TIMED_OUT,
        "",
        {seat_file(1)}};
    choose_seat(&c, every_seat({}));
    cases.push_back(c);
  }

  cases.push_back({"a naming already there is left to the one it names",
                   UNLOCK,
                   0,
                   false,
                   {true, true},
                   {},
                   {},
                   {},
                   {0},
                   {},
                   {"probe F", "probe F.next", "delete F"},
                   EXIT_DONE,
                   "Unlocked.\n"});

  cases.push_back(
      {"wait -f watches the name and wakes through the watch",
       WAIT,
       0,
       false,
       {true, false},
       {},
       {7},
       {},
       {},
       {},
       {"probe F", "clock", "watch F", "wake 9 500", "probe F", "unwatch 9"},
       EXIT_DONE,
       ""});
  return cases;
}

lock_request turns_request(word command, int32_t timeout, bool runs_command) {
  lock_request request = {"F", command == WAIT || command == LOCK,
                          command == LOCK || command == UNLOCK, timeout,
                          runs_command ? COMMAND_LINE : nullptr};
  request.turns = true;
  return request;
}

TEST(turns, join_name_take_and_leave_in_order) {
  for (const turn_case& c : turn_cases()) {
    SCOPED_TRACE(c.title);
    fake = fake_platform{c.probes, c.clocks, c.creations, c.deletions, {}};
    fake.looks = c.looks;
    fake.steadies = c.steadies;
    fake.owned = c.owned;
    fake.late_deletions = c.late;
    fake_command = fake_commands{{7}, {0}};
    lock_request request = turns_request(c.command, c.timeout, c.runs_command);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = c.runs_command ? run_request(request, PROGRAM)
                                : run_wait_loop(request, PROGRAM);
    fflush(stdout);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fake.log, c.calls);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(fake.probes.empty() && fake.clocks.empty() &&
                fake.creations.empty() && fake.deletions.empty() &&
                fake.looks.empty() && fake.steadies.empty() &&
                fake.owned.empty())
        << "results left unused in the script";
  }
}

// An ending signal in the pause: the seat goes before the run ends as the
// signal would have ended it.
void wait_until_a_signal_ends_the_pause() {
  fake = fake_platform{{true}, {7}, {5}, {0}, {}};
  fake.probes.insert(fake.probes.end(), ROOM_SEATS, scripted_probe(false));
  fake.looks = {ABSENT, seat_file(1), ABSENT};
  fake.owned = {seat_file(1)};
  fake.wakes = {SIGTERM};
  run_wait_loop(turns_request(LOCK, 0, false), PROGRAM);
}

TEST(turns, a_signal_in_the_pause_leaves_the_room_first) {
  EXPECT_EXIT(wait_until_a_signal_ends_the_pause(),
              testing::ExitedWithCode(128 + SIGTERM),
              "create F.q.1\n" + seat_write(5) +
                  "\nwatch written F.next\nwake 9 500\nidentify 5\npeek F.q.1\n"
                  "close 5\n"
                  "delete F.q.1\npeek F.next\nend by 15\n$");
}

// A directory or a FIFO at the naming's name, which lks never deletes:
// nobody could be named, so the run says so once on standard error,
// without -v too, and waits and takes the lock as without -f (with the
// watch of wait -f), leaving what stands there.
TEST(turns, a_directory_or_fifo_at_the_naming_turns_them_off_with_a_word) {
  const struct {
    entry_kind kind;
    const char* err;
  } rows[] = {
      {ENTRY_DIRECTORY,
       "lks: F.next is a directory: the turns are off, and this run takes the "
       "lock as without -f\n"},
      {ENTRY_OTHER,
       "lks: F.next is not a file: the turns are off, and this run takes the "
       "lock as without -f\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.err);
    fake = fake_platform{{true, false}, {7}, {3}, {}, {}};
    fake.looks = {scripted_look(identity_of(70, 1, 0), row.kind)};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_wait_loop(turns_request(LOCK, 0, false), PROGRAM), EXIT_DONE);
    fflush(stdout);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Locked.\n");
    EXPECT_EQ(err, row.err);
    std::vector<std::string> expected = {
        "peek F.next", "probe F",  "clock",   "watch F F.next", "wake 9 500",
        "probe F",     "create F", LOCK_TEXT, "close 3",        "unwatch 9"};
    EXPECT_EQ(fake.log, expected);
    EXPECT_TRUE(fake.looks.empty() && fake.probes.empty());
  }
}

// A pattern names no one file: -f then changes no call of the run.
TEST(turns, a_pattern_takes_no_turns) {
  fake = fake_platform{{true, false}, {7}, {3}, {}, {}};
  lock_request request = turns_request(LOCK, 0, false);
  request.file_name = "F*";
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_wait_loop(request, PROGRAM), EXIT_DONE);
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  std::vector<std::string> expected = {"probe F*", "clock",     "pause 500",
                                       "probe F*", "create F*", LOCK_TEXT,
                                       "close 3"};
  EXPECT_EQ(fake.log, expected);
}

}  // namespace
