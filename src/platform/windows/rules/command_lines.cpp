#include "platform/windows/rules/command_lines.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A heap string that grows; a failed growth leaves it null for good.
struct wide_text {
  wchar_t* text;
  size_t length;
  size_t room;
};

void append(wide_text* out, const wchar_t* piece, size_t length) {
  if (!out->text)
    return;
  if (out->length + length + 1 > out->room) {
    size_t room = (out->length + length + 1) * 2;
    wchar_t* grown =
        static_cast<wchar_t*>(realloc(out->text, room * sizeof(wchar_t)));
    if (!grown) {
      free(out->text);
      out->text = nullptr;
      return;
    }
    out->text = grown;
    out->room = room;
  }
  memcpy(out->text + out->length, piece, length * sizeof(wchar_t));
  out->length += length;
  out->text[out->length] = L'\0';
}

void append_text(wide_text* out, const wchar_t* piece) {
  append(out, piece, wcslen(piece));
}

void append_repeated(wide_text* out, wchar_t c, size_t count) {
  for (size_t i = 0; i < count; ++i)
    append(out, &c, 1);
}

wide_text new_text() {
  wide_text out = {static_cast<wchar_t*>(malloc(64 * sizeof(wchar_t))), 0, 64};
  if (out.text)
    out.text[0] = L'\0';
  return out;
}

bool needs_runtime_quotes(const wchar_t* argument) {
  return !*argument || wcspbrk(argument, L" \t\n\v\"") != nullptr;
}

// Backslashes are plain to the C runtime except before a quote: there each
// one is doubled, and a quote of the argument's own gets one more in front.
void append_for_runtime(wide_text* out, const wchar_t* argument) {
  if (!needs_runtime_quotes(argument)) {
    append_text(out, argument);
    return;
  }
  append_text(out, L"\"");
  for (const wchar_t* p = argument;; ++p) {
    size_t backslashes = 0;
    for (; *p == L'\\'; ++p)
      ++backslashes;
    if (!*p) {
      append_repeated(out, L'\\', backslashes * 2);
      break;
    }
    if (*p == L'"') {
      append_repeated(out, L'\\', backslashes * 2 + 1);
    } else {
      append_repeated(out, L'\\', backslashes);
    }
    append(out, p, 1);
  }
  append_text(out, L"\"");
}

bool is_control(wchar_t c) {
  return c < 0x20 || c == 0x7F;
}

// What cmd.exe reads as nothing but itself outside quotes, whatever comes
// around it: letters, digits and a few marks.  Everything else, a blank, a
// delimiter (, ; =), an operator (& | < > ( ) ^ @ !), % and every
// character beyond ASCII, is written inside quotes.
bool plain_to_cmd(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
         (c >= L'0' && c <= L'9') || wcschr(L"#$*+-./:?\\_", c) != nullptr;
}

bool needs_cmd_quotes(const wchar_t* argument) {
  if (!*argument)
    return true;
  for (; *argument; ++argument)
    if (!plain_to_cmd(*argument))
      return true;
  return false;
}

// Inside quotes cmd.exe runs nothing and escapes nothing, but it ends its
// quoting at each quote.  A quote is written twice: the pair closes and
// reopens the quoting, so that the rest stays quoted.
void append_quoted_for_cmd(wide_text* out, const wchar_t* text) {
  append_text(out, L"\"");
  for (const wchar_t* p = text; *p; ++p) {
    if (*p == L'"')
      append_text(out, L"\"\"");
    else
      append(out, p, 1);
  }
  append_text(out, L"\"");
}

// A control character but a tab, which could end the line or the command
// there, or a percent sign: cmd.exe expands %NAME% in a command line
// whatever the quotes, and the known ways to keep it from that (such as
// %cd:~,% after each one) hang on how a given cmd.exe parses, which Wine's
// already does otherwise.
bool cannot_be_passed(const wchar_t* text, bool tab_allowed) {
  for (; *text; ++text)
    if ((is_control(*text) && !(tab_allowed && *text == L'\t')) ||
        *text == L'%')
      return true;
  return false;
}

// cmd.exe reads no longer a line: past it, one crashes and another runs
// nothing and ends with 0.  The whole line counts, cmd.exe's own path and
// switches included, so that no reading of where cmd.exe starts counting
// lets a longer one through.
const size_t LONGEST_CMD_LINE = 8191;

wchar_t lower(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
}

}  // namespace

wchar_t* program_command_line(const wchar_t* const* arguments) {
  wide_text out = new_text();
  for (const wchar_t* const* argument = arguments; *argument; ++argument) {
    if (argument != arguments)
      append_text(&out, L" ");
    append_for_runtime(&out, *argument);
  }
  return out.text;
}

bool names_batch_file(const wchar_t* path) {
  size_t end = wcslen(path);
  while (end > 0 && (path[end - 1] == L'.' || path[end - 1] == L' '))
    --end;
  if (end < 4 || path[end - 4] != L'.')
    return false;
  wchar_t extension[4] = {lower(path[end - 3]), lower(path[end - 2]),
                          lower(path[end - 1]), L'\0'};
  return wcscmp(extension, L"bat") == 0 || wcscmp(extension, L"cmd") == 0;
}

wchar_t* batch_command_line(const wchar_t* cmd_exe, const wchar_t* script,
                            const wchar_t* const* arguments) {
  size_t script_length = wcslen(script);
  // A quote would end the script's quoting early, and a backslash before
  // the closing quote would make it part of the name for some readers.
  if (wcschr(script, L'"') || cannot_be_passed(script, false) ||
      script_length == 0 || script[script_length - 1] == L'\\')
    return nullptr;
  for (const wchar_t* const* argument = arguments; *argument; ++argument)
    if (cannot_be_passed(*argument, true))
      return nullptr;
  if (wcschr(cmd_exe, L'"'))
    return nullptr;
  wide_text out = new_text();
  append_text(&out, L"\"");
  append_text(&out, cmd_exe);
  // /c takes the rest as one command line and, when it begins with a
  // quote, drops that quote and the line's last one: the pair around it
  // all, so that the script's own quotes and the arguments' stay whole.
  append_text(&out, L"\" /d /e:ON /v:OFF /c \"");
  append_quoted_for_cmd(&out, script);
  for (const wchar_t* const* argument = arguments; *argument; ++argument) {
    append_text(&out, L" ");
    if (needs_cmd_quotes(*argument))
      append_quoted_for_cmd(&out, *argument);
    else
      append_text(&out, *argument);
  }
  append_text(&out, L"\"");
  if (out.text && out.length > LONGEST_CMD_LINE) {
    free(out.text);
    return nullptr;
  }
  return out.text;
}
