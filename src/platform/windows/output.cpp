#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform/file_ops.h"
#include "platform/windows/console_events.h"

// The messages are UTF-8, as on every other OS.  A file or a pipe gets
// those bytes, line ends as CR LF.  A console would read them in its own
// code page (437, 850, 1252...), showing a name outside it as other
// characters than were typed; so on a console the bytes that the C runtime
// writes go into a pipe instead, and a thread turns them into UTF-16 for
// WriteConsoleW, which shows every character whatever the code page.
// Where the run goes on after a message (a wait, a command that writes to
// the same console), the message must be on the screen first, not merely
// in the pipe: flush_if_interactive waits for the thread to reach a fence.

namespace {

bool interactive;

HANDLE console;
HANDLE relay_thread;
HANDLE fence_reached;  // auto-reset: the relay has shown all before a fence
int console_descriptor = -1;

// A byte that UTF-8 never holds, and lks's messages are UTF-8: written
// behind them into the pipe, it marks the point up to which all is shown.
const char FENCE = '\xFF';

const DWORD RELAY_CHUNK = 4096;

// How many of the bytes form whole UTF-8 sequences: a read may end inside
// one, whose rest comes with the next read.
DWORD whole_sequences(const char* bytes, DWORD length) {
  DWORD start = length;
  for (DWORD back = 0; back < 4 && start > 0; ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[--start]);
    if ((c & 0xC0) == 0x80)
      continue;  // a continuation byte: the sequence began earlier
    DWORD needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length - start >= needed ? length : start;
  }
  return length;  // not UTF-8 at all: passed on as it is
}

void show(const char* bytes, DWORD length) {
  static wchar_t text[RELAY_CHUNK + 4];
  int count = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(length),
                                  text, RELAY_CHUNK + 4);
  for (int done = 0; done < count;) {
    DWORD written = 0;
    if (!WriteConsoleW(console, text + done, count - done, &written, nullptr) ||
        written == 0)
      return;  // the console has gone: the messages are lost, not the run
    done += written;
  }
}

// Shows the bytes up to each fence and says that it is reached; returns how
// many bytes are left after the last one.
DWORD show_to_fences(char* bytes, DWORD length) {
  for (DWORD i = 0; i < length;) {
    if (bytes[i] != FENCE) {
      ++i;
      continue;
    }
    show(bytes, i);
    SetEvent(fence_reached);
    length -= i + 1;
    memmove(bytes, bytes + i + 1, length);
    i = 0;
  }
  return length;
}

DWORD WINAPI relay(void* pipe) {
  static char bytes[RELAY_CHUNK + 4];
  DWORD kept = 0;
  DWORD got;
  while (ReadFile(pipe, bytes + kept, RELAY_CHUNK, &got, nullptr) && got > 0) {
    DWORD length = show_to_fences(bytes, kept + got);
    DWORD whole = whole_sequences(bytes, length);
    show(bytes, whole);
    kept = length - whole;
    memmove(bytes, bytes + whole, kept);
  }
  show(bytes, kept);
  CloseHandle(pipe);
  return 0;
}

// Runs at exit, before the C runtime's own last flush: whatever stdout
// holds goes through the pipe, the pipe is closed, and the thread has
// shown it all before the process ends.
void finish_relay() {
  fflush(stdout);
  _dup2(console_descriptor, _fileno(stdout));
  WaitForSingleObject(relay_thread, INFINITE);
  relay_thread = nullptr;  // fd 1 is the console again: no more fences
}

void start_relay() {
  HANDLE read_end;
  HANDLE write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0))
    return;
  int descriptor =
      _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_TEXT);
  int kept = _dup(_fileno(stdout));
  if (descriptor < 0 || kept < 0) {
    CloseHandle(read_end);
    if (descriptor < 0)
      CloseHandle(write_end);
    else
      _close(descriptor);
    return;
  }
  fence_reached = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  relay_thread = fence_reached
                     ? CreateThread(nullptr, 0, relay, read_end, 0, nullptr)
                     : nullptr;
  if (!relay_thread) {
    if (fence_reached)
      CloseHandle(fence_reached);
    CloseHandle(read_end);
    _close(descriptor);
    _close(kept);
    return;
  }
  // The console is reached through the copy from here on: handing fd 1 to
  // the pipe closes the handle that it held.
  console = reinterpret_cast<HANDLE>(_get_osfhandle(kept));
  console_descriptor = kept;
  _dup2(descriptor, _fileno(stdout));
  _close(descriptor);
  // The runtime makes the copy inheritable; a child that inherited it,
  // or a grandchild that outlives the run, would keep the pipe open and
  // the exit waiting for its end.
  SetHandleInformation(
      reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))),
      HANDLE_FLAG_INHERIT, 0);
  // The process's standard handle stays the console, for anything that
  // asks Windows rather than the C runtime.
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  atexit(finish_relay);
}

}  // namespace

void set_up_standard_output() {
  static char buffer[4096];
  // Before the first message: Ctrl+C must find the run's own handler,
  // which leaves the writing out to the main thread.
  watch_console_events();
  // Text mode whatever the runtime's default: each line feed goes out as
  // CR LF, as Windows programs write it.
  _setmode(_fileno(stdout), _O_TEXT);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  interactive = GetFileType(out) == FILE_TYPE_CHAR;
  DWORD mode;
  if (interactive && GetConsoleMode(out, &mode))
    start_relay();
  // The Microsoft runtime takes _IOLBF for full buffering, so every device
  // gets the block buffer and flush_if_interactive() sends each message
  // out whole, in one write: a pipe or a file too, so that a CI log shows
  // a wait's message while it waits.
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void print_line(const char* text, size_t length) {
  // Through the runtime's stream: its text mode makes each line feed CR LF,
  // and flush_if_interactive sends the message on.
  fwrite(text, 1, length, stdout);
}

// fputs, not printf: printf's formatting code would be a third of the
// static binary, and all of it is mapped into every run.
void print_named(const char* head, const char* name, const char* tail) {
  fputs(head, stdout);
  fputs(name, stdout);
  fputs(tail, stdout);
}

void flush_standard_output() {
  fflush(stdout);
}

void print_error(const char* text, size_t length) {
  fwrite(text, 1, length, stderr);
}

void flush_if_interactive() {
  fflush(stdout);
  if (!interactive || !relay_thread)
    return;
  DWORD written;
  HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  if (WriteFile(pipe, &FENCE, 1, &written, nullptr) && written == 1)
    WaitForSingleObject(fence_reached, INFINITE);
}
