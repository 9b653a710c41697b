// lks_sim: runs seeds of the simulation, each in a forked child, so that a
// seed is isolated and its parked threads cost nothing.
//
//   lks_sim --seed N [--trace]      one seed; on a failure, the whole trace
//   lks_sim --from A --count C      seeds A to A+C-1, a line each
//   lks_sim --from A --seconds T    as many seeds from A as T seconds allow
//   lks_sim --regressions           the regression rows that must pass
//   lks_sim --mended                the rows that fail until their mends
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "regression_seeds.h"
#include "sim.h"

namespace {

// A seed whose world does not end within this much wall time is a hang.
const int SEED_WALL_SECONDS = 120;

double wall_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// 0 passed, 1 an invariant broken, 2 the child hung or crashed.
int run_in_child(uint64_t seed, bool verbose_trace, bool brief) {
  fflush(stdout);
  pid_t child = fork();
  if (child < 0)
    return 2;
  if (child == 0) {
    alarm(SEED_WALL_SECONDS);
    int status = run_seed(seed, verbose_trace, brief);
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
  printf("replay: build/dev/tests/lks_sim --seed %llu\n",
         static_cast<unsigned long long>(seed));
  return 2;
}

int run_rows(bool mended) {
  int failed = 0;
  for (int i = 0; i < REGRESSION_ROW_COUNT; ++i) {
    const regression_row& row = REGRESSION_ROWS[i];
    if (row.until_mended != mended || row.fault[0] == '\0')
      continue;
    printf("row: %s\n", row.fault);
    failed += run_in_child(row.seed, false, true) != 0;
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
    } else if (strcmp(word, "--trace") == 0) {
      trace = true;
    } else if (strcmp(word, "--regressions") == 0) {
      rows = true;
    } else if (strcmp(word, "--mended") == 0) {
      mended = true;
    } else {
      fprintf(stderr,
              "usage: lks_sim --seed N [--trace] | --from A (--count C | "
              "--seconds T) [--regressions] | --mended\n");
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
  for (uint64_t seed = from;; ++seed) {
    if (count >= 0 && ran >= count)
      break;
    if (count < 0 && (seconds < 0 || wall_seconds() - start >= seconds))
      break;
    int result = run_in_child(seed, false, true);
    failed += result != 0;
    ++ran;
  }
  printf("%lld seeds from %llu in %.1f s; %d failed\n", ran,
         static_cast<unsigned long long>(from), wall_seconds() - start, failed);
  return failed == 0 ? 0 : 1;
}
