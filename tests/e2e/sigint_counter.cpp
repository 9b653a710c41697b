// A command for lks that tells how many SIGINTs reached it and from whom.
// It creates "ready" once it is listening; after the first SIGINT it
// listens seconds more (argument 1) for any other, then writes one line per
// signal to "received": "from the terminal" for a key, which the kernel
// sends, else "from pid N".  A shell cannot count so: two SIGINTs that
// arrive close together run its trap once.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  double listen_seconds = argc > 1 ? atof(argv[1]) : 1.0;
  // Blocked and taken one by one: none is lost to a handler's race, and
  // each keeps its sender.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, nullptr);
  int ready = open("ready", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (ready < 0)
    return 2;
  close(ready);

  std::string received;
  siginfo_t info;
  while (sigwaitinfo(&interrupt, &info) != SIGINT) {
  }
  for (;;) {
    if (info.si_code == SI_KERNEL)
      received += "from the terminal\n";
    else
      received += "from pid " + std::to_string(info.si_pid) + "\n";
    timespec rest = {
        static_cast<time_t>(listen_seconds),
        static_cast<long>(
            (listen_seconds - static_cast<time_t>(listen_seconds)) * 1e9)};
    if (sigtimedwait(&interrupt, &info, &rest) != SIGINT)
      break;  // the time is over
  }

  FILE* out = fopen("received", "w");
  if (!out)
    return 2;
  fputs(received.c_str(), out);
  return fclose(out) == 0 ? 0 : 2;
}
