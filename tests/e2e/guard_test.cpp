// The guard beside a lock and the turns' files against real directories:
// an ending signal at the guard's create, a guard holder stopped while
// another takes its place, locks whose names are those of lks's own files
// beside another lock, and a guard past PATH_MAX.  The rows use strace,
// signals and a POSIX shell's files, so they run against Linux only.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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

const char* const NOTE = "held by a process long gone\n";
// What a seat and a guard of another run hold, as doc/usage.md gives them.
const char* const SEAT =
    "lks seat: a waiter of -f for the lock beside it sits here and renews "
    "it.\r\n";
const char* const OTHER_GUARD =
    "lks guard: held for a moment while the lock beside it is broken, joined "
    "or left.  Mark 0123456789abcdef0123456789abcdef\r\n";

class guard : public testing::Test {
 protected:
  void SetUp() override {
    if (!target_is_posix())
      GTEST_SKIP() << "the rows use strace, signals and POSIX names";
  }
  scratch_dir dir;

  // The run under strace, which does to the calls on path what inject says.
  run_options traced(const std::string& path, const std::string& inject) {
    run_options options;
    options.prefix = {
        "strace", "-f", "-qq",          "-o", "/dev/null",       "-P",
        path,     "-e", "trace=openat", "-e", "inject=" + inject};
    // LeakSanitizer cannot run under ptrace; leaks are the dev suite's.
    options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    return options;
  }
};

// A dead waiter named in the room of L: the naming of seat 1, and its
// seat, which nobody renews.
void plant_dead_waiter(const scratch_dir& dir) {
  write_text(dir / "L.next", "1");
  write_text(dir / "L.q.1", SEAT);
}

struct signal_row {
  const char* title;
  std::function<void(const scratch_dir&)> plant;
  std::vector<std::string> args;
  const char* guard;
};

// A SIGTERM that comes while the guard is created (strace sends it as the
// create's openat begins) waits until the guard is gone again, and then
// ends lks as it would have: the guard is never left behind.
TEST_F(guard, a_signal_at_its_create_never_leaves_it_behind) {
  if (!strace_works())
    GTEST_SKIP() << "only strace can put the signal at the create";
  const signal_row rows[] = {
      {"the lease's break of a stale lock",
       [](const scratch_dir& d) { write_text(d / "L", NOTE); },
       {"-s", "1", "-t", "30", "lock", "L"},
       "L.break"},
      {"the turns' mend of a dead waiter's naming",
       plant_dead_waiter,
       {"-f", "-t", "30", "lock", "L"},
       "L.next.break"},
  };
  for (const signal_row& row : rows) {
    SCOPED_TRACE(row.title);
    scratch_dir here;
    row.plant(here);
    run_result r = run_lks(here, row.args,
                           traced(row.guard, "openat:signal=SIGTERM:when=1"));
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_FALSE(exists(here / row.guard));
  }
}

// A breaker held up right after its guard's create (strace delays the
// create's return) while its guard is taken for a leftover and another
// run's guard takes the name: the breaker goes on, breaks the stale lock
// it saw, and leaves the other's guard where it is.
TEST_F(guard, a_holder_held_up_leaves_the_next_holders_guard) {
  if (!strace_works())
    GTEST_SKIP() << "only strace can hold the run at the create";
  write_text(dir / "L", NOTE);
  running_lks breaker =
      start_lks(dir, {"-s", "1", "-t", "30", "lock", "L"},
                traced("L.break", "openat:delay_exit=4000000:when=1"));
  ASSERT_TRUE(eventually([&] { return exists(dir / "L.break"); }, 20));
  ASSERT_EQ(unlink((dir / "L.break").c_str()), 0);
  write_text(dir / "L.break", OTHER_GUARD);
  run_result r = finish_lks(breaker);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Attempting to lock L.\nRemoved stale lock L.\nLocked.\n");
  EXPECT_EQ(read_text(dir / "L.break"), OTHER_GUARD);
}

struct beside_row {
  const char* title;
  const char* other;  // the lock whose name is one of L's files
  std::function<void(const scratch_dir&)> plant;
  std::vector<std::string> args;  // the run on L
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> left;
  bool unlock_after_seated = false;  // -f unlock L once the run is seated
};

// A lock whose name is that of one of lks's own files beside L (its guard,
// its naming, a seat, the naming's guard) is another lock: L's breakers and
// waiters never delete it, never judge it, never take it for their own.
TEST_F(guard, a_lock_named_as_a_file_beside_another_is_never_mistaken) {
  const beside_row rows[] = {
      {"a lock named L.break, beside a stale L: the lock is not broken "
       "while it stands",
       "L.break",
       [](const scratch_dir& d) { write_text(d / "L", NOTE); },
       {"-s", "1", "-t", "4", "lock", "L"},
       10,
       "Attempting to lock L.\n",
       "lks: L.break is not lks's guard and is left: the lock cannot be "
       "broken while it stands\n",
       {"L", "L.break"}},
      {"a lock named L.next names nobody",
       "L.next",
       [](const scratch_dir&) {},
       {"-f", "-t", "10", "lock", "L"},
       0,
       "Attempting to lock L.\nLocked.\n",
       "",
       {"L", "L.next"}},
      {"a lock named L.q.1 is no seat: the waiter on seat 2 is named",
       "L.q.1",
       [](const scratch_dir& d) { write_text(d / "L", NOTE); },
       {"-f", "-t", "20", "lock", "L", "--", "true"},
       0,
       "Attempting to lock L.\nLocked.\nUnlocked.\n",
       "",
       {"L.q.1"},
       true},
      {"a lock named L.next.break, in the way of a dead waiter's mend: on "
       "this local disk the mend goes on without the guard",
       "L.next.break",
       plant_dead_waiter,
       {"-f", "-t", "20", "lock", "L"},
       0,
       "Attempting to lock L.\nLocked.\n",
       "lks: L.next.break is not lks's guard and is left: the turns are "
       "mended without it\n",
       {"L", "L.next.break"}},
  };
  for (const beside_row& row : rows) {
    SCOPED_TRACE(row.title);
    scratch_dir here;
    ASSERT_EQ(run_lks(here, {"lock", row.other}).status, 0);
    std::string text = read_text(here / row.other);
    row.plant(here);
    run_result r;
    if (row.unlock_after_seated) {
      running_lks waiter = start_lks(here, row.args);
      ASSERT_TRUE(eventually([&] { return exists(here / "L.q.2"); }, 20));
      EXPECT_EQ(run_lks(here, {"-f", "unlock", "L"}).status, 0);
      r = finish_lks(waiter);
    } else {
      r = run_lks(here, row.args);
    }
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(read_text(here / row.other), text) << "the other lock stays";
    EXPECT_EQ(entries(here.path), row.left);
  }
}

// The file name in directory, made or deleted through the directory: the
// whole path is longer than any call takes.
void write_in(const std::string& directory, const std::string& name,
              const char* text) {
  int at = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0) << strerror(errno);
  int file = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  EXPECT_GE(file, 0) << strerror(errno);
  if (file >= 0) {
    EXPECT_EQ(write(file, text, strlen(text)),
              static_cast<ssize_t>(strlen(text)));
    close(file);
  }
  close(at);
}

void delete_in(const std::string& directory, const std::string& name) {
  int at = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0) << strerror(errno);
  EXPECT_EQ(unlinkat(at, name.c_str(), 0), 0) << strerror(errno);
  close(at);
}

// A lock's path of 4092 to 4095 bytes, one byte short of PATH_MAX at the
// most, puts its guard's path past it: the guard is made all the same, in
// the lock's directory, so that -s breaks a stale lock and -r joins.
TEST_F(guard, a_lock_of_a_path_just_short_of_path_max_gets_its_guard) {
  for (size_t length : {static_cast<size_t>(4092), static_cast<size_t>(4095)}) {
    SCOPED_TRACE(length);
    scratch_dir here;
    // Short enough that the directory's own absolute path still fits.
    ASSERT_LT(here.path.size(), 60u);
    std::string directory;
    for (int i = 0; i < 20; ++i) {
      directory += (i ? "/" : "") + std::string(200, 'd');
      ASSERT_EQ(mkdir((here / directory).c_str(), 0777), 0);
    }
    std::string last(length - directory.size() - 1, 'L');
    std::string name = directory + "/" + last;
    ASSERT_EQ(name.size(), length);
    write_in(here / directory, last, NOTE);
    run_result broken = run_lks(here, {"-s", "1", "-t", "20", "lock", name});
    EXPECT_EQ(broken.status, 0);
    EXPECT_EQ(broken.out, "Attempting to lock " + name +
                              ".\nRemoved stale lock " + name + ".\nLocked.\n");
    EXPECT_EQ(entries(here / directory), std::vector<std::string>{last});
    delete_in(here / directory, last);
    run_result joined =
        run_lks(here, {"-r", "1", "-t", "20", "lock", name, "--", "true"});
    EXPECT_EQ(joined.status, 0);
    EXPECT_EQ(joined.out, "Attempting to lock " + name + ".\nLocked " + name +
                              ".r.1.\nUnlocked.\n");
    EXPECT_EQ(entries(here / directory), std::vector<std::string>{});
  }
}

}  // namespace
