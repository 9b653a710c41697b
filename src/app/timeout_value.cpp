#include "app/command_line.h"
#include "engine/slots.h"

int32_t convert_timeout(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  // Unsigned arithmetic gives the wrap-around of 32-bit overflow without
  // the undefined behaviour of signed overflow.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative)
    value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t convert_slots(const char* text) {
  // Digits only, and no more than the largest count has: "8x", "+8", " 8"
  // and "08000" are mistakes, not 8.
  int32_t value = 0;
  int digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9' || ++digits > 4)
      return 0;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= MOST_SLOTS ? value : 0;
}
