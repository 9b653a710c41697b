// The holder's line: what it says of a process, what a hostile word or
// host becomes in it, and which texts read back as one.

#include "engine/holder_line.h"

#include <string.h>

#include <string>

#include "fake_process.h"
#include "gtest/gtest.h"

namespace {

// The string is built from the returned length and not up to a terminator, so a stray '\0' inside
// the line would show in the comparison. The length check is an EXPECT: a failure is recorded and
// the text is still returned.
std::string line_of(const own_process& self, const char* word) {
  char out[HOLDER_LINE_ROOM];
  size_t length = put_holder_line(self, word, out);
  EXPECT_LE(length, HOLDER_LINE_ROOM);
  return std::string(out, length);
}

// The copy has no bound of its own, so the host given must fit the host array of own_process
// together with its terminator. The longest one used here is LONG_HOST, 200 bytes and the
// terminator.
own_process with_host(const char* host) {
  own_process self = fake_own_process();
  strcpy(self.host, host);
  return self;
}

// Each row owns its process by value and can change it freely; word is a bare pointer and must
// outlive the table, as the literals and LONG_WORD do.
struct written_case {
  const char* title;
  own_process self;
  const char* word;
  std::string line;
};

// Constants of one source file are initialized in the order written, so these two must stand above
// the table that calls c_str() on them.
const std::string LONG_WORD(300, 'w');
// A newline is written as four characters, so 200 of them would take 800.
const std::string LONG_HOST(200, '\n');

const written_case WRITTEN_CASES[] = {
    {"a plain command", fake_own_process(), "./deploy.sh",
     "Holder pid 4242 on fakehost since 2027-01-15T08:00:00Z running "
     "./deploy.sh; start 777 machine fake-boot:1\r\n"},
    {"a word that would forge a line of its own, a blank, a ';' and a "
     "backslash: escaped, so that the line stays one line of fields",
     fake_own_process(), "x\r\nHolder pid 1; start 1 machine a\\",
     "Holder pid 4242 on fakehost since 2027-01-15T08:00:00Z running "
     "x\\x0d\\x0aHolder\\x20pid\\x201\\x3b\\x20start\\x201\\x20machine\\x20a"
     "\\x5c; start 777 machine fake-boot:1\r\n"},
    {"a host of escape sequences and bytes past ASCII, and an empty word",
     with_host("\x1b[2J\xc3\xa9"), "",
     "Holder pid 4242 on \\x1b[2J\\xc3\\xa9 since 2027-01-15T08:00:00Z "
     "running -; start 777 machine fake-boot:1\r\n"},
    {"an unknown host and a process that could not be named",
     [] {
       // Only the machine is emptied, the fake's start value is left as it was. The expected line
       // still shows start 0, because the two are given together or not at all.
       own_process self = with_host("");
       self.machine[0] = '\0';
       return self;
     }(),
     "job",
     "Holder pid 4242 on - since 2027-01-15T08:00:00Z running job; start 0 "
     "machine -\r\n"},
    {"a long word is cut to its room, at a whole byte", fake_own_process(),
     LONG_WORD.c_str(),
     "Holder pid 4242 on fakehost since 2027-01-15T08:00:00Z running " +
         std::string(HOLDER_WORD_ROOM, 'w') +
         "; start 777 machine fake-boot:1\r\n"},
    {"a long host of escapes is cut at a whole escape",
     with_host(LONG_HOST.c_str()), "job",
     "Holder pid 4242 on " +
         [] {
           std::string escapes;
           // Adds an escape only while a whole one still fits: with a room of 10 the loop would
           // stop at 8 characters, since a third escape would end at 12.
           while (escapes.size() + 4 <= HOLDER_HOST_ROOM)
             escapes += "\\x0a";
           return escapes;
         }() +
         " since 2027-01-15T08:00:00Z running job; start 777 machine "
         "fake-boot:1\r\n"},
};

TEST(holder_line, says_who_and_never_lets_a_field_out_of_its_place) {
  for (const written_case& c : WRITTEN_CASES) {
    SCOPED_TRACE(c.title);
    std::string line = line_of(c.self, c.word);
    EXPECT_EQ(line, c.line);
    holder_line read;
    // What was written must also be found again, even after cutting and escaping. In the forging
    // row the pid read must be 4242 and not the 1 inside the word. The check is an ASSERT because
    // read holds nothing to compare when no line was found.
    ASSERT_TRUE(find_holder_line(line.data(), line.size(), &read));
    EXPECT_EQ(read.id, 4242u);
    EXPECT_EQ(std::string(read.word).size() <= HOLDER_WORD_ROOM, true);
  }
}

// Both lines end in \r\n, so a text appended here begins a new line. The row that puts an "x"
// between them relies on this.
const std::string LOCK_HEAD =
    "/opt/lks lockfile.  Do not remove.\r\nLease holder "
    "a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7\r\n";
// The cut row drops the last two characters, which are the \r\n: without its line end the line
// does not count.
const std::string GOOD =
    "Holder pid 4242 on fakehost since 2027-01-15T08:00:00Z running job; "
    "start 777 machine fake-boot:1\r\n";

struct read_case {
  const char* title;
  std::string text;
  bool named;
};

const read_case READ_CASES[] = {
    {"a lock's text with the line after its mark", LOCK_HEAD + GOOD, true},
    {"the plain lock's text", "/opt/lks lockfile.  Do not remove.\r\n", false},
    {"a mark without a holder's line", LOCK_HEAD, false},
    {"the line inside another line", LOCK_HEAD + "x" + GOOD, false},
    {"a raw control byte in the host",
     LOCK_HEAD +
         "Holder pid 4242 on fake\x1bhost since 2027-01-15T08:00:00Z running "
         "job; start 777 machine fake-boot:1\r\n",
     false},
    {"a blank too many",
     LOCK_HEAD +
         "Holder pid 4242 on fakehost  since 2027-01-15T08:00:00Z running "
         "job; start 777 machine fake-boot:1\r\n",
     false},
    {"a month 13",
     LOCK_HEAD + "Holder pid 4242 on fakehost since 2027-13-15T08:00:00Z "
                 "running job; start 777 machine fake-boot:1\r\n",
     false},
    {"no pid",
     LOCK_HEAD +
         "Holder pid  on fakehost since 2027-01-15T08:00:00Z running job; "
         "start 777 machine fake-boot:1\r\n",
     false},
    {"cut before its end", LOCK_HEAD + GOOD.substr(0, GOOD.size() - 2), false},
    {"a line whose host passes its room",
     LOCK_HEAD + "Holder pid 4242 on " +
         std::string(HOLDER_HOST_ROOM + 1, 'h') +
         " since 2027-01-15T08:00:00Z running job; start 777 machine "
         "fake-boot:1\r\n",
     false},
};

TEST(holder_line, reads_back_only_a_whole_line_of_its_own_form) {
  for (const read_case& c : READ_CASES) {
    SCOPED_TRACE(c.title);
    holder_line read;
    bool named = find_holder_line(c.text.data(), c.text.size(), &read);
    EXPECT_EQ(named, c.named);
    // A refused text promises nothing about the fields, so they are compared only after a find.
    if (!named)
      continue;
    EXPECT_EQ(read.id, 4242u);
    EXPECT_EQ(read.start, 777u);
    // 2027-01-15T08:00:00Z as seconds since 1970, so the time is parsed as UTC and not in the
    // local zone.
    EXPECT_EQ(read.since, 1800000000);
    EXPECT_STREQ(read.host, "fakehost");
    EXPECT_STREQ(read.word, "job");
    EXPECT_STREQ(read.machine, "fake-boot:1");
  }
}

}  // namespace
