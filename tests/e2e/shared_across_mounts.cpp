#include "shared_across_mounts.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"

namespace {

// The slot that "Locked NAME.r.K." names after the progress line, or 0
// when out is not that, up to the text that follows it.
int slot_taken(const std::string& out, const std::string& name,
               const std::string& after) {
  const std::string head =
      progress_text("lock", name) + "Locked " + name + ".r.";
  if (out.compare(0, head.size(), head) != 0)
    return 0;
  size_t end = out.find(".\n", head.size());
  if (end == std::string::npos || out.substr(end + 2) != after)
    return 0;
  int slot = atoi(out.c_str() + head.size());
  return std::to_string(slot) == out.substr(head.size(), end - head.size())
             ? slot
             : 0;
}

int local_entries_starting(const scratch_dir& dir, const std::string& head) {
  int found = 0;
  for (const std::string& entry : entries(dir.path))
    found += entry.compare(0, head.size(), head) == 0;
  return found;
}

// On every running copy of the server's.
void expect_nothing_left(const two_mounts& mounts, const std::string& lock,
                         int slots) {
  EXPECT_EQ(server_copies(mounts, lock), 0) << server_text(mounts, lock);
  EXPECT_EQ(server_copies(mounts, lock + ".break"), 0);
  for (int slot = 1; slot <= slots; ++slot)
    EXPECT_EQ(server_copies(mounts, lock + ".r." + std::to_string(slot)), 0)
        << "slot " << slot;
}

// A party of the loop: until "stop" appears, its lock and a command that
// counts it inside, then a pause.  A reader makes readers/PID, a writer
// the directory writer; each, once inside, looks for the other kind (and
// a reader for more readers than the room holds) and says in "errors"
// what it found.  Each hold adds a line to "holds": r or w.  Readers
// hold longer than writers, so that they are often in together and a
// leave beside another reader is common, and pause longer, so that
// without -f a writer still finds the lock free now and then.
std::string party_script(const std::string& lock, const std::string& words,
                         bool reader, int room) {
  const std::string inside =
      reader ? "mkdir readers/$$;"
               " [ -d writer ] && echo \"a reader beside a writer\" >>errors;"
               " [ $(ls readers | wc -l) -gt " +
                   std::to_string(room) + " ] && echo \"more readers than " +
                   std::to_string(room) +
                   "\" >>errors;"
                   " echo r >>holds; sleep 0.3; rmdir readers/$$"
             : "mkdir writer || echo \"two writers\" >>errors;"
               " [ -n \"$(ls readers)\" ] &&"
               " echo \"a writer beside a reader\" >>errors;"
               " echo w >>holds; sleep 0.1; rmdir writer";
  return "while [ ! -e stop ]; do\n"
         "  $LKS " +
         words + " -t 60 lock '" + lock + "' -- sh -c '" + inside +
         "' >/dev/null ||"
         " { echo \"a " +
         (reader ? "reader" : "writer") +
         "'s lock ended with $?\" >>errors; exit 1; }\n"
         "  sleep " +
         (reader ? "0.5" : "0.3") +
         "\n"
         "done\n";
}

void readers_on_both_mounts_are_inside_together(const scratch_dir& dir,
                                                const two_mounts& mounts) {
  const int ROOM = 4;
  std::vector<std::string> names;
  std::vector<running_lks> readers;
  for (int r = 0; r < ROOM; ++r) {
    names.push_back(r % 2 ? mounts.on_b("R") : mounts.on_a("R"));
    readers.push_back(start_lks(
        dir,
        {"-r", std::to_string(ROOM), "-t", "30", "lock", names.back(), "--",
         "sh", "-c", "touch in.$$; while [ ! -e go ]; do sleep 0.05; done"}));
  }
  EXPECT_TRUE(eventually(
      [&] { return local_entries_starting(dir, "in.") == ROOM; }, 40))
      << "the readers were not all inside at once";
  EXPECT_TRUE(is_shared_hold_text(server_text(mounts, "R")));
  for (int slot = 1; slot <= ROOM; ++slot)
    EXPECT_NE(server_text(mounts, "R.r." + std::to_string(slot)), "<missing>")
        << "slot " << slot;
  for (const std::string& fifth : {mounts.on_a("R"), mounts.on_b("R")}) {
    run_result full = run_lks(dir, {"-r", "4", "-n", "lock", fifth});
    EXPECT_EQ(full.status, 10) << fifth;
    EXPECT_EQ(full.out, progress_text("lock", fifth));
  }
  write_text(dir / "go", "");
  std::set<int> slots;
  for (int r = 0; r < ROOM; ++r) {
    run_result done = finish_lks(readers[r]);
    EXPECT_EQ(done.status, 0);
    int slot = slot_taken(done.out, names[r], "Unlocked.\n");
    EXPECT_TRUE(slot >= 1 && slot <= ROOM) << done.out;
    slots.insert(slot);
  }
  EXPECT_EQ(slots.size(), static_cast<size_t>(ROOM))
      << "two readers named one slot";
  expect_nothing_left(mounts, "R", ROOM);
  for (const std::string& entry : entries(dir.path))
    unlink((dir / entry).c_str());
}

void a_writer_on_one_mount_is_never_beside_a_reader_on_the_other(
    const scratch_dir& dir, const two_mounts& mounts) {
  const int ROOM = 2;
  const int READERS_PER_MOUNT = 2;
  const int WRITERS_PER_MOUNT = 1;
  const double LOOPING_SECONDS = 5;
  run_options bounded;
  bounded.limit_seconds = 120;
  // Every party of the lock alike: all take turns, or none does.
  for (const char* options : {"", "-f"}) {
    SCOPED_TRACE(*options ? "with -f" : "without -f");
    ASSERT_EQ(mkdir((dir / "readers").c_str(), 0755), 0);
    std::vector<running_lks> parties;
    const std::string room =
        std::string(options) + " -r " + std::to_string(ROOM);
    for (int p = 0; p < 2 * (READERS_PER_MOUNT + WRITERS_PER_MOUNT); ++p) {
      bool reader = p < 2 * READERS_PER_MOUNT;
      parties.push_back(
          start_shell(dir,
                      party_script(p % 2 ? mounts.on_b("W") : mounts.on_a("W"),
                                   reader ? room : options, reader, ROOM),
                      bounded));
    }
    sleep_seconds(LOOPING_SECONDS);
    write_text(dir / "stop", "");
    for (running_lks& party : parties)
      EXPECT_EQ(finish_lks(party).status, 0);
    EXPECT_EQ(read_text(dir / "errors"), "<missing>");
    std::string holds = read_text(dir / "holds");
    EXPECT_GE(count_of(holds, "r"), static_cast<size_t>(2 * READERS_PER_MOUNT))
        << holds;
    EXPECT_GE(count_of(holds, "w"), static_cast<size_t>(2 * WRITERS_PER_MOUNT))
        << holds;
    expect_nothing_left(mounts, "W", ROOM);
    EXPECT_EQ(server_copies(mounts, "W.next"), 0);
    for (int seat = 1; seat <= 8; ++seat)
      EXPECT_EQ(server_copies(mounts, "W.q." + std::to_string(seat)), 0)
          << "seat " << seat;
    rmdir((dir / "readers").c_str());
    for (const char* file : {"stop", "holds", "errors"})
      unlink((dir / file).c_str());
  }
}

void a_leave_keeps_the_lock_for_a_reader_on_the_other_mount(
    const scratch_dir& dir, const two_mounts& mounts) {
  struct leave_case {
    const char* title;
    bool first_leaves_first;  // the reader on A, who joined first
    // Between the leaves, for the writer's polls to find the lock gone if
    // it were; none, so that the second leave's mount may still hold the
    // first one's slot as it saw it (GlusterFS keeps it for a second).
    double between;
  };
  const leave_case cases[] = {
      {"the reader on A leaves first", true, 1.5},
      {"the reader on B leaves first", false, 1.5},
      {"the reader on B leaves at once after the reader on A", true, 0},
  };
  const std::string a = mounts.on_a("K");
  const std::string b = mounts.on_b("K");
  for (const leave_case& c : cases) {
    SCOPED_TRACE(c.title);
    run_result joined_a = run_lks(dir, {"-r", "2", "-t", "20", "lock", a});
    EXPECT_EQ(joined_a.status, 0);
    EXPECT_EQ(joined_a.out,
              progress_text("lock", a) + "Locked " + a + ".r.1.\n");
    run_result joined_b = run_lks(dir, {"-r", "2", "-t", "20", "lock", b});
    EXPECT_EQ(joined_b.status, 0);
    EXPECT_EQ(joined_b.out,
              progress_text("lock", b) + "Locked " + b + ".r.2.\n");
    // Each mount looks at the other's slot: its cache now holds it as
    // present, also once the other mount has deleted it.
    struct stat seen;
    EXPECT_EQ(lstat((a + ".r.2").c_str(), &seen), 0);
    EXPECT_EQ(lstat((b + ".r.1").c_str(), &seen), 0);
    running_lks writer = start_lks(dir, {"-t", "20", "lock", b});
    ASSERT_TRUE(mounts.until_waiting(writer));
    const std::string first = c.first_leaves_first ? a + ".r.1" : b + ".r.2";
    const std::string second = c.first_leaves_first ? b + ".r.2" : a + ".r.1";
    run_result left = run_lks(dir, {"-r", "2", "-t", "20", "unlock", first});
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(left.out, progress_text("unlock", first) + "Unlocked.\n");
    EXPECT_TRUE(is_shared_hold_text(server_text(mounts, "K")))
        << "the first leave deleted the lock while a reader was in";
    sleep_seconds(c.between);
    EXPECT_FALSE(has_ended(writer)) << "the writer got in beside a reader";
    run_result last = run_lks(dir, {"-r", "2", "-t", "20", "unlock", second});
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(last.out, progress_text("unlock", second) + "Unlocked.\n");
    run_result taken = finish_lks(writer);
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.out, progress_text("lock", b) + "Locked.\n");
    EXPECT_EQ(server_text(mounts, "K"), lock_text(lks_program_path()));
    EXPECT_EQ(run_lks(dir, {"-t", "20", "unlock", a}).status, 0);
    expect_nothing_left(mounts, "K", 2);
  }
}

void a_reader_never_joins_a_hold_left_through_the_other_mount(
    const scratch_dir& dir, const two_mounts& mounts) {
  struct left_case {
    const char* title;
    bool writer_takes;  // a plain lock through A in the hold's place
    std::vector<std::string> words;
    int status;
    bool joins;  // the reader ends in a hold of its own making
  };
  const left_case cases[] = {
      {"a writer's lock in its place", true, {"-r", "2", "-n"}, 10, false},
      {"nothing in its place", false, {"-r", "2", "-t", "20"}, 0, true},
  };
  const std::string a = mounts.on_a("J");
  const std::string b = mounts.on_b("J");
  for (const left_case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(run_lks(dir, {"-r", "2", "-t", "20", "lock", a}).out,
              progress_text("lock", a) + "Locked " + a + ".r.1.\n");
    // B reads the hold's NAME (once its client has let the last case's lock
    // go): its client now holds it, text and all, also once A has deleted
    // it (GlusterFS for about a second).
    EXPECT_TRUE(eventually([&] { return is_shared_hold_text(read_text(b)); },
                           mounts.traits.seen_bound_seconds));
    EXPECT_EQ(run_lks(dir, {"-r", "2", "-t", "20", "unlock", a + ".r.1"}).out,
              progress_text("unlock", a + ".r.1") + "Unlocked.\n");
    if (c.writer_takes) {
      EXPECT_EQ(run_lks(dir, {"-t", "20", "lock", a}).status, 0);
    }
    std::vector<std::string> words = c.words;
    words.push_back("lock");
    words.push_back(b);
    run_result reader = run_lks(dir, words);
    EXPECT_EQ(reader.status, c.status);
    EXPECT_EQ(reader.out, progress_text("lock", b) +
                              (c.joins ? "Locked " + b + ".r.1.\n" : ""));
    if (c.writer_takes) {
      EXPECT_EQ(server_text(mounts, "J"), lock_text(lks_program_path()))
          << "the writer's lock is not what stands";
      EXPECT_EQ(server_copies(mounts, "J.r.1"), 0)
          << "the reader left its slot beside the writer's lock";
      EXPECT_EQ(run_lks(dir, {"-t", "20", "unlock", a}).status, 0);
    } else {
      EXPECT_TRUE(is_shared_hold_text(server_text(mounts, "J")))
          << "the reader is in a hold whose NAME the server does not hold: "
          << server_text(mounts, "J");
      EXPECT_EQ(
          run_lks(dir, {"-r", "2", "-t", "20", "unlock", b + ".r.1"}).status,
          0);
    }
    expect_nothing_left(mounts, "J", 2);
  }
}

void a_reader_renewing_through_one_mount_holds_until_it_is_killed(
    const scratch_dir& dir, const two_mounts& mounts) {
  const std::string a = mounts.on_a("L");
  const std::string b = mounts.on_b("L");
  EXPECT_EQ(run_lks(dir, {"-r", "2", "-t", "20", "lock", a}).out,
            progress_text("lock", a) + "Locked " + a + ".r.1.\n");
  running_lks reader = start_lks(
      dir, {"-s", "2", "-r", "2", "-t", "20", "lock", b, "--", "sh", "-c",
            "echo $$ >command.pid.new; mv command.pid.new command.pid;"
            " exec sleep 60"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "command.pid"); }, 20));
  // The reader on B renews the lock that A made: longer than the lease,
  // however coarse the share's time stamps, a writer's lease through A
  // must not break it.
  run_result early = run_lks(dir, {"-s", "2", "-t", "8", "lock", a});
  EXPECT_EQ(early.status, 10);
  EXPECT_EQ(early.out, progress_text("lock", a))
      << "a lock that a living reader renews was broken";
  // A leaves; B's reader dies as a power cut leaves it.
  EXPECT_EQ(run_lks(dir, {"-r", "2", "-t", "20", "unlock", a + ".r.1"}).status,
            0);
  kill(reader.pid, SIGKILL);
  finish_lks(reader);
  kill(atoi(read_text(dir / "command.pid").c_str()), SIGKILL);
  unlink((dir / "command.pid").c_str());
  EXPECT_TRUE(is_shared_hold_text(server_text(mounts, "L")));
  run_result writer = run_lks(dir, {"-s", "2", "-t", "60", "lock", a});
  EXPECT_EQ(writer.status, 0);
  EXPECT_EQ(writer.out, progress_text("lock", a) + "Removed stale lock " + a +
                            ".\nLocked.\n");
  EXPECT_EQ(run_lks(dir, {"-t", "20", "unlock", a}).status, 0);
  // The dead reader's slot is cleared by the next fresh hold, through
  // either mount.
  EXPECT_EQ(server_copies(mounts, "L.r.2"), mounts.traits.copies);
  EXPECT_EQ(run_lks(dir, {"-r", "2", "-t", "20", "lock", a}).out,
            progress_text("lock", a) + "Locked " + a + ".r.1.\n");
  EXPECT_EQ(run_lks(dir, {"-r", "2", "-t", "20", "unlock", a + ".r.1"}).status,
            0);
  expect_nothing_left(mounts, "L", 2);
}

// On a share a join into a held hold waits two seconds, its slot made,
// before it counts as in (doc/usage.md): a SIGTERM in that wait takes the
// slot away first and ends lks by the signal, before "Locked" and before
// any command.  Both forms: the hold is held through A by a command.
void a_signal_in_a_joins_settling_wait_takes_its_slot_away(
    const scratch_dir& dir, const two_mounts& mounts) {
  const std::string a = mounts.on_a("S");
  const std::string b = mounts.on_b("S");
  for (bool with_command : {false, true}) {
    SCOPED_TRACE(with_command ? "a join for a command" : "a join of a script");
    running_lks holder = start_lks(dir, {"-r", "3", "-t", "20", "lock", a, "--",
                                         "sh", "-c", ": >held; exec sleep 8"});
    ASSERT_TRUE(eventually([&] { return exists(dir / "held"); }, 20));
    std::vector<std::string> words = {"-r", "3", "-t", "30", "lock", b};
    if (with_command)
      words.insert(words.end(), {"--", "sh", "-c", ": >ran"});
    running_lks joiner = start_lks(dir, words);
    ASSERT_TRUE(
        eventually([&] { return server_copies(mounts, "S.r.2") > 0; }, 20))
        << "the join never made its slot";
    kill(joiner.pid, SIGTERM);
    run_result ended = finish_lks(joiner);
    EXPECT_EQ(ended.status, 128 + SIGTERM);
    EXPECT_EQ(ended.out, progress_text("lock", b));
    EXPECT_FALSE(exists(dir / "ran")) << "the command ran";
    EXPECT_EQ(server_copies(mounts, "S.r.2"), 0) << "the slot was left";
    EXPECT_EQ(finish_lks(holder).status, 0);
    expect_nothing_left(mounts, "S", 3);
    unlink((dir / "held").c_str());
  }
}

#define ROW(name)        \
  two_mount_row {        \
#name, name, nullptr \
  }

}  // namespace

const std::vector<two_mount_row>& shared_rows() {
  static const std::vector<two_mount_row> rows = {
      ROW(readers_on_both_mounts_are_inside_together),
      ROW(a_writer_on_one_mount_is_never_beside_a_reader_on_the_other),
      ROW(a_leave_keeps_the_lock_for_a_reader_on_the_other_mount),
      ROW(a_reader_never_joins_a_hold_left_through_the_other_mount),
      ROW(a_reader_renewing_through_one_mount_holds_until_it_is_killed),
      ROW(a_signal_in_a_joins_settling_wait_takes_its_slot_away),
  };
  return rows;
}
