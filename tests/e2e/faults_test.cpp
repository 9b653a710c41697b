// Lasting faults of the file system, hostile names and planted links: every
// run ends with a clear status, retries at the poll interval rather than in
// a spin, and writes no file where it should not.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

bool is_root() {
  return geteuid() == 0;
}

bool strace_works() {
  static const bool works =
      system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
  return works;
}

struct fault_case {
  const char* title;
  std::string word;
  std::string name;
  bool tries;  // the run reaches the creation or deletion (seen by strace)
};

// A run whose creations and deletions are counted, where strace can trace
// them, so that a spin shows as a count and not only as CPU time.
struct counted_run {
  running_lks child;
  std::string trace;  // empty: not counted
};

int count_attempts(const std::string& trace) {
  std::istringstream text(read_text(trace));
  int attempts = 0;
  for (std::string line; std::getline(text, line);)
    if (line.find("resumed>") == std::string::npos &&
        (line.find("O_EXCL") != std::string::npos ||
         line.find("unlink") != std::string::npos))
      ++attempts;
  return attempts;
}

class faults : public testing::Test {
 protected:
  scratch_dir dir;
  scratch_dir traces;  // apart, so that dir holds only what the case made
  int traced = 0;

  // blind: the probe's stat of the name is told that nothing is there, as
  // when a link is planted between the probe and the creation; only strace
  // can do that.
  counted_run start_counted(const std::vector<std::string>& args,
                            run_options options, bool blind) {
    counted_run run;
    if (strace_works() && target_is_posix()) {
      run.trace = traces / std::to_string(traced++);
      // open and unlink too: the C library may call them, not the *at forms.
      std::string calls = "trace=?open,openat,?unlink,unlinkat";
      std::vector<std::string> words = {"strace", "-f", "-qq", "-o", run.trace};
      if (blind) {
        calls += ",%%stat";
        words.insert(words.end(),
                     {"-P", args.back(), "-e", "inject=%%stat:error=ENOENT"});
      }
      words.insert(words.end(), {"-e", calls});
      words.insert(words.end(), options.prefix.begin(), options.prefix.end());
      options.prefix = words;
      // LeakSanitizer cannot run under ptrace; leaks are the dev suite's.
      options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    run.child = start_lks(dir, args, options);
    return run;
  }

  // Started all at once, so that the table costs one timeout, not one per
  // row; each must end with 10 after its timeout, having made about one
  // attempt per poll interval.
  void expect_paced(const std::vector<fault_case>& cases,
                    const run_options& options = {}, bool blind = false) {
    std::vector<counted_run> runs;
    for (const fault_case& c : cases)
      runs.push_back(
          start_counted({"-t", "1", c.word, c.name}, options, blind));
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].title);
      run_result r = finish_lks(runs[i].child);
      EXPECT_EQ(r.status, 10);
      EXPECT_EQ(r.out, lines(progress_text(cases[i].word, cases[i].name)));
      EXPECT_GE(r.seconds, 1.0);
      EXPECT_LT(r.seconds, 10.0 + start_allowance());
      EXPECT_LT(r.cpu_seconds, 0.5 + start_cpu_allowance())
          << "a spin shows as CPU";
      if (!runs[i].trace.empty()) {
        int attempts = count_attempts(runs[i].trace);
        EXPECT_LE(attempts, r.seconds / 0.5 + 2)
            << "creations or deletions tried, at most one per poll interval";
        if (cases[i].tries) {
          EXPECT_GE(attempts, 1) << "the case never reached the file step";
        }
      }
    }
  }
};

TEST_F(faults, a_name_that_cannot_be_made_is_paced) {
  write_text(dir / "plain", "x");
  write_text(dir / "held.lck", "x");
  std::string too_long_a_component(300, 'n');
  std::string too_long_a_path;
  for (int i = 0; i < 2100; ++i)
    too_long_a_path += "./";  // each step resolves; only the length fails
  too_long_a_path += "L";
  // Where no file can be, unlock waits for one and never tries to delete.
  std::vector<fault_case> cases = {
      {"lock in a missing directory", "lock", "no-such-dir/L", true},
      {"lock below a regular file", "lock", "plain/L", true},
      {"waitfor below a regular file", "waitfor", "plain/L", false},
      {"unlock below a regular file", "unlock", "plain/L", false},
      {"lock, a component past NAME_MAX", "lock", too_long_a_component, true},
      {"lock, an empty name", "lock", "", true},
      {"waitfor, an empty name", "waitfor", "", false},
      {"unlock, an empty name", "unlock", "", false},
      // A pattern finds files but names none to make or delete: neither a
      // file called "*.new" appears nor is held.lck deleted, and nothing
      // is even tried.
      {"lock, a pattern that matches nothing", "lock", "*.new", false},
      {"unlock, a pattern", "unlock", "*.lck", false},
  };
  // Windows limits the path that a name resolves to, not the name's own
  // length, so there this one is plain L (see the Windows cases).
  if (target_is_posix()) {
    cases.push_back(
        {"lock, a path past PATH_MAX", "lock", too_long_a_path, true});
    cases.push_back(
        {"waitfor, a path past PATH_MAX", "waitfor", too_long_a_path, false});
    cases.push_back(
        {"unlock, a path past PATH_MAX", "unlock", too_long_a_path, false});
  }
  expect_paced(cases);
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"held.lck", "plain"}));
}

TEST_F(faults, no_right_to_write_is_paced) {
  if (!target_is_posix())
    GTEST_SKIP() << "file modes and other users are POSIX cases";
  mkdir((dir / "closed").c_str(), 0755);
  write_text(dir / "closed/F", "kept\n");
  run_options caller;
  if (is_root()) {
    // Root may write anywhere: the run must be another user's.
    chmod(dir.path.c_str(), 0755);
    caller.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                     "--clear-groups"};
    run_result probe = run_lks(dir, {"-?", "x"}, caller);
    if (probe.status != 255)
      GTEST_SKIP() << "user 65534 cannot run " << lks_program()
                   << " through setpriv (status " << probe.status << ")";
  } else {
    chmod((dir / "closed").c_str(), 0555);
  }
  expect_paced(
      {{"lock in a directory closed to the caller", "lock", "closed/L", true},
       {"unlock of a file there", "unlock", "closed/F", true}},
      caller);
  EXPECT_EQ(entries(dir / "closed"), std::vector<std::string>{"F"});
  EXPECT_EQ(read_text(dir / "closed/F"), "kept\n");
}

// The case runs in a private mount namespace with a small tmpfs on the
// directory named by $0; what the run left there is copied out before the
// namespace goes: L to $0.lock, F to $0.kept.
std::vector<std::string> on_private_tmpfs(const std::string& mount_options,
                                          const std::string& setup) {
  return {"unshare", "-m", "sh", "-c",
          "mount -t tmpfs -o " + mount_options + " tmpfs \"$0\" || exit 99\n" +
              setup +
              "\n\"$@\"\n"
              "status=$?\n"
              "if [ -e \"$0/L\" ]; then cat \"$0/L\" >\"$0.lock\"; fi\n"
              "if [ -e \"$0/F\" ]; then cat \"$0/F\" >\"$0.kept\"; fi\n"
              "exit $status\n"};
}

class mounted_faults : public faults {
 protected:
  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "mount namespaces are a Linux case";
    if (!is_root())
      GTEST_SKIP() << "mounting a tmpfs needs root";
    mkdir((dir / "probe").c_str(), 0755);
    run_options options = mounted("probe", "size=16k", "");
    if (run_lks(dir, {"-?", "x"}, options).status != 255)
      GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace";
    rmdir((dir / "probe").c_str());
  }

  run_options mounted(const std::string& point,
                      const std::string& mount_options,
                      const std::string& setup) {
    run_options options;
    options.prefix = on_private_tmpfs(mount_options, setup);
    options.prefix.push_back(point);  // $0 of the script
    return options;
  }
};

TEST_F(mounted_faults, a_read_only_file_system_is_paced) {
  mkdir((dir / "ro").c_str(), 0755);
  const std::string read_only =
      "echo kept >\"$0/F\" && mount -o remount,ro \"$0\" || exit 99";
  run_options options = mounted("ro", "size=16k", read_only);
  expect_paced({{"lock on a read-only file system", "lock", "ro/L", true},
                {"unlock on it", "unlock", "ro/F", true}},
               options);
  EXPECT_FALSE(exists(dir / "ro.lock"));
  EXPECT_EQ(read_text(dir / "ro.kept"), "kept\n");
}

// Full, the creation or the write may fail: a lock reported as taken must
// exist, with whatever part of its text fitted; one not taken is paced.
TEST_F(mounted_faults, a_full_file_system_never_reports_a_lock_without_a_file) {
  struct full_case {
    const char* title;
    const char* mount_options;
    std::string fill;
    int status;  // -1: either outcome is sound
  };
  const std::string fill_blocks =
      "dd if=/dev/zero of=\"$0/blocks\" bs=1k 2>/dev/null; true";
  const std::string fill_inodes =
      "i=0; while [ $i -lt 100 ] && touch \"$0/i$i\" 2>/dev/null; do "
      "i=$((i + 1)); done";
  const full_case cases[] = {
      {"no block left", "size=16k", fill_blocks, -1},
      {"no inode left", "size=64k,nr_inodes=8", fill_inodes, 10},
      {"neither left", "size=16k,nr_inodes=8", fill_inodes + "\n" + fill_blocks,
       10},
  };
  const std::string lock_line = lock_text(lks_program_path());
  for (const full_case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string point = "full" + std::to_string(&c - cases);
    mkdir((dir / point).c_str(), 0755);
    run_result r = run_lks(dir, {"-t", "1", "lock", point + "/L"},
                           mounted(point, c.mount_options, c.fill));
    if (c.status >= 0) {
      EXPECT_EQ(r.status, c.status);
    }
    std::string attempt = progress_text("lock", point + "/L");
    if (r.status == 0) {
      EXPECT_EQ(r.out, lines(attempt + "Locked.\n"));
      ASSERT_TRUE(exists(dir / (point + ".lock"))) << "reported, not made";
      std::string text = read_text(dir / (point + ".lock"));
      EXPECT_EQ(text, lock_line.substr(0, text.size()));
    } else {
      EXPECT_EQ(r.status, 10);
      EXPECT_EQ(r.out, lines(attempt));
      EXPECT_FALSE(exists(dir / (point + ".lock")));
      EXPECT_LT(r.cpu_seconds, 0.5) << "a spin shows as CPU";
    }
  }
}

// Each name below directory, with a file's text after it: what a run that
// makes and deletes nothing leaves as it found it.
std::vector<std::string> contents(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : entries(directory)) {
    std::string path = directory + "/" + name;
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      found.push_back(name + "/");
      for (const std::string& inner : contents(path))
        found.push_back(name + "/" + inner);
    } else {
      found.push_back(name + ": " + read_text(path));
    }
  }
  return found;
}

// The answers of a file system that could not be asked (a share whose
// server or connection is gone), made by strace where lks asks: the stat
// of the name, the open that confirms a file, the read of a pattern's
// directory.  Such an answer is neither presence nor absence: every word
// gives up with 10 and makes or deletes nothing, though the true answer
// would end most of them at once.  All the runs at once, for one timeout.
TEST_F(faults, an_answer_that_could_not_be_had_satisfies_no_word) {
  if (!target_is_posix())
    GTEST_SKIP() << "strace follows a Linux process";
  if (!strace_works())
    GTEST_SKIP() << "only strace can make the file system answer so";
  const char* const COULD_NOT_ASK[] = {
      "EIO",       "ENOTCONN",     "ESTALE",   "ETIMEDOUT",
      "EHOSTDOWN", "EHOSTUNREACH", "ENETDOWN", "ENETUNREACH"};
  const char* const AT_STAT = "%%stat";
  const char* const AT_OPEN = "openat";
  const char* const AT_READ = "?getdents,getdents64";
  struct unknown_case {
    const char* calls;  // those that fail, in strace's terms
    const char* word;
    const char* name;
    const char* failing;    // the path whose calls fail
    const char* directory;  // made before the run, or none
    const char* file;       // made before the run, or none
  };
  const unknown_case cases[] = {
      {AT_STAT, "wait", "L", "L", nullptr, nullptr},
      {AT_STAT, "lock", "L", "L", nullptr, nullptr},
      {AT_STAT, "waitfor", "L", "L", nullptr, "L"},
      {AT_STAT, "unlock", "L", "L", nullptr, "L"},
      // Reached only once stat has found a regular file.
      {AT_OPEN, "wait", "L", "L", nullptr, "L"},
      {AT_OPEN, "lock", "L", "L", nullptr, "L"},
      {AT_OPEN, "waitfor", "L", "L", nullptr, "L"},
      {AT_OPEN, "unlock", "L", "L", nullptr, "L"},
      {AT_READ, "wait", "d/*.lck", "d", "d", nullptr},
      {AT_READ, "lock", "d/*.lck", "d", "d", nullptr},
      {AT_READ, "waitfor", "d/*.lck", "d", "d", "d/a.lck"},
      {AT_READ, "unlock", "d/*.lck", "d", "d", "d/a.lck"},
  };
  struct unknown_run {
    const unknown_case* row;
    const char* error;
    std::vector<std::string> before;
    std::string trace;
    running_lks child;
  };
  std::deque<scratch_dir> places;  // one per run, as its current directory
  std::vector<unknown_run> runs;
  for (const char* error : COULD_NOT_ASK) {
    for (const unknown_case& c : cases) {
      const scratch_dir& place = places.emplace_back();
      if (c.directory)
        mkdir((place / c.directory).c_str(), 0755);
      if (c.file)
        write_text(place / c.file, "held by another\n");
      std::string trace = traces / std::to_string(runs.size());
      run_options failing;
      failing.prefix = {
          "strace", "-qq",
          "-o",     trace,
          "-P",     c.failing,
          "-e",     std::string("trace=") + c.calls,
          "-e",     std::string("inject=") + c.calls + ":error=" + error};
      failing.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
      runs.push_back({&c, error, contents(place.path), trace,
                      start_lks(place, {"-t", "1", c.word, c.name}, failing)});
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const unknown_case& c = *runs[i].row;
    SCOPED_TRACE(std::string(runs[i].error) + " from " + c.calls + ": " +
                 c.word + " " + c.name);
    run_result r = finish_lks(runs[i].child);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, lines(progress_text(c.word, c.name)));
    EXPECT_NE(read_text(runs[i].trace).find("(INJECTED)"), std::string::npos)
        << "lks never asked where the answer was to fail";
    EXPECT_EQ(contents(places[i].path), runs[i].before);
  }
}

// A text that could not be written (a full disk, a quota, EIO), made by
// strace at the writes to the files named.  A lock kept for a command and
// a hold's NAME are deleted at once by the run that made them, the failure
// is said, and the take fails as a failed creation does: -t ends the wait
// with 10, nothing is left, the command never runs.  A guard with nothing
// written still guards, and its run deletes it: the hold is joined and
// left.  A script's lock is its file: it holds without its text, and that
// is said.  All the runs at once, for one timeout.
TEST_F(faults, a_text_that_cannot_be_written_leaves_no_lock_nobody_releases) {
  if (!target_is_posix())
    GTEST_SKIP() << "strace follows a Linux process";
  if (!strace_works())
    GTEST_SKIP() << "only strace can make a write fail at one file";
  const std::string FULL = ": No space left on device\n";
  const std::vector<std::string> RUNS = {"--", "touch", "ran"};
  struct unwritten_case {
    const char* title;
    std::vector<std::string> options;  // before "lock F"
    bool runs_command;
    std::vector<std::string> failing;  // the files whose writes fail
    int status;
    std::string out;  // after the progress line
    std::string err;
    std::vector<std::string> left;
  };
  const unwritten_case cases[] = {
      {"a command's lock",
       {},
       true,
       {"F"},
       10,
       "",
       "lks: cannot write F" + FULL,
       {}},
      {"a command's slot under -j",
       {"-j", "2"},
       true,
       {"F.1", "F.2"},
       10,
       "",
       "lks: cannot write F.1" + FULL + "lks: cannot write F.2" + FULL,
       {}},
      {"a command's lock under -s",
       {"-s", "5"},
       true,
       {"F"},
       10,
       "",
       "lks: cannot write F" + FULL,
       {}},
      {"a shared hold's F",
       {"-r", "2"},
       true,
       {"F"},
       10,
       "",
       "lks: cannot write F" + FULL,
       {}},
      {"a shared hold's guard, empty",
       {"-r", "2"},
       true,
       {"F.break"},
       0,
       "Locked F.r.1.\nUnlocked.\n",
       "",
       {"ran"}},
      {"a script's lock",
       {},
       false,
       {"F"},
       0,
       "Locked.\n",
       "lks: F is locked, but its text could not be written" + FULL,
       {"F"}},
  };
  std::deque<scratch_dir> places;  // one per run, as its current directory
  std::vector<running_lks> runs;
  for (const unwritten_case& c : cases) {
    const scratch_dir& place = places.emplace_back();
    run_options failing;
    failing.prefix = {"strace", "-f", "-qq", "-o",
                      traces / std::to_string(runs.size())};
    for (const std::string& file : c.failing)
      failing.prefix.insert(failing.prefix.end(), {"-P", place / file});
    failing.prefix.insert(failing.prefix.end(), {"-e", "trace=write", "-e",
                                                 "inject=write:error=ENOSPC"});
    failing.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> args = {"-t", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"lock", "F"});
    if (c.runs_command)
      args.insert(args.end(), RUNS.begin(), RUNS.end());
    runs.push_back(start_lks(place, args, failing));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const unwritten_case& c = cases[i];
    SCOPED_TRACE(c.title);
    run_result r = finish_lks(runs[i]);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, lines(progress_text("lock", "F") + c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_LT(r.seconds, 10.0 + start_allowance()) << "the wait is -t's";
    EXPECT_EQ(entries(places[i].path), c.left) << "ran: the command's";
    // Empty: a lock whose text could not be written, or the command's mark.
    for (const std::string& file : c.left)
      EXPECT_EQ(read_text(places[i] / file), "");
  }
}

// A holder's look at its own lock (under -s before its command, and at
// its release) that could not ask once (EIO) proves neither a break nor a
// hold: it is made again at once, and the command runs and the lock goes
// as if nothing had failed.  Where no look of three can tell, the holder
// under -s says that as it is, runs nothing and leaves its lock to the
// lease.  strace fails the looks' opens of L (the first open of L is the
// creation), or the reads through them.
TEST_F(faults, a_look_at_its_own_lock_that_could_not_ask_is_made_again) {
  if (!target_is_posix())
    GTEST_SKIP() << "strace follows a Linux process";
  if (!strace_works())
    GTEST_SKIP() << "only strace can make the file system answer so";
  struct own_look_case {
    const char* title;
    std::vector<std::string> lease;
    const char* inject;  // in strace's terms
    int status;
    std::string out;
    std::string err;
    bool left;  // L is there after the run
  };
  const std::string TAKEN = "Attempting to lock L.\nLocked.\n";
  const own_look_case cases[] = {
      {"under -s, the open of the look before the command",
       {"-s", "2"},
       "openat:error=EIO:when=2",
       0,
       TAKEN + "ran\nUnlocked.\n",
       "",
       false},
      {"under -s, the read of the text at the look before the command",
       {"-s", "2"},
       "pread64:error=EIO:when=1",
       0,
       TAKEN + "ran\nUnlocked.\n",
       "",
       false},
      {"under -s, three looks before the command that could not ask",
       {"-s", "2"},
       "openat:error=EIO:when=2..4",
       10,
       TAKEN,
       "lks: cannot tell whether L is still this run's lock: the command was "
       "not run\n",
       true},
      {"without -s, the open of the release's look, which nobody else would "
       "free",
       {},
       "openat:error=EIO:when=2",
       0,
       TAKEN + "ran\nUnlocked.\n",
       "",
       false},
  };
  for (const own_look_case& c : cases) {
    SCOPED_TRACE(c.title);
    scratch_dir place;
    std::string trace = traces / std::to_string(traced++);
    run_options failing;
    failing.prefix = {"strace", "-qq", "-o", trace, "-P", "L",
                      // The reads, by their descriptor's full path.
                      "-P", place / "L", "-e", "trace=openat,pread64", "-e",
                      std::string("inject=") + c.inject};
    failing.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    failing.limit_seconds = 40;
    std::vector<std::string> args = c.lease;
    for (const char* word : {"-t", "5", "lock", "L", "--", "echo", "ran"})
      args.push_back(word);
    run_result r = run_lks(place, args, failing);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, lines(c.out));
    EXPECT_EQ(r.err, lines(c.err));
    EXPECT_NE(read_text(trace).find("(INJECTED)"), std::string::npos)
        << "lks never asked where the answer was to fail";
    EXPECT_EQ(exists(place / "L"), c.left);
  }
}

// wait -j needs every slot gone, so a first slot that could not be asked
// decides the round: the others are not asked after it, which on a share
// would cost a round trip each.  All three would fail if asked.
TEST_F(faults, a_slot_that_could_not_be_asked_ends_the_round_of_wait) {
  if (!target_is_posix())
    GTEST_SKIP() << "strace follows a Linux process";
  if (!strace_works())
    GTEST_SKIP() << "only strace can make the file system answer so";
  std::string trace = traces / "slots";
  run_options failing;
  failing.prefix = {"strace", "-qq",
                    "-o",     trace,
                    "-P",     "S.1",
                    "-P",     "S.2",
                    "-P",     "S.3",
                    "-e",     "trace=%%stat",
                    "-e",     "inject=%%stat:error=EIO"};
  failing.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  run_result r = run_lks(dir, {"-t", "1", "-j", "3", "wait", "S"}, failing);
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, lines(progress_text("wait", "S")));
  std::string calls = read_text(trace);
  EXPECT_GE(count_of(calls, "\"S.1\""), 2u) << "a round after the first";
  EXPECT_EQ(count_of(calls, "\"S.2\""), 0u) << calls;
  EXPECT_EQ(count_of(calls, "\"S.3\""), 0u) << calls;
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// Names are bytes: lks neither checks nor converts them, and prints them
// as given.
TEST_F(faults, odd_names_are_taken_and_printed_as_bytes) {
  if (!target_is_posix())
    GTEST_SKIP() << "these bytes are not file names on every OS";
  const char* const names[] = {"line\nbreak", "\xff\xfe\x80.lck", "tab\tstop",
                               "%s%n%x",      "trailing blank ",  "-t"};
  for (const char* name : names) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    run_result locked = run_lks(dir, {"lock", name});
    EXPECT_EQ(locked.status, 0);
    EXPECT_EQ(locked.out, lines(progress_text("lock", name) + "Locked.\n"));
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{name});
    EXPECT_EQ(run_lks(dir, {"waitfor", name}).status, 0);
    run_result unlocked = run_lks(dir, {"unlock", name});
    EXPECT_EQ(unlocked.status, 0);
    EXPECT_EQ(unlocked.out,
              lines(progress_text("unlock", name) + "Unlocked.\n"));
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
  }
}

// In /tmp anyone may plant a link under the lock's name.  Run as root the
// creation could write anywhere, so the targets here lie outside the
// case's directory and nothing there may be created or changed.
TEST_F(faults, a_planted_symlink_never_reaches_its_target) {
  if (!target_is_posix())
    GTEST_SKIP() << "symlinks are a POSIX case";
  scratch_dir outside;
  write_text(outside / "victim", "precious\n");
  chmod((outside / "victim").c_str(), 0444);
  symlink((outside / "victim").c_str(), (dir / "to-victim").c_str());
  symlink((outside / "ghost").c_str(), (dir / "dangling").c_str());
  symlink(outside.path.c_str(), (dir / "to-directory").c_str());
  expect_paced(
      {// The probe follows the link and finds the victim: the lock looks
       // held, and lks waits without trying (see the next case).
       {"lock on a link to a file", "lock", "to-victim", false},
       {"lock through a dangling link", "lock", "dangling", true},
       {"lock through a link to a directory", "lock", "to-directory", true}});
  EXPECT_EQ(run_lks(dir, {"waitfor", "to-victim"}).status, 0);
  run_result unlocked = run_lks(dir, {"unlock", "to-victim"});
  EXPECT_EQ(unlocked.status, 0) << "the link is the lock's name: it goes";
  EXPECT_EQ(entries(dir.path),
            (std::vector<std::string>{"dangling", "to-directory"}));
  EXPECT_EQ(entries(outside.path), std::vector<std::string>{"victim"});
  EXPECT_EQ(read_text(outside / "victim"), "precious\n");
  struct stat status;
  ASSERT_EQ(stat((outside / "victim").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0444u);
}

// A link planted after the probe has looked is met by the creation itself,
// which must refuse it rather than write through it.  strace makes the
// probe find nothing, so that the creation is reached every time.
TEST_F(faults, a_link_planted_after_the_probe_is_refused_by_the_creation) {
  if (!target_is_posix())
    GTEST_SKIP() << "symlinks are a POSIX case";
  if (!strace_works())
    GTEST_SKIP() << "only strace can hide the link from the probe";
  scratch_dir outside;
  write_text(outside / "victim", "precious\n");  // the caller may write it
  symlink((outside / "victim").c_str(), (dir / "to-victim").c_str());
  expect_paced({{"lock through a link to a file", "lock", "to-victim", true}},
               {}, true);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"to-victim"});
  EXPECT_EQ(entries(outside.path), std::vector<std::string>{"victim"});
  EXPECT_EQ(read_text(outside / "victim"), "precious\n");
}

}  // namespace
