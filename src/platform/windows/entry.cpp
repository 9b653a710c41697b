#include "app/entry.h"

#include <stdlib.h>
#include <wchar.h>

#include "platform/windows/arguments.h"
#include "platform/windows/text.h"

// The C runtime must hand the arguments over as typed: a pattern such as
// *.LCK is lks's to match, at every probe, not the start-up's to expand once.
int _dowildcard = 0;

namespace {

// A lone surrogate, which Windows names may hold and UTF-8 cannot, becomes
// ?: a wildcard for one character, so that a name of that kind is waited
// for as a pattern and never created or deleted in place of another file.
char* argument_as_utf8(const wchar_t* argument) {
  char* text = to_utf8(argument);
  if (text)
    return text;
  size_t length = wcslen(argument);
  wchar_t* mended =
      static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
  if (!mended)
    return nullptr;
  for (size_t i = 0; i <= length; ++i) {
    wchar_t c = argument[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    bool pairs_on =
        high && argument[i + 1] >= 0xDC00 && argument[i + 1] <= 0xDFFF;
    bool paired =
        low && i > 0 && argument[i - 1] >= 0xD800 && argument[i - 1] <= 0xDBFF;
    mended[i] = (high && !pairs_on) || (low && !paired) ? L'?' : c;
  }
  text = to_utf8(mended);
  free(mended);
  return text;
}

}  // namespace

// Built with -municode: the C runtime splits the command line by its usual
// rules and hands over UTF-16, which is turned into UTF-8 here, once, so
// that the front end and the engine see the same bytes as on every other OS.
// The UTF-16 is kept for a command's arguments, which go on as received.
int wmain(int argc, wchar_t** argv) {
  char** arguments = static_cast<char**>(calloc(argc + 1, sizeof(char*)));
  if (!arguments)
    return 1;
  for (int i = 0; i < argc; ++i) {
    arguments[i] = argument_as_utf8(argv[i]);
    if (!arguments[i])
      return 1;
  }
  keep_received_arguments(argc, argv, arguments);
  lks_main(argc, arguments);
}
