/* The file work of lock and unlock and nothing else, for comparing lks's
   wall time with the part of it that the file system takes:
     file_work lock NAME     stat, create exclusively, read the program's
                             path, write the lock's line, close
     file_work unlock NAME   stat, delete */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char TAIL[] = " lockfile.  Do not remove.\r\n";

int main(int argc, char** argv) {
  struct stat status;
  if (argc < 3)
    return 2;
  int present = stat(argv[2], &status) == 0;
  if (strcmp(argv[1], "unlock") == 0)
    return present && unlink(argv[2]) == 0 ? 0 : 1;
  if (present)
    return 1;
  int fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return 1;
  char line[512];
  ssize_t length = readlink("/proc/self/exe", line, sizeof line - sizeof TAIL);
  if (length < 0)
    length = 0;
  memcpy(line + length, TAIL, sizeof TAIL - 1);
  ssize_t written = write(fd, line, length + sizeof TAIL - 1);
  close(fd);
  return written > 0 ? 0 : 1;
}
