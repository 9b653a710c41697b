// FNV-1a, a fixed function of text: every lks, on every OS, gives the same
// text the same number.
#pragma once

#include <stddef.h>
#include <stdint.h>

const uint64_t TEXT_HASH_START = 0xcbf29ce484222325ull;

// hash, carried on over the length bytes of text; start from
// TEXT_HASH_START.
inline uint64_t text_hash(uint64_t hash, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}
