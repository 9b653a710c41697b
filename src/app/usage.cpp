/*
 * Holds the fixed texts that lks prints about itself and writes each one to standard output with a
 * single fputs call. The functions take no arguments, share no state and pass no write failure
 * back, so they can be called in any order.
 */
#include <stdio.h>

#include "app/command_line.h"

// Wording, spelling and column spacing are all part of the output that gets compared, so newer
// options are described in print_help and not added here.
void print_usage() {
  fputs(
      "Lockstile\n"
      "  lks [-t <timeout>] <wait | waitfor | lock | unlock> <filename>\n"
      "    -t <timeout>   Timeout after waiting n seconds\n"
      "                   (Returns errorlevel 10)\n"
      "    wait           Wait until <filename> no longer exists.\n"
      "    waitfor        Wait until <filename> exists.\n"
      "    lock           Wait until <filename> no longer exists, then\n"
      "                   create <filename>.\n"
      "    unlock         Wait until <filename> exists, then delete it.\n"
      "Lockstile exits with errorlevel 0 if succesful.\n",
      stdout);
}

// lks's own help, for --help and -h; the usage text above stays what -?
// prints, letter for letter, for the scripts that compare it.
void print_help() {
  // The compiler joins the adjacent pieces into one string, and a printed line ends only at a
  // "\n": the piece ending in "for that long, " and the "and\n" after it print as one line. The
  // units and statuses are plain text here, tied to no constant, so a change to seconds_per_unit
  // or to an exit status has to be repeated by hand. The lease examples follow convert_lease: 1.5h
  // is 3600 seconds plus half of 3600, so 5400.
  fputs(
      "lks: wait for a file, or take turns through one\n"
      "  lks [-n | -t <seconds>] [-s <seconds>] [-j <holders> | -r <holders>]\n"
      "      [-f] [-v] [-q]"
      " <wait | waitfor | lock | unlock> <file>\n"
      "      [-- <command> [<argument>...]]\n"
      "  lks --help | -h | --version\n"
      "\n"
      "  wait       wait until no file <file> exists\n"
      "  waitfor    wait until a file <file> exists\n"
      "  lock       wait until no file <file> exists, then create it\n"
      "  unlock     wait until a file <file> exists, then delete it\n"
      "\n"
      "  -t <seconds>   give up after that many seconds, with status 10\n"
      "  -n             look once: give up at once unless the condition holds\n"
      "  -s <seconds>   a lease: break a lock seen unchanged for that long, "
      "and\n"
      "                 keep a command's lock fresh meanwhile; seconds, or a\n"
      "                 number with s, m, h or d (90, 10m, 1.5h, 2d); a\n"
      "                 command's lock whose lks has ended on this machine\n"
      "                 is broken at once\n"
      "  -j <holders>   at most that many holders at once, through the files\n"
      "                 <file>.1 to <file>.<holders>\n"
      "  -r <holders>   a shared hold: lock joins, one of at most that many "
      "at\n"
      "                 once, through <file> and <file>.r.1 and up; a plain "
      "lock\n"
      "                 waits for them all; unlock <file>.r.<k> leaves\n"
      "  -f             lock's waiters take turns, through <file>.q.1 and up\n"
      "                 beside it; a waiter wakes as soon as the file changes\n"
      "  -v             say on standard error who holds the lock and why "
      "lks\n"
      "                 is still waiting\n"
      "  -q             print no progress messages on standard output; "
      "the\n"
      "                 slot that -j or -r takes for a script is still "
      "named\n"
      "  -- <command>   run the command once the request is carried out; a "
      "lock\n"
      "                 taken for it is released when it ends\n"
      "  --version      print the version\n"
      "  Options are known by their first two letters, in any case.\n"
      "\n"
      "  Exit status: 0 done; 10 the timeout ran out; 255 a wrong command "
      "line;\n"
      "  with a command, once it has started, the command's own status.\n"
      "\n"
      "  More: man lks (lks.html beside lks.exe), and the README.\n",
      stdout);
}

void print_version() {
  // LKS_VERSION has to expand to a string literal, since it is joined to its neighbours at compile
  // time; a bare number would not compile. fputs adds no line end of its own, hence the "\n".
  fputs("lks " LKS_VERSION "\n", stdout);
}
