#include "app/command_line.h"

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
