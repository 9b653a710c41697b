// lks_sim: runs seeds of the simulation, each in a forked child, so that a
// seed is isolated and its parked threads cost nothing.
//
//   lks_sim --seed N [--trace]      one seed; on a failure, the whole trace
//   --profile itemN                 the seeds of a search aimed at one fault
//   lks_sim --from A --count C      seeds A to A+C-1, a line each
//   lks_sim --from A --seconds T    as many seeds from A as T seconds allow
//   --jobs J                        J seeds at once
//   lks_sim --regressions           the regression rows that must pass
//   lks_sim --mended                the rows that fail until their mends
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "regression_seeds.h"
#include "sim.h"

namespace {

// A seed whose world does not end within this much wall time is a hang.
const int SEED_WALL_SECONDS = 120;

// All of a seed's threads on one core: only one of them runs at a time,
// and a hand-over of the baton on one core costs a switch, not a wake-up
// across cores.  Each child takes the core it started on.
void stay_on_one_core() {
  int core = sched_getcpu();
  if (core < 0)
    return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  sched_setaffinity(0, sizeof one, &one);
}

double wall_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// 0 passed, 1 an invariant broken, 2 the child hung or crashed.
const char* profile = "";

int run_in_child(uint64_t seed, bool verbose_trace, bool brief) {
  fflush(stdout);
  pid_t child = fork();
  if (child < 0)
    return 2;
  if (child == 0) {
    alarm(SEED_WALL_SECONDS);
    stay_on_one_core();
    int status = run_seed(seed, profile, verbose_trace, brief);
    fflush(stdout);
    _exit(status);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) <= 1)
    return WEXITSTATUS(status);
  printf("seed %llu FAILED: the simulation did not end (%s %d)\n",
         static_cast<unsigned long long>(seed),
         WIFSIGNALED(status) ? "signal" : "status",
         WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  printf("replay: build/dev/tests/lks_sim%s%s --seed %llu\n",
         *profile ? " --profile " : "", profile,
         static_cast<unsigned long long>(seed));
  return 2;
}

// Seeds run jobs at a time, each child's lines shown when it ends: the
// lines of a brief run fit in a pipe, so no child waits on its output.
struct running_seed {
  pid_t pid;
  int output;
  uint64_t seed;
};

int finish(const running_seed& child) {
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(child.output, buffer, sizeof buffer)) > 0)
    fwrite(buffer, 1, static_cast<size_t>(got), stdout);
  close(child.output);
  if (WIFEXITED(status) && WEXITSTATUS(status) <= 1)
    return WEXITSTATUS(status);
  printf("seed %llu FAILED: the simulation did not end (%s %d)\n",
         static_cast<unsigned long long>(child.seed),
         WIFSIGNALED(status) ? "signal" : "status",
         WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  return 2;
}

running_seed start_seed(uint64_t seed) {
  fflush(stdout);
  int ends[2];
  if (pipe(ends) != 0)
    return running_seed{-1, -1, seed};
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    alarm(SEED_WALL_SECONDS);
    stay_on_one_core();
    int status = run_seed(seed, profile, false, true);
    fflush(stdout);
    _exit(status);
  }
  close(ends[1]);
  return running_seed{child, ends[0], seed};
}

// A seed of the plain draws that a row keeps until its mend: the range
// leaves it to --mended.
bool is_kept_row(uint64_t seed) {
  if (*profile)
    return false;
  for (int i = 0; i < REGRESSION_ROW_COUNT; ++i)
    if (REGRESSION_ROWS[i].until_mended && REGRESSION_ROWS[i].seed == seed &&
        REGRESSION_ROWS[i].profile[0] == '\0' &&
        REGRESSION_ROWS[i].fault[0] != '\0')
      return true;
  return false;
}

int run_rows(bool mended) {
  int failed = 0;
  for (int i = 0; i < REGRESSION_ROW_COUNT; ++i) {
    const regression_row& row = REGRESSION_ROWS[i];
    if (row.until_mended != mended || row.fault[0] == '\0')
      continue;
    printf("row: %s\n", row.fault);
    profile = row.profile;
    failed += run_in_child(row.seed, false, true) != 0;
    profile = "";
  }
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t from = 0;
  long long count = -1;
  double seconds = -1;
  bool single = false;
  bool trace = false;
  bool rows = false;
  bool mended = false;
  int jobs = 1;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (strcmp(word, "--seed") == 0 && value) {
      from = strtoull(value, nullptr, 10);
      single = true;
      ++i;
    } else if (strcmp(word, "--from") == 0 && value) {
      from = strtoull(value, nullptr, 10);
      ++i;
    } else if (strcmp(word, "--count") == 0 && value) {
      count = atoll(value);
      ++i;
    } else if (strcmp(word, "--seconds") == 0 && value) {
      seconds = atof(value);
      ++i;
    } else if (strcmp(word, "--profile") == 0 && value) {
      profile = value;
      ++i;
    } else if (strcmp(word, "--jobs") == 0 && value) {
      jobs = std::max(1, atoi(value));
      ++i;
    } else if (strcmp(word, "--trace") == 0) {
      trace = true;
    } else if (strcmp(word, "--regressions") == 0) {
      rows = true;
    } else if (strcmp(word, "--mended") == 0) {
      mended = true;
    } else {
      fprintf(
          stderr,
          "usage: lks_sim [--profile P] (--seed N [--trace] | --from A "
          "(--count C | --seconds T) [--jobs J] [--regressions] | --mended)\n");
      return 255;
    }
  }
  if (single)
    return run_in_child(from, trace, false) == 0 ? 0 : 1;
  int failed = 0;
  if (mended)
    failed += run_rows(true);
  if (rows)
    failed += run_rows(false);
  double start = wall_seconds();
  long long ran = 0;
  std::vector<running_seed> children;
  for (uint64_t seed = from;; ++seed) {
    bool more = count >= 0 ? ran < count
                           : seconds >= 0 && wall_seconds() - start < seconds;
    if (!more)
      break;
    if (!is_kept_row(seed)) {
      children.push_back(start_seed(seed));
      ++ran;
    }
    while (static_cast<int>(children.size()) >= jobs) {
      failed += finish(children.front()) != 0;
      children.erase(children.begin());
    }
  }
  for (const running_seed& child : children)
    failed += finish(child) != 0;
  printf("%lld seeds from %llu in %.1f s; %d failed\n", ran,
         static_cast<unsigned long long>(from), wall_seconds() - start, failed);
  return failed == 0 ? 0 : 1;
}
