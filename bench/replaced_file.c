/* What one mount of a share shows of a file that another mount replaced.

     replaced_file A B ROUNDS WAIT_MS held|closed same|later [sizes]

   A and B name one file through two mounts.  Each round makes the file
   through A (and keeps it open, "held", as a lease holder does, or closes
   it, "closed", as a waiter that only looked), looks at it through A, then
   deletes it through B and makes it anew there with another text of the
   same length (with "sizes", of another length), in the same second as
   the old file's last change or, with "later", 1.1 s after it.  WAIT_MS
   after that, A looks at the name each way a program can, and each look
   counts as the new file, the old one, neither, or a failure (its errno).
   Prints one Markdown row per way of looking.  Asserts nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct seen {
  long long inode, changed, changed_ns, size;
};

enum { NEW, OLD, NEITHER, FAILED, ANSWERS };
enum { STAT, STATX_SYNC, OPEN_FSTAT, READ, READ_DIRECT, WAYS };
static const char* const WAY_NAMES[WAYS] = {
    "`stat`", "`statx` with `AT_STATX_FORCE_SYNC`", "`open` + `fstat`",
    "`read` through a fresh `open`",
    "`read` through a fresh `open` with `O_DIRECT`"};

static struct seen of_stat(const struct stat* s) {
  struct seen v = {(long long)s->st_ino, (long long)s->st_ctim.tv_sec,
                   s->st_ctim.tv_nsec, (long long)s->st_size};
  return v;
}

static int same(struct seen a, struct seen b) {
  return a.inode == b.inode && a.changed == b.changed &&
         a.changed_ns == b.changed_ns && a.size == b.size;
}

static int judge(struct seen now, struct seen old, struct seen made) {
  return same(now, made) ? NEW : same(now, old) ? OLD : NEITHER;
}

static int judge_text(const char* text, const char* old, const char* made) {
  return !strcmp(text, made) ? NEW : !strcmp(text, old) ? OLD : NEITHER;
}

static void pause_ms(int ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static int make(const char* path, const char* text) {
  int file = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (file < 0) {
    perror(path);
    exit(1);
  }
  if (write(file, text, strlen(text)) != (ssize_t)strlen(text))
    exit(1);
  return file;
}

/* The text through a fresh open; -errno when the open or read fails. */
static int read_text(const char* path, int flags, char* text) {
  static char block[4096] __attribute__((aligned(4096)));
  int file = open(path, O_RDONLY | flags);
  if (file < 0)
    return -errno;
  ssize_t got = read(file, block, sizeof block - 1);
  int error = errno;
  close(file);
  if (got < 0)
    return -error;
  block[got] = '\0';
  strcpy(text, block);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 7) {
    fputs(
        "usage: replaced_file A B ROUNDS WAIT_MS held|closed same|later"
        " [sizes]\n",
        stderr);
    return 2;
  }
  const char* a = argv[1];
  const char* b = argv[2];
  (void)a;
  (void)b;
  int rounds = atoi(argv[3]);
  int wait_ms = atoi(argv[4]);
  int held = !strcmp(argv[5], "held");
  int later = !strcmp(argv[6], "later");
  int sizes = argc > 7 && !strcmp(argv[7], "sizes");
  int counts[WAYS][ANSWERS] = {{0}};
  int error_of[WAYS] = {0};
  srand((unsigned)time(NULL) ^ (unsigned)getpid());
  char a_name[4096];
  char b_name[4096];
  for (int round = 0; round < rounds; ++round) {
    /* A name of its own for each round: through sshfs, a name deleted
       through the other mount can refuse an exclusive create here for as
       long as this mount caches it. */
    snprintf(a_name, sizeof a_name, "%s.%d.%d", argv[1], (int)getpid(), round);
    snprintf(b_name, sizeof b_name, "%s.%d.%d", argv[2], (int)getpid(), round);
    a = a_name;
    b = b_name;
    char old_text[64];
    char made_text[64];
    snprintf(old_text, sizeof old_text, "old %010d\n", rand());
    if (sizes)
      snprintf(made_text, sizeof made_text, "new %010d, longer\n", rand());
    else
      snprintf(made_text, sizeof made_text, "new %010d\n", rand());
    int holder = make(a, old_text);
    struct stat status;
    futimens(holder, NULL);
    int look = open(a, O_RDONLY);
    fstat(look, &status);
    close(look);
    struct seen old = of_stat(&status);
    if (!held) {
      close(holder);
      holder = -1;
    }
    if (later)
      pause_ms(1100);
    if (unlink(b) != 0)
      perror("unlink through B");
    close(make(b, made_text));
    stat(b, &status);
    struct seen made = of_stat(&status);
    if (wait_ms)
      pause_ms(wait_ms);
    int answer[WAYS];
    int error[WAYS] = {0};
    if (stat(a, &status) == 0)
      answer[STAT] = judge(of_stat(&status), old, made);
    else
      answer[STAT] = FAILED, error[STAT] = errno;
    struct statx x;
    if (statx(AT_FDCWD, a, AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &x) == 0) {
      struct seen v = {(long long)x.stx_ino, x.stx_ctime.tv_sec,
                       x.stx_ctime.tv_nsec, (long long)x.stx_size};
      answer[STATX_SYNC] = judge(v, old, made);
    } else {
      answer[STATX_SYNC] = FAILED, error[STATX_SYNC] = errno;
    }
    look = open(a, O_RDONLY);
    if (look >= 0 && fstat(look, &status) == 0)
      answer[OPEN_FSTAT] = judge(of_stat(&status), old, made);
    else
      answer[OPEN_FSTAT] = FAILED, error[OPEN_FSTAT] = errno;
    if (look >= 0)
      close(look);
    char text[4096];
    int failed = read_text(a, 0, text);
    answer[READ] = failed ? FAILED : judge_text(text, old_text, made_text);
    error[READ] = -failed;
    failed = read_text(a, O_DIRECT, text);
    answer[READ_DIRECT] =
        failed ? FAILED : judge_text(text, old_text, made_text);
    error[READ_DIRECT] = -failed;
    for (int way = 0; way < WAYS; ++way) {
      ++counts[way][answer[way]];
      if (error[way])
        error_of[way] = error[way];
    }
    if (holder >= 0)
      close(holder);
    unlink(b);
  }
  for (int way = 0; way < WAYS; ++way) {
    printf("| %s | %d | %d | %d | %d", WAY_NAMES[way], counts[way][NEW],
           counts[way][OLD], counts[way][NEITHER], counts[way][FAILED]);
    if (error_of[way])
      printf(" (%s)", strerrorname_np(error_of[way]));
    printf(" |\n");
  }
  return 0;
}
