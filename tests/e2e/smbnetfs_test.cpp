// lks on an SMB share mounted with smbnetfs, which creates with SMB's
// overwrite-if rather than exclusively (smbd's log shows create
// disposition 5; two mounts both "created" one file in 200 of 200 rounds):
// no lock holds there, so every word that would create one is refused at
// once, and the words that only look, and unlock, work as anywhere.

#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"
#include "smbnetfs_share.h"

namespace {

class smbnetfs : public testing::Test {
 protected:
  smbnetfs_share share;
  scratch_dir dir;

  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "the share is mounted with smbnetfs, for the Linux build";
    std::string missing = missing_smbnetfs_part();
    if (!missing.empty())
      GTEST_SKIP() << missing;
    std::string error;
    ASSERT_TRUE(start_smbnetfs(share, error)) << error;
  }

  void TearDown() override {
    stop_smbnetfs(share);
  }

  std::string on_mount(const std::string& name) const {
    return share.shared + "/" + name;
  }
};

struct refused_case {
  const char* title;
  std::vector<std::string> options;  // before the word
  std::vector<std::string> after;    // after the name
};

// Refused before any look: nothing made on the server, status 10 long before
// the -t of 30 s would end a wait.
TEST_F(smbnetfs, every_word_that_creates_a_lock_is_refused_at_once) {
  const refused_case cases[] = {
      {"lock", {}, {}},
      {"lock -j 2", {"-j", "2"}, {}},
      {"lock -r 2", {"-r", "2"}, {}},
      {"lock -f", {"-f"}, {}},
      {"lock -s 5 with a command", {"-s", "5"}, {"--", "true"}},
      {"lock -q", {"-q"}, {}},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> words = c.options;
    for (const char* word : {"-t", "30", "lock"})
      words.push_back(word);
    words.push_back(on_mount("job.lck"));
    words.insert(words.end(), c.after.begin(), c.after.end());
    run_result r = run_lks(dir, words);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, c.options == std::vector<std::string>{"-q"}
                         ? ""
                         : progress_text("lock", on_mount("job.lck")));
    EXPECT_EQ(r.err, "lks: cannot lock " + on_mount("job.lck") +
                         ": smbnetfs does not create a file exclusively,"
                         " so no lock holds there\n");
    EXPECT_LT(r.seconds, 20.0) << "it waited for its timeout";
    EXPECT_EQ(entries(share.exported), std::vector<std::string>{});
  }
}

TEST_F(smbnetfs, the_words_that_look_and_unlock_go_on) {
  const std::string name = on_mount("job.lck");
  run_result absent = run_lks(dir, {"-t", "30", "wait", name});
  EXPECT_EQ(absent.status, 0);
  EXPECT_EQ(absent.out, progress_text("wait", name));
  EXPECT_EQ(absent.err, "");
  write_text(share.exported + "/job.lck", "made on the server\n");
  run_result present = run_lks(dir, {"-t", "30", "waitfor", name});
  EXPECT_EQ(present.status, 0);
  EXPECT_EQ(present.out, progress_text("waitfor", name));
  run_result freed = run_lks(dir, {"-t", "30", "unlock", name});
  EXPECT_EQ(freed.status, 0);
  EXPECT_EQ(freed.out, progress_text("unlock", name) + "Unlocked.\n");
  EXPECT_EQ(entries(share.exported), std::vector<std::string>{});
}

}  // namespace
