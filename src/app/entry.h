// The program's whole run, started by the OS's own entry point in
// src/platform.
#pragma once

// Carries out the command line, whose arguments are UTF-8 on every OS (or
// bytes as the OS gave them, where names are bytes), and ends the process
// with its exit status.
[[noreturn]] void lks_main(int argc, char** argv);
