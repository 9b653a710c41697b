// The processes behind the network fixtures (servers, mount helpers, their
// command-line tools): started with their output in a log file, waited
// for within a bound, stopped by their pids.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Starts words with its output appended to log; -1 if it cannot start.
pid_t start_logged(std::vector<std::string> words, const std::string& log);

// Runs words to its end, its output appended to log: its exit status, 128
// plus the signal that ended it, or -1 when it did not start.  A run that
// outlasts limit_seconds is killed, as a tool that hangs on a dead server
// would otherwise hang the test.
int run_logged(const std::vector<std::string>& words, const std::string& log,
               double limit_seconds = 120);

// True once the child has ended (it is then reaped); never blocks.
bool has_exited(pid_t pid);

// Ends a child: SIGTERM, then SIGKILL if it outlasts 10 s; sets pid to -1.
void stop_child(pid_t& pid);

// A file's text, or "" when it cannot be read.
std::string read_all(const std::string& path);

// Whether point is a mount point by the kernel's table, which a stat
// through a FUSE mount whose client hangs would not tell.
bool is_mounted(const std::string& point);

// Deletes the tree at root, its links as links, never crossing into a
// file system mounted below it.
void remove_tree(const std::string& root);

// True when a program of that name is on the PATH.
bool on_path(const char* program);

// Where the processes for which owned is true listen for TCP connections,
// as "ADDRESS:PORT", IPv4 in dotted form and IPv6 as "[hex]:PORT", sorted,
// from /proc.
std::vector<std::string> listening_addresses_of(
    const std::function<bool(pid_t)>& owned);
