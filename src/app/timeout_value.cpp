#include "app/command_line.h"
#include "engine/slots.h"

namespace {

// Where the digits of -t's text start: past the blanks and one sign, which
// *negative records, as atoi reads them.
const char* digits_of(const char* text, bool* negative) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  *negative = *p == '-';
  if (*p == '-' || *p == '+')
    ++p;
  return p;
}

}  // namespace

int32_t convert_timeout(const char* text) {
  bool negative;
  const char* p = digits_of(text, &negative);
  // Unsigned arithmetic gives the wrap-around of 32-bit overflow without
  // the undefined behaviour of signed overflow.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative)
    value = 0u - value;
  return static_cast<int32_t>(value);
}

bool timeout_wrapped(const char* text) {
  bool negative;
  const char* p = digits_of(text, &negative);
  uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10u + static_cast<uint64_t>(*p - '0');
    if (value > limit)
      return true;
  }
  return false;
}

namespace {

const uint64_t LONGEST_LEASE = 2147483647u;
// Fraction digits that are counted exactly; any later one that is not 0
// only rounds up, which they can move by a second at most.
const int EXACT_FRACTION_DIGITS = 9;
const uint64_t FRACTION_SCALE = 1000000000u;

uint64_t seconds_per_unit(char unit) {
  switch (unit) {
    case '\0':
    case 's':
      return 1;
    case 'm':
      return 60;
    case 'h':
      return 60 * 60;
    case 'd':
      return 24 * 60 * 60;
    default:
      return 0;
  }
}

}  // namespace

lease_reading convert_lease(const char* text, int32_t* seconds) {
  *seconds = 0;
  if (!*text)
    return LEASE_READ;  // an empty variable: no lease, as it always was
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  if (*p == '-')
    return (p[1] >= '0' && p[1] <= '9') || p[1] == '.' ? LEASE_NEGATIVE
                                                       : LEASE_NOT_A_TIME;
  if (*p == '+')
    ++p;
  // Saturating: past the longest lease, every further digit is too long.
  uint64_t whole = 0;
  int whole_digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++whole_digits)
    if (whole <= LONGEST_LEASE)
      whole = whole * 10u + static_cast<uint64_t>(*p - '0');
  uint64_t fraction = 0;  // in units of 1 / FRACTION_SCALE
  int fraction_digits = 0;
  bool beyond = false;  // a digit past the exact ones that is not 0
  if (*p == '.') {
    uint64_t scale = FRACTION_SCALE;
    for (++p; *p >= '0' && *p <= '9'; ++p, ++fraction_digits) {
      if (fraction_digits < EXACT_FRACTION_DIGITS) {
        scale /= 10;
        fraction += static_cast<uint64_t>(*p - '0') * scale;
      } else if (*p != '0') {
        beyond = true;
      }
    }
  }
  uint64_t unit = seconds_per_unit(*p);
  if (whole_digits + fraction_digits == 0 || unit == 0 || (*p && p[1] != '\0'))
    return LEASE_NOT_A_TIME;
  if (whole > LONGEST_LEASE)
    return LEASE_TOO_LONG;
  // Rounded up to a whole second: a lease is never shorter than asked, so
  // that a living holder is never broken before the time that was given.
  uint64_t part = fraction * unit + (beyond ? unit : 0);
  uint64_t total = whole * unit + (part + FRACTION_SCALE - 1) / FRACTION_SCALE;
  if (total > LONGEST_LEASE)
    return LEASE_TOO_LONG;
  *seconds = static_cast<int32_t>(total);
  return LEASE_READ;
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
