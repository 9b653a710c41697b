#include "platform/windows/arguments.h"

#include <stdlib.h>
#include <string.h>

#include "platform/windows/text.h"

namespace {

int kept_count;
wchar_t** kept_wide;
char** kept_utf8;

}  // namespace

void keep_received_arguments(int count, wchar_t** wide, char** utf8) {
  kept_count = count;
  kept_wide = wide;
  kept_utf8 = utf8;
}

wchar_t* received_argument(const char* argument) {
  // By the pointer, not the text: a lone surrogate was turned into ? for
  // the engine, so two different arguments may read alike in UTF-8.
  for (int i = 0; i < kept_count; ++i) {
    if (kept_utf8[i] != argument)
      continue;
    size_t bytes = (wcslen(kept_wide[i]) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(malloc(bytes));
    if (copy)
      memcpy(copy, kept_wide[i], bytes);
    return copy;
  }
  return to_utf16(argument);
}
