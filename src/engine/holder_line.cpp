/*
 * Writes the one-line record of a lock's holder and finds it again in a lock's text.
 * put_holder_line and read_line go through the same constants and fields in the same order, so a
 * change to one side needs the same change on the other. The writer adds up the lengths that its
 * steps return and puts no terminating null. The reader moves a cursor past each piece that
 * matches, and the first mismatch refuses the whole line.
 */
#include "engine/holder_line.h"

#include <string.h>

namespace {

const char ON[] = " on ";
const char SINCE[] = " since ";
const char RUNNING[] = " running ";
const char START[] = "; start ";
const char MACHINE[] = " machine ";
const size_t STAMP_LENGTH = 20;  // YYYY-MM-DDTHH:MM:SSZ

// A byte that a reader may be shown as it is: printable ASCII that is no
// blank (the fields are told apart by blanks), no "\" (the escape's own)
// and no ";" (it ends the word).
bool passes(unsigned char byte) {
  return byte > ' ' && byte <= '~' && byte != '\\' && byte != ';';
}

size_t put_text(const char* text, char* out) {
  size_t length = strlen(text);
  memcpy(out, text, length);
  return length;
}

// raw with each byte that may not pass as \xHH, within room bytes; a
// field never ends inside an escape.  "-" for an empty one, so that every
// field has a word.
size_t put_field(const char* raw, size_t room, char* out) {
  size_t at = 0;
  for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(raw);
       *byte; ++byte) {
    // An escape takes four bytes: "a b" becomes a\x20b, six bytes. With 62 of 64 bytes used, an
    // escape no longer fits and the field ends at 62.
    size_t needs = passes(*byte) ? 1 : 4;
    if (at + needs > room)
      break;
    if (needs == 1) {
      out[at++] = static_cast<char>(*byte);
      continue;
    }
    out[at++] = '\\';
    out[at++] = 'x';
    out[at++] = "0123456789abcdef"[*byte >> 4];
    out[at++] = "0123456789abcdef"[*byte & 0xF];
  }
  if (at == 0)
    out[at++] = '-';
  return at;
}

size_t put_number(uint64_t value, char* out) {
  // The largest 64-bit value has 20 digits. They come out lowest first, so the loop below turns
  // them round.
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (size_t i = 0; i < count; ++i)
    out[i] = digits[count - 1 - i];
  return count;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // The year is counted from March, so that a leap day falls at its end: January and February
  // belong to the year before. For 2000-03-01, era is 5 and the day of the era 0, which gives 5 *
  // 146097 - 719468 = 11017.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t of_era = year - era * 400;
  int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

void civil_from_days(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  // Division in C++ rounds towards zero, so a negative count is shifted first to land in the era
  // below.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t of_era = days - era * 146097;
  int64_t of_cycle =
      (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  int64_t of_year = of_era - (365 * of_cycle + of_cycle / 4 - of_cycle / 100);
  // Months from March, 0 to 11: 10 and 11 are January and February, which take the year after.
  int64_t shifted = (5 * of_year + 2) / 153;
  *day = static_cast<int>(of_year - (153 * shifted + 2) / 5 + 1);
  *month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  *year = era * 400 + of_cycle + (*month <= 2);
}

// Pads with zeros on the left and drops digits beyond width: 7 in width 2 gives "07".
void put_digits(int64_t value, int width, char* out) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// YYYY-MM-DDTHH:MM:SSZ; years outside 1970 to 9999 as 1970.
size_t put_stamp(int64_t seconds, char* out) {
  // The upper bound keeps the year within four digits, and no negative value reaches the division
  // and remainder below.
  if (seconds < 0 || seconds > 253402300799)
    seconds = 0;
  int64_t year;
  int month, day;
  civil_from_days(seconds / 86400, &year, &month, &day);
  int64_t of_day = seconds % 86400;
  memcpy(out, "0000-00-00T00:00:00Z", STAMP_LENGTH);
  put_digits(year, 4, out);
  put_digits(month, 2, out + 5);
  put_digits(day, 2, out + 8);
  put_digits(of_day / 3600, 2, out + 11);
  put_digits(of_day / 60 % 60, 2, out + 14);
  put_digits(of_day % 60, 2, out + 17);
  return STAMP_LENGTH;
}

// The reading side: a cursor over the line, each step true only where
// the bytes are exactly what put_holder_line writes there.
struct cursor {
  const char* at;
  const char* end;
};

bool take_text(cursor* in, const char* text) {
  size_t length = strlen(text);
  // The length is compared first, so that memcmp never reads past the end.
  if (static_cast<size_t>(in->end - in->at) < length ||
      memcmp(in->at, text, length) != 0)
    return false;
  in->at += length;
  return true;
}

bool take_number(cursor* in, uint64_t* value) {
  *value = 0;
  // At least one digit is needed, and at most 19 are taken: any 19-digit number fits in 64 bits,
  // so the sum cannot overflow.
  const char* first = in->at;
  while (in->at < in->end && *in->at >= '0' && *in->at <= '9' &&
         in->at - first < 19)
    *value = *value * 10 + static_cast<uint64_t>(*in->at++ - '0');
  return in->at > first;
}

// A field of bytes that pass, or of escapes, up to the next blank, ";" or
// the line's end.
bool take_field(cursor* in, size_t room, char* out) {
  // Escapes are copied as they stand, not decoded. A field longer than room is refused, not cut,
  // and out needs room + 1 bytes for the null.
  size_t length = 0;
  while (in->at < in->end && *in->at != ' ' && *in->at != ';' &&
         *in->at != '\r') {
    unsigned char byte = static_cast<unsigned char>(*in->at);
    if ((!passes(byte) && byte != '\\') || length == room)
      return false;
    out[length++] = *in->at++;
  }
  out[length] = '\0';
  return length > 0;
}

bool take_digits(const char* text, int width, int64_t* value) {
  *value = 0;
  for (int i = 0; i < width; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// Checks the length once for the whole stamp, so the fixed offsets below stay inside the line. The
// cursor moves only on success.
bool take_stamp(cursor* in, int64_t* seconds) {
  if (in->end - in->at < static_cast<ptrdiff_t>(STAMP_LENGTH))
    return false;
  const char* s = in->at;
  int64_t year, month, day, hour, minute, second;
  if (!take_digits(s, 4, &year) || s[4] != '-' ||
      !take_digits(s + 5, 2, &month) || s[7] != '-' ||
      !take_digits(s + 8, 2, &day) || s[10] != 'T' ||
      !take_digits(s + 11, 2, &hour) || s[13] != ':' ||
      !take_digits(s + 14, 2, &minute) || s[16] != ':' ||
      !take_digits(s + 17, 2, &second) || s[19] != 'Z' || month < 1 ||
      month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59)
    return false;
  *seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 +
             minute * 60 + second;
  in->at += STAMP_LENGTH;
  return true;
}

// Takes the cursor by value, so the caller's stays put. A refused line may leave *line partly
// filled: its fields count only after true.
bool read_line(cursor in, holder_line* line) {
  return take_text(&in, HOLDER_HEAD) && take_number(&in, &line->id) &&
         take_text(&in, ON) && take_field(&in, HOLDER_HOST_ROOM, line->host) &&
         take_text(&in, SINCE) && take_stamp(&in, &line->since) &&
         take_text(&in, RUNNING) &&
         take_field(&in, HOLDER_WORD_ROOM, line->word) &&
         take_text(&in, START) && take_number(&in, &line->start) &&
         take_text(&in, MACHINE) &&
         take_field(&in, HOLDER_MACHINE_ROOM, line->machine) &&
         take_text(&in, "\r\n");
}

}  // namespace

// Nothing here checks the room at out. Apart from the machine field, the longest line takes 302
// bytes, so a wider field or a new one must be weighed against HOLDER_LINE_ROOM.
size_t put_holder_line(const own_process& self, const char* word, char* out) {
  size_t at = put_text(HOLDER_HEAD, out);
  at += put_number(self.id, out + at);
  at += put_text(ON, out + at);
  at += put_field(self.host, HOLDER_HOST_ROOM, out + at);
  at += put_text(SINCE, out + at);
  at += put_stamp(self.now_seconds, out + at);
  at += put_text(RUNNING, out + at);
  at += put_field(word, HOLDER_WORD_ROOM, out + at);
  at += put_text(START, out + at);
  // Without a machine name the start is written as 0 and the machine as "-", which names_process
  // turns down.
  at += put_number(self.machine[0] ? self.start : 0, out + at);
  at += put_text(MACHINE, out + at);
  at += put_field(self.machine, HOLDER_MACHINE_ROOM, out + at);
  return at + put_text("\r\n", out + at);
}

bool find_holder_line(const char* text, size_t length, holder_line* line) {
  const char* end = text + length;
  size_t head = sizeof HOLDER_HEAD - 1;
  for (const char* at = text; at + head <= end; ++at) {
    // The test against text comes first, so that at[-1] is never read before the buffer.
    if ((at != text && at[-1] != '\n') || memcmp(at, HOLDER_HEAD, head) != 0)
      continue;
    // A line cut off before its newline is passed over. The cursor ends just after the newline, so
    // no field can run into the next line, and a line that read_line refuses does not stop the
    // search.
    const char* stop = static_cast<const char*>(memchr(at, '\n', end - at));
    if (stop && read_line(cursor{at, stop + 1}, line))
      return true;
  }
  return false;
}
