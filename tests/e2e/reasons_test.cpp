// A wait that cannot end says why, on standard error, once for each
// reason, while standard output and the status stay what they are: a
// lasting failure with or without -v, what is no failure only under -v.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

bool strace_works() {
  static const bool works =
      system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
  return works;
}

enum needs { ANY, POSIX, ROOT, STRACE };

struct reason_row {
  const char* title;
  needs need;
  std::vector<std::string> args;  // -v is put in front
  int status;
  std::string out;      // "\n" line ends
  std::string reason;   // the line said once, on a POSIX system
  bool lasting = true;  // a failure, said without -v too
  // What -v says before it, being no failure.
  std::string detail = "";
};

const reason_row ROWS[] = {
    {"a lock in a directory that does not exist",
     ANY,
     {"-t", "1", "lock", "missing/L"},
     10,
     "Attempting to lock missing/L.\n",
     "lks: cannot create missing/L: No such file or directory\n"},
    {"a lock whose name is a directory",
     POSIX,
     {"-t", "1", "lock", "dir"},
     10,
     "Attempting to lock dir.\n",
     "lks: cannot create dir: Is a directory\n"},
    {"a lock in a directory closed to the caller",
     ROOT,
     {"-t", "1", "lock", "closed/L"},
     10,
     "Attempting to lock closed/L.\n",
     "lks: cannot create closed/L: Permission denied\n"},
    {"an unlock there",
     ROOT,
     {"-t", "1", "unlock", "closed/F"},
     10,
     "Attempting to unlock closed/F.\n",
     "lks: cannot delete closed/F: Permission denied\n"},
    {"slots in a directory that does not exist: the last one tried",
     ANY,
     {"-t", "1", "-j", "2", "lock", "missing/S"},
     10,
     "Attempting to lock missing/S.\n",
     "lks: cannot create missing/S.2: No such file or directory\n"},
    {"slots in a directory closed to the caller",
     ROOT,
     {"-t", "1", "-j", "2", "lock", "closed/S"},
     10,
     "Attempting to lock closed/S.\n",
     "lks: cannot create closed/S.2: Permission denied\n"},
    {"a pattern, which names no one file",
     POSIX,
     {"-t", "1", "lock", "*.lck"},
     10,
     "Attempting to lock *.lck.\n",
     "lks: cannot create *.lck: a name with * or ? names no one file\n"},
    {"a file system that cannot be asked",
     STRACE,
     {"-t", "1", "waitfor", "F"},
     10,
     "Waiting until F.\n",
     "lks: cannot tell whether F exists: Input/output error\n"},
    {"a stale lock that may not be deleted: another user's, in a sticky "
     "directory",
     ROOT,
     {"-s", "1", "-t", "4", "lock", "sticky/F"},
     10,
     "Attempting to lock sticky/F.\n",
     "lks: cannot delete the stale lock sticky/F: Operation not permitted\n",
     true,
     "lks: sticky/F has not changed for the lease: it is taken for stale\n"},
    {"a stale lock, judged so and broken",
     ANY,
     {"-s", "1", "-t", "10", "lock", "stale"},
     0,
     "Attempting to lock stale.\nRemoved stale lock stale.\nLocked.\n",
     "lks: stale has not changed for the lease: it is taken for stale\n",
     false},
};

TEST(reasons, are_said_once_and_change_nothing_else) {
  for (const reason_row& row : ROWS) {
    SCOPED_TRACE(row.title);
    if (row.need != ANY && !target_is_posix())
      continue;
    if (row.need == ROOT && geteuid() != 0)
      continue;
    if (row.need == STRACE && !strace_works())
      continue;
    for (bool verbose : {true, false}) {
      SCOPED_TRACE(verbose ? "with -v" : "without -v");
      scratch_dir dir;
      chmod(dir.path.c_str(), 0755);  // the other user may look inside
      mkdir((dir / "dir").c_str(), 0755);
      mkdir((dir / "closed").c_str(), 0755);
      mkdir((dir / "sticky").c_str(), 0755);
      chmod((dir / "sticky").c_str(), 01777);
      write_text(dir / "sticky/F", "kept\n");
      write_text(dir / "closed/F", "kept\n");
      write_text(dir / "stale", "held by a process long gone\n");
      run_options options;
      if (row.need == ROOT)
        options.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                          "--clear-groups"};
      if (row.need == STRACE) {
        options.prefix = {"strace", "-f",        "-qq",
                          "-o",     "/dev/null", "-P",
                          "F",      "-e",        "inject=%%stat:error=EIO"};
        // The sanitizers' leak check cannot run under a tracer.
        options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
      }
      std::vector<std::string> args = row.args;
      if (verbose)
        args.insert(args.begin(), "-v");
      run_result r = run_lks(dir, args, options);
      r.err = without_holder_lines(r.err);
      EXPECT_EQ(r.status, row.status);
      EXPECT_EQ(r.out, lines(row.out));
      if (!verbose && !row.lasting) {
        EXPECT_EQ(r.err, "");
      } else if (target_is_posix()) {
        // musl words EIO as "I/O error", glibc as "Input/output error".
        std::string musl_words = row.reason;
        size_t at = musl_words.find("Input/output error");
        if (at != std::string::npos)
          musl_words.replace(at, 18, "I/O error");
        std::string said = verbose ? row.detail + row.reason : row.reason;
        std::string musl_said = verbose ? row.detail + musl_words : musl_words;
        EXPECT_TRUE(r.err == said || r.err == musl_said) << r.err;
      } else {
        // Windows words its reasons its own way; the line is there once.
        std::string head = row.reason.substr(0, row.reason.find(": ", 5));
        EXPECT_EQ(count_of(r.err, head), 1u) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
      }
      EXPECT_EQ(read_text(dir / "closed/F"), "kept\n");
      EXPECT_EQ(read_text(dir / "sticky/F"), "kept\n");
    }
  }
}

// A guard that a dead breaker left is in the way until its own lease has
// passed: said once, however often the waiter finds it.
TEST(reasons, a_guard_in_the_way_is_said_once) {
  scratch_dir dir;
  write_text(dir / "L", "held by a process long gone\n");
  write_text(dir / "L.break", "");
  run_result r = run_lks(dir, {"-v", "-s", "1", "-t", "20", "lock", "L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            lines("Attempting to lock L.\nRemoved stale lock L.\nLocked.\n"));
  const std::string in_the_way = lines(
      "lks: L.break is in the way: another waiter is breaking the lock, or "
      "died doing so\n");
  const std::string stale =
      lines("lks: L has not changed for the lease: it is taken for stale\n");
  EXPECT_EQ(count_of(r.err, in_the_way), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, stale), 1u) << r.err;
}

}  // namespace
