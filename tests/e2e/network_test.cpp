// lks on a real network file system: one sshfs export mounted twice, as two
// machines share a directory.  The cases of both mounts are two_mounts.cpp's
// rows, run here on the share; here besides: a mount that has lost its
// server must never pass for a free lock, and on a local disk, the open
// with which the probe confirms a file must change no answer and touch no
// FIFO or device.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"
#include "shared_across_mounts.h"
#include "sshfs_share.h"
#include "two_mounts.h"

namespace {

// A change is seen at the first probe after it: within one poll interval,
// plus the probe's round trip.  sshfs keeps whole-second time stamps and
// its directory listings for 20 s.
const share_traits SSHFS = {
    1.5,    // seen_bound_seconds
    true,   // coarse_stamps
    false,  // release_may_doubt
    false,  // fresh_listings
    1,      // copies: the export
    true,   // empty_lock_told_apart
};

class network : public testing::Test {
 protected:
  sshfs_share share;
  scratch_dir dir;

  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "the share is mounted with sshfs, for the Linux build";
    std::string missing = missing_part();
    if (!missing.empty())
      GTEST_SKIP() << missing;
    std::string error;
    ASSERT_TRUE(start_share(share, error)) << error;
  }

  void TearDown() override {
    stop_share(share);
  }

  std::string on_a(const std::string& name) const {
    return share.mount_a + "/" + name;
  }
  std::string on_b(const std::string& name) const {
    return share.mount_b + "/" + name;
  }
  two_mounts mounts() const {
    return {
        SSHFS, [this](const std::string& name) { return on_a(name); },
        [this](const std::string& name) { return on_b(name); },
        [this](const std::string& name) {
          return std::vector<std::string>{share.exported + "/" + name};
        },
        [](const running_lks& child) { return wait_until_pausing(child, 30); }};
  }
};

class network_rows : public network,
                     public testing::WithParamInterface<two_mount_row> {};

TEST_P(network_rows, row) {
  GetParam().run(dir, mounts());
}

RUN_TWO_MOUNT_ROWS(two_mounts, network_rows, two_mount_rows(), SSHFS);
RUN_TWO_MOUNT_ROWS(shared, network_rows, shared_rows(), SSHFS);

// Mount B's sshfs is gone while a lock stands on the server.
TEST_F(network, a_dead_mount_satisfies_no_condition) {
  expect_cut_off_mount_to_satisfy_nothing(dir, mounts(), [this](std::string&) {
    kill_mount_b(share);
    return true;
  });
  EXPECT_EQ(server_text(mounts(), "held.lck"), HELD_TEXT);
  EXPECT_EQ(server_copies(mounts(), "free.lck"), 0);
}

// The open that confirms a found file, on a local disk: it must never
// change an answer there, nor touch anything but a regular file.
class confirming_open : public testing::Test {
 protected:
  scratch_dir dir;
  scratch_dir traces;  // apart, so that dir holds only what the case made

  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "the open that confirms a file is the Linux build's";
  }
};

TEST_F(confirming_open, a_file_that_may_not_be_read_stays_present) {
  write_text(dir / "closed.lck", "x\n");
  chmod((dir / "closed.lck").c_str(), 0);
  run_options caller;
  if (geteuid() == 0) {
    // Root reads anything: the run must be another user's.
    chmod(dir.path.c_str(), 0755);
    caller.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                     "--clear-groups"};
    if (run_lks(dir, {"-?", "x"}, caller).status != 255)
      GTEST_SKIP() << "user 65534 cannot run " << lks_program()
                   << " through setpriv";
  }
  EXPECT_EQ(run_lks(dir, {"-t", "5", "waitfor", "closed.lck"}, caller).status,
            0);
  EXPECT_EQ(run_lks(dir, {"-t", "-1", "wait", "closed.lck"}, caller).status,
            10);
}

struct opened_case {
  const char* title;
  const char* name;  // as lks is given it
  const char* file;  // the entry it finds
  bool regular;      // present, and the only kind that is opened
};

bool opens(const std::string& trace, const std::string& file) {
  std::istringstream text(read_text(trace));
  for (std::string line; std::getline(text, line);)
    if (line.find("open") != std::string::npos &&
        line.find("\"" + file + "\"") != std::string::npos)
      return true;
  return false;
}

// Opening a FIFO could release a writer blocked on it, opening a device
// could rewind a tape: strace shows which names the probe opens.
TEST_F(confirming_open, only_regular_files_are_opened) {
  if (system("strace -qq -o /dev/null /bin/true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot trace here";
  mkfifo((dir / "pipe").c_str(), 0644);
  symlink("/dev/null", (dir / "device").c_str());
  write_text(dir / "plain", "x\n");
  const opened_case cases[] = {
      {"a FIFO", "pipe", "pipe", false},
      {"a link to a device", "device", "device", false},
      {"a regular file", "plain", "plain", true},
      {"a FIFO a pattern matches", "pip?", "pipe", false},
      {"a link to a device a pattern matches", "dev*", "device", false},
      {"a regular file a pattern matches", "pla*", "plain", true},
  };
  int traced = 0;
  for (const opened_case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string trace = traces / std::to_string(traced++);
    run_options options;
    options.prefix = {"strace", "-f", "-qq", "-e", "trace=open,openat",
                      "-o",     trace};
    // LeakSanitizer cannot run under ptrace; leaks are the dev suite's.
    options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    run_result r = run_lks(dir, {"-t", "-1", "waitfor", c.name}, options);
    EXPECT_EQ(r.status, c.regular ? 0 : 10);
    EXPECT_EQ(opens(trace, c.file), c.regular) << read_text(trace);
  }
}

}  // namespace
