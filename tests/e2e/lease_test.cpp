// -s, the lease: a lock whose holder died is broken once by a waiter that
// saw it unchanged for the lease, a living holder's never is, and without
// -s nothing is ever broken.  Rows that kill processes or need a shell run
// against Linux only; the others use lks itself as the command, on both.

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

const std::string TRYING = "Attempting to lock L.\n";
const std::string BROKEN = "Removed stale lock L.\n";
const std::string LOCKED = "Locked.\n";
const std::string UNLOCKED = "Unlocked.\n";
const char* const NOTE = "held by a process long gone\n";

void make_an_hour_old(const std::string& path) {
  struct utimbuf old;
  old.actime = old.modtime = time(nullptr) - 3600;
  ASSERT_EQ(utime(path.c_str(), &old), 0);
}

// A holder killed with SIGKILL, lks and command alike, as a power cut
// leaves them: its lock stands, and one -s waiter breaks it once its own
// clock has counted the lease, not before.
TEST(lease, a_dead_holder_is_broken_once_after_the_lease) {
  if (!target_is_posix())
    GTEST_SKIP() << "killing a holder is a POSIX case";
  scratch_dir dir;
  running_lks holder = start_lks(
      dir, {"-s", "2", "lock", "L", "--", "sh", "-c",
            "echo $$ >command.pid.new; mv command.pid.new command.pid;"
            " exec sleep 60"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "command.pid"); }, 20));
  kill(holder.pid, SIGKILL);
  kill(atoi(read_text(dir / "command.pid").c_str()), SIGKILL);
  EXPECT_EQ(finish_lks(holder).status, 128 + SIGKILL);
  ASSERT_TRUE(exists(dir / "L"));
  run_result r = run_lks(dir, {"-s", "2", "-t", "30", "lock", "L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(TRYING + BROKEN + LOCKED));
  EXPECT_GE(r.seconds, 2.0);
  EXPECT_LT(r.seconds, 3.0 + start_allowance() + 5) << "about 2 + 1 s";
  EXPECT_TRUE(exists(dir / "L"));
  EXPECT_FALSE(exists(dir / "L.break"));
}

// A holder that renews its lease for a 6-second command is never broken,
// however long the waiters watch; they give up with 10 and leave it.
TEST(lease, a_living_holder_is_never_broken) {
  scratch_dir dir;
  running_lks holder =
      start_lks(dir, {"-s", "2", "lock", "L", "--", lks_program_path(), "-t",
                      "6", "waitfor", "never"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "L"); }, 20));
  std::vector<running_lks> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.push_back(start_lks(dir, {"-s", "2", "-t", "3", "lock", "L"}));
  for (running_lks& waiter : waiters) {
    run_result r = finish_lks(waiter);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, lines(TRYING));
    EXPECT_GE(r.seconds, 3.0);
  }
  EXPECT_FALSE(has_ended(holder)) << "the waiters must end first";
  run_result r = finish_lks(holder);
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out,
            lines(TRYING + LOCKED + "Waiting until never.\n" + UNLOCKED));
  EXPECT_FALSE(exists(dir / "L"));
}

// Twenty waiters judge one stale lock at about the same moment: the guard
// lets one of them break it, and the holders that follow, each under its
// own lease, take turns without overlap.
TEST(lease, of_twenty_waiters_on_a_stale_lock_one_breaks_it) {
  if (!target_is_posix())
    GTEST_SKIP() << "the section is a POSIX shell's";
  scratch_dir dir;
  write_text(dir / "L", NOTE);
  const int WAITERS = 20;
  std::string script;
  for (int i = 0; i < WAITERS; ++i)
    script +=
        "$LKS -s 2 -t 120 lock L -- sh -c 'mkdir holder 2>/dev/null ||"
        " echo overlap >>errors; sleep 0.1; rmdir holder' >out" +
        std::to_string(i) + " || echo \"lock ended with $?\" >>errors &\n";
  script += "wait\n";
  run_options bounded;
  bounded.limit_seconds = 150;
  running_lks shell = start_shell(dir, script, bounded);
  EXPECT_EQ(finish_lks(shell).status, 0);
  std::string all;
  for (int i = 0; i < WAITERS; ++i) {
    std::string out = read_text(dir / ("out" + std::to_string(i)));
    EXPECT_EQ(count_of(out, LOCKED), 1u) << out;
    EXPECT_EQ(count_of(out, UNLOCKED), 1u) << out;
    all += out;
  }
  EXPECT_EQ(count_of(all, BROKEN), 1u) << all;
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  EXPECT_FALSE(exists(dir / "L"));
  EXPECT_FALSE(exists(dir / "L.break"));
}

// The command's own lock was replaced by someone else's while it ran: the
// holder leaves that one alone at its end and says so.
TEST(lease, a_lock_replaced_meanwhile_is_left_to_its_new_holder) {
  if (!target_is_posix())
    GTEST_SKIP() << "the replacing is a POSIX shell's";
  scratch_dir dir;
  run_result r = run_lks(
      dir, {"-s", "2", "lock", "L", "--", "sh", "-c", "rm L; echo other >L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, TRYING + LOCKED +
                       "Not unlocked: L is another holder's lock now.\n");
  EXPECT_EQ(read_text(dir / "L"), "other\n");
}

// A holder stopped for longer than its lease (a job stopped, a laptop
// asleep) is taken for dead; resumed, it renews only its own deleted
// file, and at its end leaves the new holder's lock alone.
TEST(lease, a_holder_stopped_past_its_lease_leaves_the_next_ones_lock) {
  if (!target_is_posix())
    GTEST_SKIP() << "stopping a holder is a POSIX case";
  scratch_dir dir;
  running_lks stopped = start_lks(
      dir, {"-s", "1", "lock", "L", "--", "sh", "-c", "touch ready; sleep 3"});
  ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
  kill(stopped.pid, SIGSTOP);
  running_lks next =
      start_lks(dir, {"-s", "1", "-t", "30", "lock", "L", "--", "sh", "-c",
                      "touch taken; while [ ! -e done ]; do sleep 0.05; done"});
  bool taken = eventually([&] { return exists(dir / "taken"); }, 20);
  kill(stopped.pid, SIGCONT);
  ASSERT_TRUE(taken);
  run_result r = finish_lks(stopped);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, TRYING + LOCKED +
                       "Not unlocked: L is another holder's lock now.\n");
  EXPECT_TRUE(exists(dir / "L"));
  write_text(dir / "done", "");
  r = finish_lks(next);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, TRYING + BROKEN + LOCKED + UNLOCKED);
  EXPECT_FALSE(exists(dir / "L"));
}

bool strace_shows_calls() {
  static const bool works =
      system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") == 0;
  return works;
}

// The calls of a traced run, one a line, the descriptors decoded as paths.
std::vector<std::string> traced_calls(const scratch_dir& dir,
                                      const std::vector<std::string>& args,
                                      const char* calls) {
  run_options traced;
  traced.prefix = {"strace", "-qq", "-y", "-o", dir / "trace", "-e", calls};
  // LeakSanitizer cannot work under a tracer and would fail the run.
  traced.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  EXPECT_EQ(run_lks(dir, args, traced).status, 0);
  std::string trace = read_text(dir / "trace");
  unlink((dir / "trace").c_str());
  std::vector<std::string> lines;
  for (size_t at = 0; at < trace.size(); at = trace.find('\n', at) + 1)
    lines.push_back(trace.substr(at, trace.find('\n', at) - at));
  return lines;
}

// Between the release's last look at the name (the read of its text) and
// its deletion, nothing but closes: the look's own and the holder's handle,
// which stays open through the look, since through GlusterFS a look after
// the holder had closed or read its own file read that old file's text.
// So a holder stopped in its release for longer than the lease can still
// delete the next holder's lock only in that one moment (doc/lease.md).
// Before, the release read its own file's identity through the handle in
// between: a holder stopped there deleted the lock of the waiter that had
// broken its own and said "Unlocked.".
TEST(lease,
     a_release_does_nothing_but_close_between_its_look_and_its_deletion) {
  if (!target_is_posix())
    GTEST_SKIP() << "the calls are traced on Linux";
  if (!strace_shows_calls())
    GTEST_SKIP() << "only strace shows the release's calls";
  scratch_dir dir;
  std::vector<std::string> calls = traced_calls(
      dir, {"-s", "2", "lock", "L", "--", "true"},
      "trace=openat,read,pread64,fstat,newfstatat,statx,close,unlink,unlinkat");
  const std::string lock = "</" + (dir / "L").substr(1) + ">";
  std::string handle;  // the descriptor that the taking created
  size_t deletion = calls.size();
  size_t look = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string& call = calls[i];
    if (call.find("O_CREAT|O_EXCL") != std::string::npos)
      handle = call.substr(call.rfind("= ") + 2);
    if (call.compare(0, 10, "unlink(\"L\")") == 0 ||
        (call.compare(0, 9, "unlinkat(") == 0 &&
         call.find(", \"L\", ") != std::string::npos))
      deletion = i;
    if (call.compare(0, 7, "pread64") == 0 &&
        call.find(lock) != std::string::npos && deletion == calls.size())
      look = i;
  }
  ASSERT_FALSE(handle.empty()) << "no creation of L";
  ASSERT_LT(deletion, calls.size()) << "no deletion of L";
  ASSERT_LT(look, deletion) << "no look at L before its deletion";
  bool handle_closed = false;
  for (size_t i = look + 1; i < deletion; ++i) {
    if (calls[i].compare(0, 7, "pread64") == 0)
      continue;  // the same look, reading on to the end of the text
    EXPECT_EQ(calls[i].compare(0, 6, "close("), 0) << calls[i];
    handle_closed =
        handle_closed || calls[i].compare(0, 6 + handle.size() + 1,
                                          "close(" + handle + ")") == 0;
  }
  EXPECT_TRUE(handle_closed) << "the handle stays open through the look";
  EXPECT_FALSE(exists(dir / "L"));
}

// A holder held up between its taking and its command (its output goes to
// a pipe that nobody reads: the pipe has room for "Attempting to lock L."
// but not for "Locked.") renews nothing meanwhile, and a waiter breaks
// its lock after the lease.  Let go, the holder looks again before the
// command: the lock is no longer its own, so it runs nothing, deletes
// nothing, says so and ends with 10.
TEST(lease, a_holder_held_up_by_its_output_runs_nothing_on_a_broken_lock) {
  if (target_is_windows())
    GTEST_SKIP() << "under Wine a lock broken while its holder has it open "
                    "keeps its name until that holder ends, so no waiter "
                    "takes it meanwhile and the holder's lock stays its own";
  scratch_dir dir;
  const size_t PIPE_ROOM = 65536;
  const size_t filled = PIPE_ROOM - lines(TRYING).size();
  running_lks shell = start_shell(
      dir, "{ head -c " + std::to_string(filled) +
               " /dev/zero; $LKS -s 1 lock L -- '" + lks_program_path() +
               "' lock ran; echo $? >status; } |"
               " { while [ ! -e release ]; do sleep 0.05; done;"
               " cat >drained; }");
  ASSERT_TRUE(eventually([&] { return exists(dir / "L"); }, 20));
  run_result waiter = run_lks(dir, {"-s", "1", "-t", "20", "lock", "L"});
  EXPECT_EQ(waiter.status, 0);
  EXPECT_EQ(waiter.out, lines(TRYING + BROKEN + LOCKED));
  EXPECT_GE(waiter.seconds, 1.0);
  std::string lock = read_text(dir / "L");
  write_text(dir / "release", "");
  run_result r = finish_lks(shell);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            lines("lks: L is no longer this run's lock: the command was not "
                  "run\n"));
  EXPECT_EQ(read_text(dir / "status"), "10\n");
  EXPECT_FALSE(exists(dir / "ran")) << "the command ran";
  std::string drained = read_text(dir / "drained");
  ASSERT_GE(drained.size(), filled);
  EXPECT_EQ(drained.substr(filled), lines(TRYING + LOCKED));
  EXPECT_EQ(read_text(dir / "L"), lock) << "the waiter's lock was touched";
  EXPECT_FALSE(exists(dir / "L.break"));
}

// A breaker that died holding the guard: the guard, unchanged for the
// lease, is removed in turn, and then the lock is broken.
TEST(lease, a_stale_guard_is_removed) {
  scratch_dir dir;
  write_text(dir / "L", NOTE);
  write_text(dir / "L.break", "");
  run_result r = run_lks(dir, {"-s", "1", "-t", "30", "lock", "L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(TRYING + BROKEN + LOCKED));
  EXPECT_GE(r.seconds, 2.0) << "a lease for the lock, then one for the guard";
  EXPECT_FALSE(exists(dir / "L.break"));
  EXPECT_NE(read_text(dir / "L"), NOTE);
}

// A plain lock under -s renews nothing: another -s waiter frees it once it
// has seen it unchanged for the lease, an age limit.
TEST(lease, a_plain_lock_is_freed_after_the_lease) {
  scratch_dir dir;
  EXPECT_EQ(run_lks(dir, {"-s", "2", "lock", "L"}).status, 0);
  run_result r = run_lks(dir, {"-s", "2", "-t", "30", "lock", "L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(TRYING + BROKEN + LOCKED));
  EXPECT_GE(r.seconds, 2.0);
}

// Runs from cron that each look once (-n) carry the lease over from one
// to the next: a dead holder's lock is broken by the first run that comes
// a lease after the first sight, a renewing holder's never.
TEST(lease, one_look_runs_break_a_dead_holders_lock_and_only_that) {
  struct cron_case {
    const char* title;
    bool holder_alive;
  };
  for (const cron_case& c : {cron_case{"a lock nobody renews", false},
                             cron_case{"a living holder's lock", true}}) {
    SCOPED_TRACE(c.title);
    scratch_dir dir;
    running_lks holder;
    if (c.holder_alive) {
      holder = start_lks(dir, {"-s", "2", "lock", "L", "--", lks_program_path(),
                               "-t", "7", "waitfor", "never"});
      ASSERT_TRUE(eventually([&] { return exists(dir / "L"); }, 20));
    } else {
      write_text(dir / "L", NOTE);
    }
    double first = now_seconds();
    double broken_at = -1;
    for (int run = 0; run < 6 && broken_at < 0; ++run) {
      run_result r = run_lks(dir, {"-n", "-s", "2", "lock", "L"});
      if (r.status == 0) {
        EXPECT_EQ(r.out, lines(TRYING + BROKEN + LOCKED));
        broken_at = now_seconds() - first;
      } else {
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.out, lines(TRYING));
      }
      sleep_seconds(std::max(0.0, first + run + 1 - now_seconds()));
    }
    if (c.holder_alive) {
      EXPECT_LT(broken_at, 0) << "a renewing holder's lock was broken";
      EXPECT_EQ(finish_lks(holder).status, 10);
    } else {
      EXPECT_GE(broken_at, 2.0) << "broken before a lease had passed";
      EXPECT_GE(broken_at, 0) << "never broken";
    }
    EXPECT_FALSE(exists(dir / "L.break"));
    // The first sight is kept outside the lock's directory, and goes once
    // the lock is taken.
    EXPECT_EQ(entries(dir.path), c.holder_alive
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{"L"});
    if (!c.holder_alive) {
      EXPECT_EQ(entries(private_runtime_dir() + "/lks"),
                std::vector<std::string>{});
    }
  }
}

// The records of what one-look runs saw are trusted only from a directory
// that no one else could have written: a sighting forged there would have
// the next run break a lock that is still held.  Each row sets up the
// records' place (lks in $XDG_RUNTIME_DIR) in its own way; two one-look
// runs a lease and a half apart then find a stale lock, and the second
// breaks it only where the records are the user's own.
TEST(lease, one_look_runs_trust_only_a_private_records_directory) {
  if (!target_is_posix())
    GTEST_SKIP() << "modes and symbolic links are POSIX cases";
  enum records_place {
    PRIVATE,           // $XDG_RUNTIME_DIR 0700, lks made by the first run
    OPEN_TO_GROUP,     // lks 0770
    THROUGH_A_LINK,    // lks a link to a private directory
    OPEN_RUNTIME_DIR,  // $XDG_RUNTIME_DIR 0777
    RUNTIME_LINK,      // $XDG_RUNTIME_DIR a link to a private directory
  };
  struct records_case {
    const char* title;
    records_place place;
    const char* untouched;  // below $XDG_RUNTIME_DIR, empty afterwards
    int second_status;
    // After the link's name in $XDG_RUNTIME_DIR: a trailing "/" makes a
    // plain open follow the link.
    const char* tail;
  };
  const records_case cases[] = {
      {"a private directory", PRIVATE, "lks", 0, ""},
      {"a records directory open to its group", OPEN_TO_GROUP, "lks", 10, ""},
      {"a records directory reached through a link", THROUGH_A_LINK, "real", 10,
       ""},
      {"a runtime directory open to all", OPEN_RUNTIME_DIR, "", 10, ""},
      {"a runtime directory reached through a link", RUNTIME_LINK, "real", 10,
       ""},
      {"the same with a trailing /", RUNTIME_LINK, "real", 10, "/"},
      {"the same with two", RUNTIME_LINK, "real", 10, "//"},
  };
  for (const records_case& c : cases) {
    SCOPED_TRACE(c.title);
    scratch_dir dir;
    scratch_dir runtime;  // 0700, as a login session's is
    if (c.place == OPEN_TO_GROUP) {
      ASSERT_EQ(mkdir((runtime / "lks").c_str(), 0700), 0);
      ASSERT_EQ(chmod((runtime / "lks").c_str(), 0770), 0);
    } else if (c.place == THROUGH_A_LINK) {
      ASSERT_EQ(mkdir((runtime / "real").c_str(), 0700), 0);
      ASSERT_EQ(symlink("real", (runtime / "lks").c_str()), 0);
    } else if (c.place == OPEN_RUNTIME_DIR) {
      ASSERT_EQ(chmod(runtime.path.c_str(), 0777), 0);
    } else if (c.place == RUNTIME_LINK) {
      ASSERT_EQ(mkdir((runtime / "real").c_str(), 0700), 0);
      ASSERT_EQ(symlink("real", (runtime / "link").c_str()), 0);
    }
    write_text(dir / "L", NOTE);
    run_options records;
    records.environment = {"XDG_RUNTIME_DIR=" + (c.place == RUNTIME_LINK
                                                     ? runtime / "link" + c.tail
                                                     : runtime.path)};
    double first = now_seconds();
    run_result r = run_lks(dir, {"-n", "-s", "1", "lock", "L"}, records);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, lines(TRYING));
    sleep_seconds(std::max(0.0, first + 1.5 - now_seconds()));
    r = run_lks(dir, {"-n", "-s", "1", "lock", "L"}, records);
    EXPECT_EQ(r.status, c.second_status);
    if (c.second_status == 0) {
      EXPECT_EQ(r.out, lines(TRYING + BROKEN + LOCKED));
      EXPECT_NE(read_text(dir / "L"), NOTE);
    } else {
      EXPECT_EQ(r.out, lines(TRYING));
      EXPECT_EQ(read_text(dir / "L"), NOTE);
    }
    EXPECT_EQ(entries(runtime / c.untouched), std::vector<std::string>{})
        << "a record was left behind";
  }
}

// A stale lock that the waiter may not read (another user's, mode 0600)
// is judged all the same, by what the file system shows of it.
TEST(lease, an_unreadable_stale_lock_is_broken_by_another_user) {
  if (!target_is_posix() || geteuid() != 0)
    GTEST_SKIP() << "needs root to run the waiter as another user";
  scratch_dir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  write_text(dir / "L", NOTE);
  ASSERT_EQ(chmod((dir / "L").c_str(), 0600), 0);
  run_options nobody;
  nobody.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups"};
  run_result r = run_lks(dir, {"-s", "1", "-t", "20", "lock", "L"}, nobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(TRYING + BROKEN + LOCKED));
  struct stat status;
  ASSERT_EQ(stat((dir / "L").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u) << "the new lock is the waiter's";
}

// A name so long that the name plus ".break" would not fit still gets a
// guard beside it, and its stale lock is broken.  On POSIX a "\" is no
// separator: the whole of such a name is the one component that must fit.
TEST(lease, a_stale_lock_of_the_longest_name_is_broken) {
  std::vector<std::string> names = {std::string(255, 'n')};
  if (target_is_posix())
    names.push_back("a\\" + std::string(250, 'n'));
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 8));
    scratch_dir dir;
    write_text(dir / name, NOTE);
    run_result r = run_lks(dir, {"-s", "1", "-t", "20", "lock", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lines("Attempting to lock " + name +
                           ".\nRemoved stale lock " + name + ".\n" + LOCKED));
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{name});
  }
}

// The name of the record that a run keeps of lock L in directory: as lks
// names it, by the directory's device and inode and the FNV-1a hash of
// the last component, in 16 hexadecimal digits each.
std::string record_name(const std::string& directory, const std::string& last) {
  struct stat status;
  if (stat(directory.c_str(), &status) != 0)
    return "<no directory>";
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : last) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char name[64];
  snprintf(name, sizeof name, "%016llx-%016llx-%016llx",
           static_cast<unsigned long long>(status.st_dev),
           static_cast<unsigned long long>(status.st_ino),
           static_cast<unsigned long long>(hash));
  return name;
}

mode_t mode_of(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// The records directory is the user's own, but what lies in it must not
// hold a run: a FIFO at a record's name, or at the name a record is
// written under before it is renamed into place, is passed over (the
// record is then written anew as a regular file), and a umask that takes
// the owner's own rights away still gives a directory and records that
// the next run can read, so that it breaks the dead lock.
TEST(lease, the_records_directory_holds_no_run_and_keeps_its_records) {
  if (!target_is_posix())
    GTEST_SKIP() << "FIFOs and umasks are POSIX cases";
  struct records_case {
    const char* title;
    // Run by sh before lks, with $0 the record's path and $$ the pid that
    // lks will have.
    const char* before;
    std::vector<std::string> args;
    bool directory_there;  // else the first run makes it
  };
  const records_case cases[] = {
      {"a FIFO at the record",
       "mkfifo \"$0\"",
       {"-n", "-s", "1", "lock", "L"},
       true},
      {"a FIFO at the record's temporary name",
       "mkfifo \"$0.$$\"",
       {"-t", "1", "-s", "5", "lock", "L"},
       true},
      {"umask 777", "umask 777", {"-n", "-s", "1", "lock", "L"}, false},
  };
  for (const records_case& c : cases) {
    SCOPED_TRACE(c.title);
    scratch_dir dir;
    scratch_dir runtime;
    ASSERT_EQ(chmod(runtime.path.c_str(), 0700), 0);
    if (c.directory_there) {
      ASSERT_EQ(mkdir((runtime / "lks").c_str(), 0700), 0);
    }
    write_text(dir / "L", NOTE);
    const std::string record = runtime / ("lks/" + record_name(dir.path, "L"));
    run_options options;
    options.environment = {"XDG_RUNTIME_DIR=" + runtime.path};
    options.prefix = {"sh", "-c", std::string(c.before) + "; exec \"$@\"",
                      record};
    options.limit_seconds = 20;
    run_result first = run_lks(dir, c.args, options);
    EXPECT_EQ(first.status, 10) << "137: a FIFO held the run";
    EXPECT_EQ(first.out, lines(TRYING));
    EXPECT_EQ(mode_of(runtime / "lks"), S_IFDIR | 0700);
    EXPECT_EQ(entries(runtime / "lks"),
              std::vector<std::string>{record_name(dir.path, "L")});
    EXPECT_EQ(mode_of(record), S_IFREG | 0600);
    sleep_seconds(1.2);
    options.prefix = {"sh", "-c", "umask 777; exec \"$@\"", record};
    run_result second = run_lks(dir, {"-n", "-s", "1", "lock", "L"}, options);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, lines(TRYING + BROKEN + LOCKED));
    EXPECT_EQ(entries(runtime / "lks"), std::vector<std::string>{});
  }
}

// A records directory that a run under umask 777 left without its
// owner's own rights, as lks made it before it set the mode itself: the
// next run gives them back, so that one-look runs go on carrying the lease.
// Root cannot show it, since it may enter any directory: the runs are
// another user's.
TEST(lease, a_records_directory_left_unusable_is_made_usable) {
  if (!target_is_posix() || geteuid() != 0)
    GTEST_SKIP() << "needs root to run lks as another user";
  scratch_dir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
  scratch_dir runtime;
  ASSERT_EQ(mkdir((runtime / "lks").c_str(), 0), 0);
  ASSERT_EQ(chmod((runtime / "lks").c_str(), 0), 0);
  for (const std::string& path : {runtime.path, runtime / "lks"})
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  write_text(dir / "L", NOTE);
  run_options nobody;
  nobody.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups"};
  nobody.environment = {"XDG_RUNTIME_DIR=" + runtime.path};
  double first = now_seconds();
  run_result r = run_lks(dir, {"-n", "-s", "1", "lock", "L"}, nobody);
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, lines(TRYING));
  EXPECT_EQ(mode_of(runtime / "lks"), S_IFDIR | 0700);
  sleep_seconds(std::max(0.0, first + 1.5 - now_seconds()));
  r = run_lks(dir, {"-n", "-s", "1", "lock", "L"}, nobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, lines(TRYING + BROKEN + LOCKED));
}

// Without -s nothing is ever broken, and with it the age that the file's
// time stamp shows counts for nothing: only the waiter's own watching, for
// the lease's length in its unit (an hour, not a second).
TEST(lease, an_old_lock_still_waits) {
  scratch_dir dir;
  write_text(dir / "L", NOTE);
  make_an_hour_old(dir / "L");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-t", "2", "lock", "L"},
        std::vector<std::string>{"-s", "5", "-t", "2", "lock", "L"},
        std::vector<std::string>{"-s", "0", "-t", "2", "lock", "L"},
        std::vector<std::string>{"-s", "1h", "-t", "3", "lock", "L"},
        std::vector<std::string>{"-s", "1", "-t", "2", "wait", "L"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    run_result r = run_lks(dir, args);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(read_text(dir / "L"), NOTE);
  }
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"L"});
}

}  // namespace
