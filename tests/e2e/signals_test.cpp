// Signals, a reader that has gone and a stdout that is closed: each run
// still ends with a status that tells the truth about the file, and leaves
// no stray file and no stray byte in one.

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"

namespace {

class signals : public testing::Test {
 protected:
  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "signals and pipes are POSIX cases";
  }
  scratch_dir dir;
};

// A waiting lock holds nothing, so ending it by a signal leaves the other
// holder's file as it was and adds none.  Its messages, which wait in the
// buffer for the end when the output is a file, are written out first,
// and then it dies of that signal, as timeout(1) expects.  Every signal
// whose default action ends a process, the real-time ones and those that
// a fault raises included, when another process sends it.  SIGRTMIN + 1:
// musl keeps one real-time signal more for itself than glibc, and the
// first left to programs by both is the one after glibc's SIGRTMIN.
TEST_F(signals, a_signal_to_a_waiting_lock_leaves_no_file) {
  for (int signal_number :
       {SIGTERM, SIGINT, SIGHUP, SIGSTKFLT, SIGIO, SIGPWR, SIGRTMIN + 1,
        SIGRTMIN + 5, SIGRTMAX, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
        SIGSEGV, SIGSYS}) {
    SCOPED_TRACE(strsignal(signal_number));
    write_text(dir / "L", "held by another\n");
    running_lks waiter = start_lks(dir, {"-t", "30", "lock", "L"});
    // A signal before lks even runs would end it all the same.
    ASSERT_TRUE(wait_until_pausing(waiter, 20)) << "it never waited";
    ASSERT_FALSE(has_ended(waiter));
    kill(waiter.pid, signal_number);
    run_result r = finish_lks(waiter);
    EXPECT_EQ(r.status, 128 + signal_number);
    EXPECT_EQ(r.out, "Attempting to lock L.\n");
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"L"});
    EXPECT_EQ(read_text(dir / "L"), "held by another\n");
  }
}

// A signal that lks's caller ignored (nohup's SIGHUP, a background job's
// SIGINT) or blocked is the caller's choice: the pause must not take it
// and end the run, which goes on to its timeout as it would without lks's
// wait for signals.
TEST_F(signals, one_the_caller_set_aside_leaves_the_wait_to_its_timeout) {
  struct set_aside_case {
    const char* title;
    std::vector<std::string> prefix;
    int signal_number;
  };
  const set_aside_case cases[] = {
      {"SIGHUP ignored, under nohup", {"nohup"}, SIGHUP},
      {"SIGINT ignored, as for a job started with &",
       {"env", "--ignore-signal=INT"},
       SIGINT},
      {"SIGTERM blocked", {"env", "--block-signal=TERM"}, SIGTERM},
  };
  write_text(dir / "L", "held by another\n");
  // All at once, for one timeout.
  std::vector<running_lks> waiters;
  for (const set_aside_case& c : cases) {
    run_options set_aside;
    set_aside.prefix = c.prefix;
    waiters.push_back(start_lks(dir, {"-t", "3", "lock", "L"}, set_aside));
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    EXPECT_TRUE(wait_until_pausing(waiters[i], 20)) << "it never waited";
    kill(waiters[i].pid, cases[i].signal_number);
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    run_result r = finish_lks(waiters[i]);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "Attempting to lock L.\n");
    EXPECT_GE(r.seconds, 3.0);
  }
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"L"});
  EXPECT_EQ(read_text(dir / "L"), "held by another\n");
}

// The timeout runs on a clock that keeps counting while the process is
// stopped: a stop longer than the timeout ends the wait soon after the
// process goes on, and a shorter one does not end it early.
TEST_F(signals, a_stop_and_continue_keeps_the_timeout) {
  struct stop_case {
    const char* timeout;
    double stopped_after;
    double stopped_for;
    double at_least;  // seconds from the start
  };
  const stop_case cases[] = {
      {"2", 0.3, 3.5, 3.8},
      {"3", 0.3, 1.0, 3.0},
  };
  std::vector<running_lks> waiters;
  for (const stop_case& c : cases)
    waiters.push_back(start_lks(dir, {"-t", c.timeout, "waitfor", "never"}));
  double started = now_seconds();
  for (size_t i = 0; i < waiters.size(); ++i) {
    sleep_seconds(
        std::max(0.0, started + cases[i].stopped_after - now_seconds()));
    kill(waiters[i].pid, SIGSTOP);
  }
  std::vector<double> continued(waiters.size());
  for (size_t i = 0; i < waiters.size(); ++i) {
    double at = started + cases[i].stopped_after + cases[i].stopped_for;
    sleep_seconds(std::max(0.0, at - now_seconds()));
    kill(waiters[i].pid, SIGCONT);
    continued[i] = now_seconds();
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    SCOPED_TRACE(std::string("-t ") + cases[i].timeout + ", stopped for " +
                 std::to_string(cases[i].stopped_for) + " s");
    run_result r = finish_lks(waiters[i]);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, lines("Waiting until never.\n"));
    EXPECT_GE(r.seconds, cases[i].at_least);
    EXPECT_LT(now_seconds() - continued[i], 8.0 + start_allowance())
        << "the time stopped counts towards the timeout";
  }
}

// Nobody reads the messages: they are lost, but the status is the run's
// own and the files are what it did.
TEST_F(signals, a_closed_pipe_on_stdout_keeps_the_status_true) {
  std::string half_path;  // two messages that overflow the output buffer
  for (int i = 0; i < 1100; ++i)
    half_path += "./";
  struct pipe_case {
    const char* title;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> files;  // in dir afterwards; "held" was there
    std::string fault = "";  // of a wrong command line, on standard error
  };
  const pipe_case cases[] = {
      {"wait ends", {"wait", "absent"}, 0, {"held"}},
      {"waitfor times out", {"-t", "1", "waitfor", "absent"}, 10, {"held"}},
      {"lock takes the lock", {"lock", "L"}, 0, {"L", "held"}},
      {"lock on a held lock times out",
       {"-t", "1", "lock", "held"},
       10,
       {"held"}},
      {"unlock releases", {"unlock", "held"}, 0, {}},
      {"a wrong word",
       {"-x", "lock", "L"},
       255,
       {"held"},
       "lks: unknown option \"-x\"\n"},
      {"the usage text",
       {"-?", "L"},
       255,
       {"held"},
       "lks: -? prints the usage text alone\n"},
      {"output that fills the buffer during the scan",
       {"wait", half_path + "absent", "lock", half_path + "L"},
       0,
       {"L", "held"}},
  };
  run_options closed;
  closed.output = OUTPUT_CLOSED_PIPE;
  for (const pipe_case& c : cases) {
    SCOPED_TRACE(c.title);
    for (const std::string& name : entries(dir.path))
      unlink((dir / name).c_str());
    write_text(dir / "held", "held by another\n");
    run_result r = run_lks(dir, c.args, closed);
    EXPECT_EQ(r.status, c.status) << "141 is death by SIGPIPE";
    EXPECT_EQ(r.err, c.status == 255 ? lines(c.fault + HINT_TEXT) : "");
    EXPECT_EQ(entries(dir.path), c.files);
    if (exists(dir / "L")) {
      EXPECT_EQ(read_text(dir / "L"), lock_text(lks_program_path()));
    }
  }
}

// Run with stdout closed, the lock file would get its number, and the
// messages flushed while it is open would land in it.  The first name's
// length moves the point where the output buffer fills across the
// "Locked." message, whatever the buffer's size near 4096.
TEST_F(signals, a_closed_stdout_never_writes_into_the_lock_file) {
  run_options closed;
  closed.output = OUTPUT_CLOSED;
  const std::string lock_line = lock_text(lks_program_path());
  for (size_t length = 4030; length <= 4070; ++length) {
    SCOPED_TRACE("first name of " + std::to_string(length) + " bytes");
    run_result r =
        run_lks(dir, {"wait", std::string(length, 'w'), "lock", "L"}, closed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_text(dir / "L"), lock_line);
    unlink((dir / "L").c_str());
  }
}

}  // namespace
