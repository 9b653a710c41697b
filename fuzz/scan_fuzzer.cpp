// Arbitrary command lines into the scan and the timeout conversion.
//
// The input is split at NUL bytes into the arguments after the program
// name.  Each argument gets a heap block of its own, exactly its length
// and the terminator, and the vector holds exactly argc entries, without
// the null entry that the OS puts behind them: AddressSanitizer then
// reports any read past the last argument or past the end of one, and any
// write out of bounds while words are lowered.  UndefinedBehaviorSanitizer
// reports signed overflow, so a timeout that wraps must wrap by rule.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/command_line.h"

namespace {

const int MAX_ARGUMENTS = 64;

void fail(const char* what) {
  fprintf(stderr, "scan_fuzzer: %s\n", what);
  abort();
}

char* copy_of(const uint8_t* bytes, size_t length) {
  char* text = static_cast<char*>(malloc(length + 1));
  memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}

// The conversion as arithmetic modulo 2^32, done in 64 bits where nothing
// can overflow: what the 32-bit wrap-around must give.
uint32_t wrapped_timeout(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
    ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+')
    ++text;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = (value * 10 + static_cast<uint64_t>(*text - '0')) & 0xFFFFFFFFu;
  if (negative)
    value = (0x100000000u - value) & 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

// Lowering may turn A-Z into a-z and must change nothing else.
bool lowered_from(const char* now, const char* before) {
  for (; *before; ++now, ++before) {
    bool lowered = *before >= 'A' && *before <= 'Z' && *now == *before + 32;
    if (*now != *before && !lowered)
      return false;
  }
  return *now == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The scan prints a message per word; millions of runs would flood the
  // log that the fuzzer's own report goes to.
  if (!freopen("/dev/null", "w", stdout))
    fail("cannot send stdout to /dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* arguments[MAX_ARGUMENTS];
  char* originals[MAX_ARGUMENTS];
  int argc = 0;
  arguments[argc] = copy_of(reinterpret_cast<const uint8_t*>("lks"), 3);
  originals[argc++] = copy_of(reinterpret_cast<const uint8_t*>("lks"), 3);
  size_t start = 0;
  for (size_t i = 0; i <= size && argc < MAX_ARGUMENTS; ++i)
    if (i == size || data[i] == '\0') {
      arguments[argc] = copy_of(data + start, i - start);
      originals[argc++] = copy_of(data + start, i - start);
      start = i + 1;
    }
  char** argv = static_cast<char**>(malloc(argc * sizeof(char*)));
  memcpy(argv, arguments, argc * sizeof(char*));

  for (int i = 1; i < argc; ++i)
    if (static_cast<uint32_t>(convert_timeout(argv[i])) !=
        wrapped_timeout(originals[i]))
      fail("the timeout does not wrap around modulo 2^32");

  lock_request request = {nullptr, false, false, 0, nullptr};
  int status = scan_command_line(argc, argv, originals[0], &request);
  if (status != EXIT_DONE && status != EXIT_BAD_USAGE &&
      status != SCAN_ANSWERED)
    fail("the scan returned neither 0, 255 nor the answer to --help");
  if (status == SCAN_ANSWERED && request.file_name)
    fail("the answer to --help or --version also named a file");
  if (status == EXIT_DONE) {
    int named = 0;
    while (named < argc && argv[named] != request.file_name)
      ++named;
    if (named == 0 || named == argc)
      fail("the name is not one of the arguments");
    if (strcmp(request.file_name, originals[named]) != 0)
      fail("the argument taken as the name was changed");
    if (request.slots < 0 || request.slots > 1000)
      fail("a count of slots outside 1 to 1000 was taken");
    // The command is a tail of the arguments behind a "--", untouched.
    if (request.command) {
      long first = request.command - argv;
      if (first < 2 || first >= argc || strcmp(argv[first - 1], "--") != 0)
        fail("the command is not the arguments after a \"--\"");
      for (long i = first; i < argc; ++i)
        if (strcmp(argv[i], originals[i]) != 0)
          fail("an argument of the command was changed");
    }
  }
  for (int i = 0; i < argc; ++i)
    if (!lowered_from(argv[i], originals[i]))
      fail("an argument was changed other than by lowering A-Z");

  for (int i = 0; i < argc; ++i) {
    free(arguments[i]);
    free(originals[i]);
  }
  free(argv);
  return 0;
}
