/*
 * Runs several lock holders and waiters against one share through its two mounts, A and B, and
 * checks what they print, their exit status and what the server then holds. The three scenario
 * functions steer the processes with signals and with flag files in local scratch directories: a
 * command touches a file once it holds the lock, then waits for another before it ends. The
 * server's text is read before an old holder is let go and compared afterwards, which shows
 * whether a release touched a lock that was not its own.
 */
#include "lease_across_mounts.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"

namespace {

const std::string LOCKED = "Locked.\n";
const std::string UNLOCKED = "Unlocked.\n";

// A lock taken under a lease: the plain line, then a mark of 32 lower-case
// hexadecimal digits.
bool is_marked_lock_text(const std::string& text) {
  std::string plain = lock_text(lks_program_path());
  const std::string head = "Lease holder ";
  // The head is 13 characters long, so with 32 digits and the closing "\r\n" a marked text is 47
  // characters longer than the plain one. Whatever follows is judged as the holder line.
  size_t marked = plain.size() + head.size() + 32 + 2;
  // A command's lock names its holder on one more line.
  std::string holder = text.size() > marked ? text.substr(marked) : "";
  // The first "\n" must be the last character, so a second extra line is refused. The prefix test
  // comes first and ensures at least 11 characters, so the subtractions cannot wrap below zero.
  if (!holder.empty() && (holder.compare(0, 11, "Holder pid ") != 0 ||
                          holder.find("\r\n") != holder.size() - 2 ||
                          holder.find('\n') != holder.size() - 1))
    return false;
  // The length is compared first: a text that is too short ends here, before compare or the loop
  // below would reach past its end.
  if (text.size() != marked + holder.size() ||
      text.compare(0, plain.size() + head.size(), plain + head) != 0 ||
      text.compare(marked - 2, 2, "\r\n") != 0)
    return false;
  for (size_t i = plain.size() + head.size(); i < marked - 2; ++i)
    if (!isdigit(static_cast<unsigned char>(text[i])) &&
        (text[i] < 'a' || text[i] > 'f'))
      return false;
  return true;
}

// Flag files must go between rounds: an old "ready" would let the next round go on before its
// holder has the lock, and an old "go" would end the command at once. The results of unlink are
// ignored.
void remove_local(const scratch_dir& dir,
                  const std::vector<std::string>& names) {
  for (const std::string& name : names)
    unlink((dir / name).c_str());
}

struct taker_case {
  const char* title;
  std::vector<std::string> words;  // before the name
  bool marked;                     // the lock it leaves carries a mark
};

}  // namespace

void expect_release_to_leave_a_replacement(const scratch_dir& dir,
                                           const two_mounts& mounts,
                                           int rounds) {
  const taker_case takers[] = {
      {"a plain lock taken through B", {"lock"}, false},
      {"a lock under a lease taken through B", {"-s", "5", "lock"}, true},
  };
  const std::string a = mounts.on_a("U");
  const std::string b = mounts.on_b("U");
  for (const taker_case& c : takers)
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(std::string(c.title) + ", round " + std::to_string(round));
      running_lks holder = start_lks(
          dir, {"-s", "5", "lock", a, "--", "sh", "-c",
                "touch ready; while [ ! -e go ]; do sleep 0.05; done"});
      // The command creates "ready", and it runs under the lock, so from here on the holder is
      // known to have it.
      ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
      run_result unlocked = run_lks(dir, {"-n", "unlock", b});
      EXPECT_EQ(unlocked.status, 0);
      EXPECT_EQ(unlocked.out, "Attempting to unlock " + b + ".\n" + UNLOCKED);
      // The name goes last, giving for example "-s 5 lock" and then the path on B. No command
      // follows, so the run ends and leaves its lock standing as the replacement.
      std::vector<std::string> taking = c.words;
      taking.push_back(b);
      run_result taken = run_lks(dir, taking);
      EXPECT_EQ(taken.status, 0);
      EXPECT_EQ(taken.out, "Attempting to lock " + b + ".\n" + LOCKED);
      std::string text = server_text(mounts, "U");
      if (c.marked) {
        EXPECT_TRUE(is_marked_lock_text(text)) << text;
      } else {
        EXPECT_EQ(text, lock_text(lks_program_path()));
      }
      write_text(dir / "go", "");
      run_result released = finish_lks(holder);
      EXPECT_EQ(released.status, 0);
      const std::string head = "Attempting to lock " + a + ".\n" + LOCKED;
      const std::string doubt =
          head + "Not unlocked: " + a + " may be another holder's lock now.\n";
      // The less certain message passes just where the mount's traits allow it. Otherwise the
      // comparison below fails and shows the actual output against the definite message.
      if (!mounts.traits.release_may_doubt || released.out != doubt) {
        EXPECT_EQ(released.out, head + "Not unlocked: " + a +
                                    " is another holder's lock now.\n");
      }
      EXPECT_EQ(server_text(mounts, "U"), text)
          << "the other holder's lock was deleted";
      // The replacement has no running holder to release it, so it is unlocked by hand to free the
      // name for the next round.
      run_result cleared = run_lks(dir, {"-n", "unlock", b});
      EXPECT_EQ(cleared.status, 0);
      remove_local(dir, {"ready", "go"});
    }
}

void expect_stopped_holder_to_let_no_third_in(const scratch_dir& dir,
                                              const two_mounts& mounts,
                                              int rounds) {
  const std::string a = mounts.on_a("S");
  const std::string b = mounts.on_b("S");
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    running_lks stopped =
        start_lks(dir, {"-s", "2", "lock", a, "--", "sh", "-c",
                        "touch ready; while [ ! -e go ]; do sleep 0.05; done"});
    ASSERT_TRUE(eventually([&] { return exists(dir / "ready"); }, 20));
    // The signal reaches this one process and not the command's shell, which goes on looping until
    // "go" exists.
    kill(stopped.pid, SIGSTOP);
    running_lks next = start_lks(
        dir, {"-s", "2", "-t", "60", "lock", b, "--", "sh", "-c",
              "touch taken; while [ ! -e done ]; do sleep 0.05; done"});
    // The result is kept and asserted after SIGCONT and "go", so that a failure here does not
    // leave the holder stopped and its command looping.
    bool taken = eventually([&] { return exists(dir / "taken"); }, 60);
    // The command ends only once its holder runs again: a command that
    // ended on its own could let the holder release before it was stopped
    // on a slow machine, and the next one would then need no break.
    kill(stopped.pid, SIGCONT);
    write_text(dir / "go", "");
    ASSERT_TRUE(taken);
    std::string text = server_text(mounts, "S");
    EXPECT_TRUE(is_marked_lock_text(text)) << text;
    run_result resumed = finish_lks(stopped);
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.out, "Attempting to lock " + a + ".\n" + LOCKED +
                               "Not unlocked: " + a +
                               " is another holder's lock now.\n");
    // Longer than the lease, however coarse the share's time stamps: the
    // new holder renews, so nobody may break in.
    run_result third = run_lks(dir, {"-s", "2", "-t", "6", "lock", a});
    EXPECT_EQ(third.status, 10);
    EXPECT_EQ(third.out, "Attempting to lock " + a + ".\n");
    EXPECT_EQ(server_text(mounts, "S"), text)
        << "the new holder's lock was deleted";
    EXPECT_EQ(server_copies(mounts, "S"), mounts.traits.copies)
        << "a copy of the new holder's lock was deleted";
    // This has to wait until the third waiter has given up, since the new holder must be at work
    // for the whole of those 6 s.
    write_text(dir / "done", "");
    run_result released = finish_lks(next);
    EXPECT_EQ(released.status, 0);
    EXPECT_EQ(released.out, "Attempting to lock " + b +
                                ".\nRemoved stale lock " + b + ".\n" + LOCKED +
                                UNLOCKED);
    EXPECT_EQ(server_copies(mounts, "S"), 0);
    remove_local(dir, {"ready", "go", "taken", "done"});
  }
}

namespace {

// Holders that renewed their locks through A until they were killed, as
// a power cut leaves them.
void leave_renewed_locks(const two_mounts& mounts,
                         std::deque<scratch_dir>& locals,
                         const std::vector<std::string>& locks) {
  std::vector<running_lks> holders;
  // The pid is written under another name and renamed, so a "command.pid" that exists is complete.
  // The exec keeps the shell's pid, so the number read later is that of the sleep.
  for (size_t round = 0; round < locks.size(); ++round)
    holders.push_back(start_lks(
        locals[round],
        {"-s", "1", "lock", mounts.on_a(locks[round]), "--", "sh", "-c",
         "echo $$ >command.pid.new; mv command.pid.new command.pid;"
         " exec sleep 60"}));
  for (size_t round = 0; round < locks.size(); ++round)
    ASSERT_TRUE(
        eventually([&] { return exists(locals[round] / "command.pid"); }, 20));
  // Longer than the 1 s lease, to give the holders time to renew before they are killed.
  sleep_seconds(1.5);
  for (size_t round = 0; round < locks.size(); ++round) {
    // The holder goes first: if its command ended while it still ran, it would release the lock
    // instead of leaving it behind.
    kill(holders[round].pid, SIGKILL);
    kill(atoi(read_text(locals[round] / "command.pid").c_str()), SIGKILL);
    finish_lks(holders[round]);
  }
}

// Files made through A and never written, an hour old, that both mounts
// have seen.
void leave_empty_locks(const two_mounts& mounts,
                       const std::vector<std::string>& locks) {
  for (const std::string& lock : locks) {
    int file =
        open(mounts.on_a(lock).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(file, 0) << lock;
    timespec hour_ago[2];
    clock_gettime(CLOCK_REALTIME, &hour_ago[0]);
    hour_ago[0].tv_sec -= 3600;
    hour_ago[1] = hour_ago[0];
    EXPECT_EQ(futimens(file, hour_ago), 0);
    close(file);
    // Reading through B makes that mount look at the empty file before a waiter does. A missing
    // file would read as "<missing>", so this also shows that B sees it.
    ASSERT_EQ(read_text(mounts.on_b(lock)), "");
  }
}

}  // namespace

void expect_one_breaker_to_win(const two_mounts& mounts, dead_lock_kind kind,
                               const char* lease, int waiters_per_mount,
                               int rounds) {
  // The rounds run side by side, each on a lock of its own and with its
  // own local files, so that they take the time of one.
  std::deque<scratch_dir> locals(static_cast<size_t>(rounds));
  std::vector<std::string> locks;
  for (int round = 0; round < rounds; ++round)
    locks.push_back("D" + std::to_string(round));
  if (kind == DEAD_AFTER_RENEWALS)
    leave_renewed_locks(mounts, locals, locks);
  else
    leave_empty_locks(mounts, locks);
  // A failed ASSERT in the helpers returns from the helper alone, so the failure has to be looked
  // for here before waiters are started on locks that may not exist.
  if (testing::Test::HasFatalFailure())
    return;
  std::vector<running_lks> waiters;
  std::vector<std::string> names;
  // Even numbers wait through A and odd ones through B. Both vectors are filled in step, so waiter
  // w of a round sits at round * 2 * waiters_per_mount + w: with 3 per mount, waiter 1 of round 2
  // is at 13, on B.
  for (int round = 0; round < rounds; ++round)
    for (int w = 0; w < 2 * waiters_per_mount; ++w) {
      names.push_back(w % 2 ? mounts.on_b(locks[round])
                            : mounts.on_a(locks[round]));
      // mkdir fails if "inside" exists, so a second holder at work at the same time is logged in
      // "errors". The directory is local to the round and shared by its waiters.
      waiters.push_back(start_lks(
          locals[round],
          {"-s", lease, "-t", "90", "lock", names.back(), "--", "sh", "-c",
           "mkdir inside 2>/dev/null || echo overlap >>errors;"
           " sleep 2; rmdir inside"}));
    }
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int breaks = 0;
    for (int w = 0; w < 2 * waiters_per_mount; ++w) {
      size_t at = static_cast<size_t>(round * 2 * waiters_per_mount + w);
      run_result r = finish_lks(waiters[at]);
      EXPECT_EQ(r.status, 0);
      const std::string trying = "Attempting to lock " + names[at] + ".\n";
      const std::string broke = "Removed stale lock " + names[at] + ".\n";
      // The whole output is compared, so a waiter that reported two breaks matches neither form
      // and fails below.
      if (r.out == trying + broke + LOCKED + UNLOCKED) {
        ++breaks;
      } else {
        EXPECT_EQ(r.out, trying + LOCKED + UNLOCKED);
      }
    }
    EXPECT_EQ(breaks, 1) << "one dead lock, broken once";
    EXPECT_EQ(read_text(locals[round] / "errors"), "<missing>");
    EXPECT_EQ(server_copies(mounts, locks[round]), 0);
  }
}
