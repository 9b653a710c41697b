// The program's whole run, started by the OS's own entry point
// (src/platform/posix/entry.cpp, src/platform/windows/entry.cpp).
#pragma once

// Carries out the command line, whose arguments are UTF-8 on every OS (or
// bytes as the OS gave them, where names are bytes), and ends the process
// with its exit status.
[[noreturn]] void lks_main(int argc, char** argv);
