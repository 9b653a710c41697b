// Reading the command line into a lock_request.
#pragma once

#include <stdint.h>

#include "engine/lock_request.h"

// Not an exit status: the command line asked for the help or the version
// text, which has been printed; the run ends with EXIT_DONE, waiting for
// nothing.
const int SCAN_ANSWERED = -1;

// Fills request from the arguments, printing a progress message for each
// command word as it is read.  Lowers the letters of every argument that it
// examines as a word, in place; "--" in a word's place ends the scan, and
// the arguments after it, left as they are, become the request's command.
// Returns EXIT_DONE when the request may be carried out, EXIT_BAD_USAGE after
// printing the usage text or an error, SCAN_ANSWERED after printing the
// help (--help, -h) or the version text.  program_name heads the count message;
// null names the program's own file (program_path), looked up only when that
// message is printed.
int scan_command_line(int argc, char** argv, const char* program_name,
                      lock_request* request);

// The timeout value: optional white space and sign, then decimal digits,
// wrapping around on overflow as 32-bit arithmetic does.  No digits give 0.
int32_t convert_timeout(const char* text);

// Whether convert_timeout wrapped the digits of text around: their value
// lies outside -2147483648 to 2147483647.
bool timeout_wrapped(const char* text);

enum lease_reading {
  LEASE_READ,        // *seconds holds the lease, 0 for none
  LEASE_NOT_A_TIME,  // not a length of time
  LEASE_NEGATIVE,    // a length below 0
  LEASE_TOO_LONG,    // longer than 2147483647 seconds
};

// The value of -s, a length of time as timeout(1) reads one: optional
// white space and +, decimal digits with an optional fraction, then
// nothing or one unit, s, m, h or d.  A fraction of a second is rounded
// up.  "" and a length of 0 are no lease.
lease_reading convert_lease(const char* text, int32_t* seconds);

// The value of -j: a count of holders, decimal digits alone, from 1 to
// MOST_SLOTS; 0 for anything else.
int32_t convert_slots(const char* text);

void print_usage();
// What --help and -h print: the synopsis, the words, the options, the exit
// statuses and where to read more.
void print_help();
// "lks ", the version of the build and a line feed.
void print_version();
