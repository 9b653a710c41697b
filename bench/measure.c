/* Starts the benchmark's children and measures them.

     measure wall RUNS JOB [:: JOB ...]
       Runs the jobs RUNS times, interleaved (one run of each per round, the
       order turned round every other round), so that a shared machine's
       drift falls on all of them alike.  Prints one line per timed command:
       job number, wall nanoseconds, exit status.
     measure memory JOB
       Runs the job once, holding each command at its exit (ptrace's exit
       event) to read its peak resident set (VmHWM in /proc/PID/status) and
       its resident set at that moment (Rss in smaps_rollup).  Prints one
       line per timed command: VmHWM KiB, Rss KiB, exit status.

   A job is a list of steps separated by ";" arguments, run one after the
   other as a script would.  A step "@rm NAME" or "@touch NAME" removes or
   creates the file here, untimed and without a process, so that a job can
   put the lock in the state its command expects.

   The children are made with fork() from this small program rather than
   from Python: a child starts out with the memory of the process it was
   forked from, and only exec() resets it. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_JOBS = 8, MAX_STEPS = 8 };

struct job {
  char** steps[MAX_STEPS]; /* each a NULL-ended argv */
  int count;
};

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Does an "@" step; false for a step that is a command to run. */
static int local_step(char** argv) {
  if (strcmp(argv[0], "@rm") == 0) {
    unlink(argv[1]);
    return 1;
  }
  if (strcmp(argv[0], "@touch") == 0) {
    close(open(argv[1], O_WRONLY | O_CREAT, 0644));
    return 1;
  }
  return 0;
}

static pid_t start(char** argv, int traced) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (traced)
      ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execvp(argv[0], argv);
    _exit(127);
  }
  return pid;
}

static long field_kib(const char* path, const char* name) {
  char line[256];
  long value = -1;
  size_t length = strlen(name);
  FILE* file = fopen(path, "r");
  if (!file)
    return -1;
  while (fgets(line, sizeof line, file))
    if (strncmp(line, name, length) == 0) {
      value = atol(line + length);
      break;
    }
  fclose(file);
  return value;
}

static int run_timed(char** argv, long long* wall) {
  long long begin = now_ns();
  pid_t pid = start(argv, 0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *wall = now_ns() - begin;
  return exit_code(status);
}

/* Stops at the exec (PTRACE_TRACEME), asks for the exit event, and reads
   the sizes when the child stops there: its memory is all still mapped. */
static int run_traced(char** argv, long* peak, long* resident) {
  pid_t pid = start(argv, 1);
  int status = 0;
  *peak = *resident = -1;
  if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status))
    return exit_code(status);
  ptrace(PTRACE_SETOPTIONS, pid, NULL,
         (void*)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, pid, NULL, NULL);
  for (;;) {
    if (waitpid(pid, &status, 0) < 0)
      return -1;
    if (!WIFSTOPPED(status))
      return exit_code(status);
    int pass = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char path[64];
      snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
      *peak = field_kib(path, "VmHWM:");
      snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
      *resident = field_kib(path, "Rss:");
    } else {
      pass = WSTOPSIG(status); /* a signal of its own: hand it on */
    }
    ptrace(PTRACE_CONT, pid, NULL, (void*)(long)pass);
  }
}

/* Splits argv[first..last) at ";" and "::" into jobs, in place. */
static int read_jobs(char** argv, int first, int last, struct job* jobs) {
  int count = 1;
  jobs[0].count = 0;
  int begin = first;
  for (int i = first; i <= last; ++i) {
    int end_job = i < last && strcmp(argv[i], "::") == 0;
    if (i < last && !end_job && strcmp(argv[i], ";") != 0)
      continue;
    if (i > begin) {
      struct job* job = &jobs[count - 1];
      if (job->count == MAX_STEPS)
        return -1;
      job->steps[job->count++] = argv + begin;
    }
    if (i < last)
      argv[i] = NULL;
    begin = i + 1;
    if (end_job) {
      if (count == MAX_JOBS)
        return -1;
      jobs[count++].count = 0;
    }
  }
  return count;
}

int main(int argc, char** argv) {
  struct job jobs[MAX_JOBS];
  if (argc >= 4 && strcmp(argv[1], "wall") == 0) {
    int runs = atoi(argv[2]);
    int count = read_jobs(argv, 3, argc, jobs);
    if (count < 0)
      return 2;
    for (int r = 0; r < runs; ++r)
      for (int k = 0; k < count; ++k) {
        int j = r % 2 ? count - 1 - k : k;
        for (int s = 0; s < jobs[j].count; ++s) {
          long long wall;
          if (local_step(jobs[j].steps[s]))
            continue;
          int code = run_timed(jobs[j].steps[s], &wall);
          printf("%d %lld %d\n", j, wall, code);
        }
      }
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "memory") == 0) {
    if (read_jobs(argv, 2, argc, jobs) != 1)
      return 2;
    for (int s = 0; s < jobs[0].count; ++s) {
      long peak, resident;
      if (local_step(jobs[0].steps[s]))
        continue;
      int code = run_traced(jobs[0].steps[s], &peak, &resident);
      printf("%ld %ld %d\n", peak, resident, code);
    }
    return 0;
  }
  fputs("usage: measure wall RUNS JOB [:: JOB ...] | measure memory JOB\n",
        stderr);
  return 2;
}
