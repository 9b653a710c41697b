/* Runs a job RUNS times, a job being one or more commands separated by ";"
   arguments and run one after the other as a script would, and prints one
   line per command run: wall nanoseconds, peak RSS in KiB, exit status.

   The children are made with fork(), from this small program, because a
   child's peak RSS starts from the memory of the process it was forked
   from: Python's posix_spawn (vfork) would report Python's own peak. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void run(char **argv) {
  long long start = now_ns();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  long long wall = now_ns() - start;
  printf("%lld %ld %d\n", wall, usage.ru_maxrss,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  int runs = atoi(argv[1]);
  for (int r = 0; r < runs; ++r) {
    int first = 2;
    for (int i = 2; i <= argc; ++i)
      if (i == argc || strcmp(argv[i], ";") == 0) {
        char *saved = argv[i];
        argv[i] = NULL;
        run(argv + first);
        argv[i] = saved;
        first = i + 1;
      }
  }
  return 0;
}
