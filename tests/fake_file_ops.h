// A scripted stand-in for the platform: each call takes its result from a
// queue the test fills and leaves a line in a log, so a test can check the
// exact order of probes, clock readings, pauses and actions without any
// real file or sleep.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/sightings.h"

// A probe's scripted answer: true and false for present and absent, or any
// probe_answer, PROBE_UNKNOWN included.
struct scripted_probe {
  scripted_probe(bool present)
      : answer(present ? PROBE_PRESENT : PROBE_ABSENT) {}
  scripted_probe(probe_answer given) : answer(given) {}
  probe_answer answer;
};

// A look that reads the identity (probe_file_identity), or the holder's
// read of its own file's: present with an identity, or an answer without.
struct scripted_look {
  scripted_look(const file_identity& seen)
      : answer(PROBE_PRESENT), identity(seen), known(true) {}
  scripted_look(probe_answer given) : answer(given), identity(), known(false) {}
  // What look_without_following ("peek NAME") finds other than a file.
  scripted_look(const file_identity& seen, entry_kind found)
      : answer(PROBE_PRESENT), identity(seen), known(true), kind(found) {}
  // What read_without_following ("read NAME") finds: a file and the start
  // of its text.
  scripted_look(const file_identity& seen, const char* start)
      : answer(PROBE_PRESENT), identity(seen), known(true), text(start) {}
  probe_answer answer;
  file_identity identity;
  bool known;
  entry_kind kind = ENTRY_FILE;
  const char* text = nullptr;  // none: an empty text
};

// An identity for a script: a file by its inode, changed at a time, on a
// file system whose time stamps hold fractions of a second; its text's
// hash, or 0 for a text that was not read.
inline file_identity identity_of(uint64_t inode, int64_t changed,
                                 int64_t size = 40, uint64_t text_hash = 0) {
  return file_identity{1, inode, changed, 250000000, size, text_hash};
}

// The byte that draw_unique_bytes gives every time, so that a test knows
// the mark of a lock taken under a lease.
const unsigned char FAKE_UNIQUE_BYTE = 0xA7;

// What an earlier run kept of a lock, for recall_sightings.
struct kept_sightings {
  file_sighting lock;
  file_sighting guard;
};

struct fake_platform {
  std::deque<scripted_probe> probes;  // true: a regular file is there
  std::deque<uint32_t> clocks;        // readings of clock_seconds
  std::deque<int> creations;  // handles; negative: fails (open_for_times too)
  std::deque<int> deletions;  // 0: deleted
  std::vector<std::string> log;  // "probe NAME", "clock", "pause 500", ...
  // "look NAME": probe_file_identity; "peek NAME": look_without_following
  std::deque<scripted_look> looks = {};
  std::deque<uint64_t> steadies = {};    // readings of steady_milliseconds
  std::deque<scripted_look> owned = {};  // "identify H": read_file_identity
  // "recall NAME": what each recall_sightings finds; none left: nothing.
  std::deque<kept_sightings> recalls = {};
  // What remember_sightings ("remember NAME") was handed, in order.
  std::vector<kept_sightings> remembered = {};
  // What each write_file answers, unlogged: false, the write failed or was
  // cut short; none left: every byte written.
  std::deque<bool> writes = {};
  // What last_failure_reason answers, unlogged.
  const char* failure_reason = nullptr;
  // What creation_lost_race answers, unlogged: true, a failed creation was
  // a race lost to another holder's file.
  bool lost_race = false;
  // What start_file_watch ("watch NAME NAME...") answers.
  int watch = 9;
  // What each pause_or_wake ("wake W 500") answers: an ending signal's
  // number; none left: 0, the pause ended as pauses do.
  std::deque<int> wakes = {};
  // What shows_deletions_late ("late NAME") answers.
  bool late_deletions = false;
  // What non_exclusive_client answers, unlogged, so that the rows of every
  // lock keep their calls: null, the file system creates exclusively.
  const char* non_exclusive = nullptr;
  // The names non_exclusive_client was asked about, in order.
  std::vector<std::string> asked_exclusive = {};
  // is_path_separator as on Windows, where "\" separates too, rather than
  // as on POSIX; unlogged.
  bool backslash_separates = false;
  // Whether hold_ending_signals and let_ending_signals_through are logged
  // ("hold signals", "let signals through"), for the rows whose order they
  // are part of.
  bool signal_holds_logged = false;
  // stored_name_length as on Windows, where the dots and blanks that end a
  // name are not stored, rather than as on POSIX; unlogged.
  bool strips_trailing_dots = false;
};

// The script and the log of the running test; reset it in SetUp.
extern fake_platform fake;
