// Names as lks.exe hands them to Windows: every character as typed, paths
// past MAX_PATH, and devices, which are never a lock.  Each file is looked
// at from the Linux side, where Wine keeps it under its UTF-8 name.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "expected_text.h"
#include "gtest/gtest.h"
#include "lks_runner.h"
#include "presence.h"

namespace {

class windows_names : public testing::Test {
 protected:
  scratch_dir dir;

  void SetUp() override {
    if (!target_is_windows())
      GTEST_SKIP() << WINDOWS_ONLY;
  }

  // lock, then unlock, of a name that must work, checking the file that
  // Linux sees in between.
  void expect_lock_and_unlock(const std::string& name,
                              const std::string& file) {
    run_result locked = run_lks(dir, {"-t", "5", "lock", name});
    EXPECT_EQ(locked.status, 0);
    EXPECT_EQ(locked.out, lines("Attempting to lock " + name + ".\nLocked.\n"));
    EXPECT_EQ(read_text(file), lock_text(lks_program_path()));
    EXPECT_EQ(run_lks(dir, {"-t", "-1", "lock", name}).status, 10)
        << "the next run sees the lock";
    EXPECT_EQ(run_lks(dir, {"waitfor", name}).status, 0);
    run_result unlocked = run_lks(dir, {"-t", "5", "unlock", name});
    EXPECT_EQ(unlocked.status, 0);
    EXPECT_EQ(unlocked.out,
              lines("Attempting to unlock " + name + ".\nUnlocked.\n"));
    EXPECT_FALSE(exists(file));
  }
};

// The ANSI calls of old turned these into a look-alike (xa) or a pattern
// (x?, x*), which locked another file or matched xb.
TEST_F(windows_names, every_character_reaches_windows_as_typed) {
  write_text(dir / "xb", "");
  const presence_case names[] = {
      {"Greek", "xα", false},
      {"CJK", "x中", false},
      {"an emoji, beyond the 16-bit range", "x😀", false},
      {"a fullwidth asterisk", "x＊", false},
      {"a fullwidth question mark", "x？", false},
  };
  for (const presence_case& c : names) {
    SCOPED_TRACE(c.title);
    expect_presence(dir, c);  // xb is no match
    expect_lock_and_unlock(c.name, dir / c.name);
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"xb"});
  }
}

// A pipe gets the messages as UTF-8 bytes, lines ending in CR LF.
TEST_F(windows_names, a_pipe_gets_utf8) {
  running_lks shell = start_shell(dir, "$LKS lock 'xα中😀' | cat >out");
  EXPECT_EQ(finish_lks(shell).status, 0);
  EXPECT_EQ(read_text(dir / "out"), "Attempting to lock xα中😀.\r\nLocked.\r\n");
  EXPECT_TRUE(exists(dir / "xα中😀"));
}

// The lock text and the count message name lks.exe by its full path, in
// UTF-8, in a folder whose name no ANSI code page holds.
TEST_F(windows_names, the_program_path_is_kept_whole) {
  std::string folder = dir / "bin α中😀";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  write_text(folder + "/lks.exe", read_text(lks_program()));
  run_options moved;
  moved.invoked_as = folder + "/lks.exe";
  std::string program = wine_path(folder + "/lks.exe");
  run_result locked = run_lks(dir, {"lock", "L"}, moved);
  EXPECT_EQ(locked.status, 0);
  EXPECT_EQ(read_text(dir / "L"), lock_text(program));
  run_result too_few = run_lks(dir, {"lock"}, moved);
  EXPECT_EQ(too_few.status, 255);
  EXPECT_EQ(too_few.out, lines(too_few_text(program)));
}

// The slot that a line "Locked NAME." of the run's output names.
std::string slot_locked(const run_result& r) {
  size_t at = r.out.find("Locked ");
  size_t end = r.out.find(lines(".\n"), at);
  if (at == std::string::npos || end == std::string::npos)
    return "";
  return r.out.substr(at + 7, end - at - 7);
}

// Windows strips the dots and blanks that end a name: "J." and "J " are
// the file J, and so every name beside them must be J's own.  Once the
// slots were "J..1" and "T..r.1": under -j 1, "J." and "J" were in at
// once, and the leave of a reader of "T." deleted T while a reader of T
// was inside.
TEST_F(windows_names, one_file_spelt_two_ways_has_one_set_of_names) {
  const char* spellings[] = {"J.", "J ", "J. .", ".\\J.."};
  ASSERT_EQ(run_lks(dir, {"-j", "1", "-t", "5", "lock", "J"}).status, 0);
  for (const char* spelt : spellings) {
    SCOPED_TRACE(spelt);
    run_result r = run_lks(dir, {"-j", "1", "-n", "lock", spelt});
    EXPECT_EQ(r.status, 10) << "a second holder of one slot: " << r.out;
    EXPECT_EQ(r.out, lines(progress_text("lock", spelt)));
  }
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{"J.1"});
  ASSERT_EQ(run_lks(dir, {"-t", "5", "unlock", "J.1"}).status, 0);

  ASSERT_EQ(run_lks(dir, {"-r", "4", "-t", "5", "lock", "T"}).status, 0);
  for (const char* spelt : {"T.", "T "}) {
    SCOPED_TRACE(spelt);
    run_result joined = run_lks(dir, {"-r", "4", "-t", "5", "lock", spelt});
    EXPECT_EQ(joined.status, 0);
    EXPECT_EQ(joined.out,
              lines(progress_text("lock", spelt) + "Locked T.r.2.\n"));
    EXPECT_EQ(entries(dir.path),
              (std::vector<std::string>{"T", "T.r.1", "T.r.2"}));
    std::string held = slot_locked(joined);
    EXPECT_EQ(run_lks(dir, {"-r", "4", "-t", "5", "unlock", held}).status, 0);
    EXPECT_TRUE(exists(dir / "T")) << "left while T's reader was inside";
    EXPECT_EQ(run_lks(dir, {"-n", "lock", "T"}).status, 10)
        << "a writer got in beside the reader";
  }
  EXPECT_EQ(run_lks(dir, {"-r", "4", "-t", "5", "unlock", "T.r.1"}).status, 0);
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// Past MAX_PATH (260) the name goes to Windows in full behind \\?\;
// without it the calls failed with "name too long" and the lock never came.
TEST_F(windows_names, a_path_past_max_path_locks_and_unlocks) {
  std::string deep;
  for (char letter : {'a', 'b', 'c'}) {
    deep += std::string(110, letter) + "/";
    ASSERT_EQ(mkdir((dir / deep).c_str(), 0777), 0);
  }
  ASSERT_GT(wine_path(dir / deep).size(), 300u);
  expect_lock_and_unlock(deep + "L", dir / (deep + "L"));
  std::string backslashed = deep + "M";
  for (char& c : backslashed)
    if (c == '/')
      c = '\\';
  expect_lock_and_unlock(backslashed, dir / (deep + "M"));
  write_text(dir / (deep + "N.lck"), "");
  const presence_case patterns[] = {
      {"a pattern in a long path", deep + "*.lck", true},
      {"a pattern that matches nothing there", deep + "*.new", false},
  };
  for (const presence_case& c : patterns)
    expect_presence(dir, c);
  EXPECT_EQ(run_lks(dir, {"-t", "-1", "lock", deep + "*.new"}).status, 10)
      << "a pattern is no name to create, long or not";
  EXPECT_EQ(entries(dir / deep), std::vector<std::string>{"N.lck"});
  // What counts is the path that a name resolves to: a long name for a
  // short path is an ordinary one.
  std::string winding;
  for (int i = 0; i < 2100; ++i)
    winding += "./";
  expect_lock_and_unlock(winding + "W", dir / "W");
}

// Windows finds NUL, CON and their kin in every directory, and creating
// NUL "succeeds" with nothing made: lks once said Locked. there.
TEST_F(windows_names, a_device_is_never_a_file_nor_a_lock) {
  const presence_case devices[] = {
      {"the null device", "NUL", false},
      {"the console", "CON", false},
      {"a device with an extension", "nul.txt", false},
      {"a device in a directory", "sub\\NUL", false},
      {"the device namespace", "\\\\.\\NUL", false},
  };
  for (const presence_case& c : devices)
    expect_presence(dir, c);
  std::vector<running_lks> runs;
  for (const presence_case& c : devices)
    runs.push_back(start_lks(dir, {"-t", "1", "lock", c.name}));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(devices[i].name);
    run_result r = finish_lks(runs[i]);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, lines("Attempting to lock " + devices[i].name + ".\n"));
    EXPECT_GE(r.seconds, 1.0);
    EXPECT_LT(r.cpu_seconds, 0.5 + start_cpu_allowance())
        << "a spin shows as CPU";
  }
  EXPECT_EQ(entries(dir.path), std::vector<std::string>{});
}

// <, > and " are wildcards to Windows' directory search, and a : after
// the drive names a stream, which no search lists: such a name is never
// present, and lock and unlock on it fail until the timeout, as for a
// device.  The files around them are what the wildcards would match.
TEST_F(windows_names, a_name_windows_would_misread_is_never_a_file) {
  write_text(dir / "xyz", "");
  write_text(dir / "x.y", "");
  mkdir((dir / "sub").c_str(), 0777);
  const presence_case names[] = {
      {"a <, which matches as *", "x<", false},
      {"a >, which matches as ?", "xy>", false},
      {"a \", which matches as .", "x\"y", false},
      {"a stream", "xyz:s", false},
      {"a stream's type", "xyz::$DATA", false},
      {"a stream in a directory", "sub\\xyz:s", false},
  };
  for (const presence_case& c : names)
    expect_presence(dir, c);
  std::vector<running_lks> runs;
  for (const presence_case& c : names) {
    runs.push_back(start_lks(dir, {"-t", "1", "lock", c.name}));
    runs.push_back(start_lks(dir, {"-t", "1", "unlock", c.name}));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const char* word = i % 2 ? "unlock" : "lock";
    SCOPED_TRACE(std::string(word) + " " + names[i / 2].name);
    run_result r = finish_lks(runs[i]);
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, lines(progress_text(word, names[i / 2].name)));
    EXPECT_GE(r.seconds, 1.0);
  }
  EXPECT_EQ(entries(dir.path), (std::vector<std::string>{"sub", "x.y", "xyz"}));
  EXPECT_EQ(entries(dir / "sub"), std::vector<std::string>{});
}

}  // namespace
