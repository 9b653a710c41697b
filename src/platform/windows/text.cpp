/*
 * Converts in two passes, one that measures and one that fills a buffer of just that size, and
 * puts Windows' error texts through the same conversion. The returned strings come from malloc, so
 * that free() fits them all.
 */
#include "platform/windows/text.h"

#include <stdlib.h>
#include <windows.h>

// Strict in both directions: a replacement character would quietly stand
// for another name than the one given, and a lock on another name is no
// lock at all.

wchar_t* to_utf16(const char* utf8) {
  // The -1 reads up to the terminator and counts it, so the buffer needs no extra room: "ab" gives
  // 3.
  int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0)
    return nullptr;
  wchar_t* text = static_cast<wchar_t*>(malloc(length * sizeof(wchar_t)));
  if (text && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text,
                                  length) != length) {
    free(text);
    text = nullptr;
  }
  return text;
}

char* to_utf8(const wchar_t* utf16) {
  int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, -1,
                                   nullptr, 0, nullptr, nullptr);
  if (length <= 0)
    return nullptr;
  char* text = static_cast<char*>(malloc(length));
  if (text && WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, -1,
                                  text, length, nullptr, nullptr) != length) {
    free(text);
    text = nullptr;
  }
  return text;
}

char* system_words(unsigned long error) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast; it belongs to
  // LocalFree, not to free(). No arguments are given, so inserts such as %1 must be left as they
  // are.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  while (length > 0 &&
         (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
          text[length - 1] == L' ' || text[length - 1] == L'.'))
    text[--length] = L'\0';
  char* words = length > 0 ? to_utf8(text) : nullptr;
  LocalFree(text);
  return words;
}
