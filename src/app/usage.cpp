#include <stdio.h>

#include "app/command_line.h"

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

void print_version() {
  fputs("lks " LKS_VERSION "\n", stdout);
}
