#include <stdio.h>
#include <string.h>

#include "app/command_line.h"
#include "engine/reasons.h"
#include "engine/shared_hold.h"
#include "platform/file_ops.h"

namespace {

struct command_word {
  const char* word;
  bool sets_want_absent;
  bool sets_take_action;
  const char* message_head;  // then the file name, then ".\n"
  size_t head_length;        // counted when compiling, not in every run
};

constexpr size_t length_of(const char* text) {
  size_t length = 0;
  while (text[length])
    ++length;
  return length;
}

constexpr command_word word_of(const char* word, bool sets_want_absent,
                               bool sets_take_action, const char* head) {
  return {word, sets_want_absent, sets_take_action, head, length_of(head)};
}

constexpr command_word COMMAND_WORDS[] = {
    word_of("wait", true, false, "Waiting for "),
    word_of("waitfor", false, false, "Waiting until "),
    word_of("lock", true, true, "Attempting to lock "),
    word_of("unlock", false, true, "Attempting to unlock "),
};

// Every run prints this line, so it is put together here and handed out
// in one call: three fputs calls had cost a quarter of the program's own
// instructions.  Not printf: in the dynamically linked build printf's
// formatting code alone pages in about a quarter of a megabyte of the C
// library.  print_line sends the line in one write.
void print_progress(const command_word& word, const char* file_name) {
  char line[256];
  size_t head = word.head_length;
  size_t name = strlen(file_name);
  if (head + name + 2 > sizeof line) {
    // A name too long for the line: the same bytes, in pieces.
    fputs(word.message_head, stdout);
    fputs(file_name, stdout);
    fputs(".\n", stdout);
    return;
  }
  memcpy(line, word.message_head, head);
  memcpy(line + head, file_name, name);
  memcpy(line + head + name, ".\n", 2);
  print_line(line, head + name + 2);
}

// Plain loops, not strcmp and strncmp: in the dynamically linked build each
// C library string function is a CPU-specific variant placed apart from
// the others, and each one that a run calls pages in another piece of the
// library, about 30 KiB of peak memory apiece for a few bytes of work.
bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool starts_with_option(const char* argument, char letter) {
  return argument[0] == '-' && argument[1] == letter;
}

void lower_in_place(char* text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z')
      *text = static_cast<char>(*text - 'A' + 'a');
}

// What is wrong with a command line, in words for a person: one line of
// standard error, said once the scan has ended, after all that standard
// output was given.  Standard output keeps the message that scripts
// compare, which often names no fault ("requires at least two arguments"
// for a missing command).
struct fault_line {
  const char* parts[12];
  int count = 0;
};

[[gnu::cold]] int refuse(fault_line* fault, const char* a, const char* b = "",
                         const char* c = "", const char* d = "",
                         const char* e = "", const char* f = "",
                         const char* g = "", const char* h = "") {
  const char* parts[] = {"lks: ", a, b, c, d, e, f, g, h, "\n"};
  fault->count = 0;
  for (const char* part : parts)
    fault->parts[fault->count++] = part;
  return EXIT_BAD_USAGE;
}

const char* const WORD_CHOICE = "wait, waitfor, lock or unlock";

const command_word* find_word(const char* argument) {
  for (const command_word& candidate : COMMAND_WORDS)
    if (same_text(argument, candidate.word))
      return &candidate;
  return nullptr;
}

// The option that argument names by its first two letters, for the
// options that lks knows; 0 for none.
char option_letter(const char* argument) {
  if (argument[0] != '-')
    return 0;
  char second = argument[1];
  if (second >= 'A' && second <= 'Z')
    second = static_cast<char>(second - 'A' + 'a');
  for (const char* letter = "tsjrvqnf?"; *letter; ++letter)
    if (second == *letter)
      return *letter;
  return 0;
}

// The fault of a command line of one argument, or none, which the count
// message answers.  The argument is not lowered: the scan reads no words
// from so short a line.
[[gnu::cold]] void refuse_too_short(int argc, char** argv, fault_line* fault) {
  if (argc < 2) {
    refuse(fault, "a word (", WORD_CHOICE, ") and a file name are due");
    return;
  }
  char lowered[16] = {};
  const char* argument = argv[1];
  for (size_t i = 0; argument[i] && i + 1 < sizeof lowered; ++i)
    lowered[i] = argument[i] >= 'A' && argument[i] <= 'Z'
                     ? static_cast<char>(argument[i] - 'A' + 'a')
                     : argument[i];
  const command_word* found =
      strlen(argument) < sizeof lowered ? find_word(lowered) : nullptr;
  if (found)
    refuse(fault, found->word, " needs a file name after it");
  else if (option_letter(argument))
    refuse(fault, "a word (", WORD_CHOICE, ") and a file name are due");
  else if (argument[0] == '-')
    refuse(fault, "unknown option \"", argument, "\"");
  else
    refuse(fault, "\"", argument, "\" is not a word: ", WORD_CHOICE);
}

// What the scan read just before an argument it cannot read: a word or an
// option with the value it took, or an option that takes none.
struct read_before {
  const char* taker = nullptr;
  const char* taken = nullptr;
  bool word = false;
  const char* flag = nullptr;
};

// An argument that is neither a word nor an option that lks knows.
[[gnu::cold]] int refuse_unknown(const char* argument,
                                 const read_before& before, fault_line* fault) {
  if (argument[0] == '-') {
    if (same_text(argument, "--help") || same_text(argument, "-h") ||
        same_text(argument, "--version"))
      return refuse(fault, "\"", argument,
                    "\" counts only as the first argument");
    return refuse(fault, "unknown option \"", argument, "\"");
  }
  if (before.taker && before.word && same_text(before.taken, "--"))
    return refuse(fault, "no file name before \"--\": ", before.taker,
                  " took \"--\" as its file name");
  if (before.taker)
    return refuse(
        fault, "\"", argument, "\" is one word too many: ", before.taker,
        " took \"", before.taken,
        before.word ? "\" as its file name" : "\" as its value",
        before.word && before.taken[0] == '-' ? " (options go before the word)"
                                              : "");
  if (before.flag)
    return refuse(fault, "\"", argument, "\" is not a word: ", before.flag,
                  " takes no value");
  return refuse(fault, "\"", argument, "\" is not a word: ", WORD_CHOICE);
}

// The count message and the usage text: the answer to a command line that
// is too short, also when it only turns out short halfway through.
// fputs, not printf: printf's formatting code would be a third of the
// static binary, all of it mapped into every run.
[[gnu::cold]] int report_too_few(const char* program_name, int argc,
                                 char** argv, bool speaking) {
  if (!speaking)
    return EXIT_BAD_USAGE;
  if (!program_name)
    program_name = program_path(argc > 0 ? argv[0] : "lks");
  fputs(program_name, stdout);
  fputs(
      " requires at least two arguments:\n"
      "  The locking command and the file to lock.\n",
      stdout);
  print_usage();
  return EXIT_BAD_USAGE;
}

// --help and --version as the first argument, in any letter case like
// every other word and option; elsewhere they are the errors they always
// were.  Returns whether it answered.
bool answer_help_or_version(int argc, char** argv) {
  // Every run passes here: a first argument that is no long option or -h
  // costs two comparisons, not a lowering and three text comparisons.
  if (argc < 2 || argv[1][0] != '-' ||
      (argv[1][1] != '-' && argv[1][1] != 'h' && argv[1][1] != 'H'))
    return false;
  lower_in_place(argv[1]);
  if (same_text(argv[1], "--help") || same_text(argv[1], "-h"))
    print_help();
  else if (same_text(argv[1], "--version"))
    print_version();
  else
    return false;
  return true;
}

bool has_wildcard(const char* name) {
  for (const char* p = name; *p; ++p)
    if (*p == '*' || *p == '?')
      return true;
  return false;
}

// -j counts holders of a lock through slots beside one plain name: unlock
// names its own slot instead, and a pattern names no slots.
// The message printed on standard output, said on standard error too.
[[gnu::cold]] int refuse_as_printed(const char* message, fault_line* fault) {
  fputs(message, stdout);
  fputs(".\n", stdout);
  return refuse(fault, message);
}

int check_slots(const lock_request& request, fault_line* fault) {
  if (request.slots == 0)
    return EXIT_DONE;
  if (request.take_action && !request.want_absent)
    return refuse_as_printed(
        "-j is for wait, waitfor and lock: unlock a slot by its name", fault);
  if (has_wildcard(request.file_name))
    return refuse_as_printed("-j takes a file name without * or ?", fault);
  return EXIT_DONE;
}

// -r joins a shared hold and leaves it: lock and unlock alone, on one
// plain name, and unlock by the slot's name that lock printed.
[[gnu::cold]] int check_shared(const lock_request& request, fault_line* fault) {
  const char* wrong = nullptr;
  if (request.slots > 0)
    wrong = "-r and -j do not go together";
  else if (!request.take_action)
    wrong = "-r is for lock and unlock";
  else if (has_wildcard(request.file_name))
    wrong = "-r takes a file name without * or ?";
  else if (!request.want_absent &&
           shared_slot_of(lock_file_name(request), request.shared) == 0)
    wrong =
        "-r unlocks one shared hold by the name that lock printed: "
        "<file>.r.<slot>";
  if (!wrong)
    return EXIT_DONE;
  return refuse_as_printed(wrong, fault);
}

// The text of a number, into the end of a buffer of 16: where it starts.
const char* text_of(int32_t value, char (&number)[16]) {
  int at = sizeof number;
  number[--at] = '\0';
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                 : static_cast<uint32_t>(value);
  do {
    number[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (value < 0)
    number[--at] = '-';
  return number + at;
}

// A value of -t that is not a whole number, or whose digits wrap around,
// keeps the meaning it has always had (the digits it begins with, modulo
// 2^32, or 0), but a script that wrote "10m", an empty variable or a count
// too large is told what it got, once.  -s says it only of "", its only
// value that is no length of time and yet no mistake.
[[gnu::cold]] void tell_odd_seconds(const char* option, const char* text,
                                    int32_t value, bool is_lease) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
    ++p;
  if (*p == '-' || *p == '+')
    ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9')
    ++p;
  bool whole = p != digits && !*p;
  if (whole && !timeout_wrapped(text))
    return;
  char number[16];
  bool none = p == digits;
  const char* parts[] = {
      "lks: ",
      option,
      " \"",
      text,
      whole  ? "\" is out of range: taken as "
      : none ? "\" is not a number of seconds: "
             : "\" is not a whole number of seconds: taken as ",
      none ? "" : text_of(value, number),
      none ? (is_lease ? "no lease" : "waiting without a timeout") : "",
      "\n"};
  say_line(parts, sizeof parts / sizeof parts[0]);
}

// -s is lks's own: a value that is no length of time, or one that no
// lease can be, is refused rather than read as something else.
[[gnu::cold]] int refuse_lease(const char* option, const char* text,
                               lease_reading reading, fault_line* fault) {
  if (reading == LEASE_NEGATIVE)
    return refuse(fault, option, " \"", text,
                  "\": a lease is no shorter than 0, and 0 or \"\" is none");
  if (reading == LEASE_TOO_LONG)
    return refuse(fault, option, " \"", text,
                  "\" is out of range: a lease is at most 2147483647 s "
                  "(68 years)");
  return refuse(fault, option, " \"", text,
                "\" is not a length of time: seconds, or a number with "
                "s, m, h or d (90, 1.5h, 2d)");
}

// The -t and -s that the request keeps: a later one replaces an earlier
// one, and -n replaces -t.  Null where there is none.
struct seconds_given {
  const char* timeout_option = nullptr;
  const char* timeout_text = nullptr;
  const char* lease_option = nullptr;
  const char* lease_text = nullptr;
};

// One reading of the arguments.  The first, silent one only finds -q,
// which may stand after the words whose messages it silences; the second
// prints and answers.
int read_arguments(int argc, char** argv, const char* program_name,
                   lock_request* request, bool speaking, seconds_given* given,
                   fault_line* fault) {
  read_before before;
  int index = 1;
  while (index < argc) {
    char* argument = argv[index];
    // Where a word or option is due, "--" hands the rest of the line over
    // to a command, unread and unlowered: its arguments are not ours.
    // A command needs a request to follow and a word of its own; the
    // request before it is checked as one without a command is.
    if (same_text(argument, "--")) {
      if (!request->file_name)
        refuse(fault, "a command needs a request before \"--\": a word (",
               WORD_CHOICE, ") and a file name");
      else if (index + 1 >= argc)
        refuse(fault, "nothing after \"--\": a command is due there");
      if (!request->file_name || index + 1 >= argc)
        return report_too_few(program_name, argc, argv, speaking);
      request->command = argv + index + 1;
      break;
    }
    lower_in_place(argument);
    const command_word* found = find_word(argument);
    // A word or option whose value is missing: never read past the end.
    bool takes_value = found || starts_with_option(argument, 't') ||
                       starts_with_option(argument, 's') ||
                       starts_with_option(argument, 'j') ||
                       starts_with_option(argument, 'r');
    if (takes_value && index + 1 >= argc) {
      refuse(fault, argument,
             found ? " needs a file name after it" : " needs a value after it");
      return report_too_few(program_name, argc, argv, speaking);
    }
    if (found) {
      if (found->sets_want_absent)
        request->want_absent = true;
      if (found->sets_take_action)
        request->take_action = true;
      request->file_name = argv[index + 1];
      if (speaking && !request->quiet) {
        print_progress(*found, request->file_name);
        flush_if_interactive();
      }
    } else if (starts_with_option(argument, 'v') ||
               starts_with_option(argument, 'q') ||
               starts_with_option(argument, 'n') ||
               starts_with_option(argument, 'f')) {
      // Options that take no value: what follows is read as the next
      // option or word.
      if (argument[1] == 'v')  // why a wait goes on, on standard error
        request->verbose = true;
      if (argument[1] == 'q')  // no progress; what goes wrong is said
        request->quiet = true;
      if (argument[1] == 'n') {  // flock's -n: one look, as -t -1 gives
        request->timeout_seconds = -1;
        given->timeout_option = nullptr;
      }
      if (argument[1] == 'f')  // turns for lock's waiters, an early wake
        request->turns = true;
      before = read_before{};
      before.flag = argument;
      index += 1;
      continue;
    } else if (starts_with_option(argument, 't')) {
      request->timeout_seconds = convert_timeout(argv[index + 1]);
      given->timeout_option = argument;
      given->timeout_text = argv[index + 1];
    } else if (starts_with_option(argument, 's')) {
      lease_reading reading =
          convert_lease(argv[index + 1], &request->lease_seconds);
      if (reading != LEASE_READ)
        return refuse_lease(argument, argv[index + 1], reading, fault);
      given->lease_option = argument;
      given->lease_text = argv[index + 1];
    } else if (starts_with_option(argument, 'j') ||
               starts_with_option(argument, 'r')) {
      int32_t count = convert_slots(argv[index + 1]);
      (argument[1] == 'j' ? request->slots : request->shared) = count;
      if (count == 0) {
        if (speaking)
          fputs(argument[1] == 'j'
                    ? "The number after -j must be from 1 to 1000.\n"
                    : "The number after -r must be from 1 to 1000.\n",
                stdout);
        return refuse(fault, argument, " \"", argv[index + 1],
                      "\": the number of holders is 1 to 1000, in plain "
                      "digits");
      }
    } else if (starts_with_option(argument, '?')) {
      if (speaking)
        print_usage();
      return refuse(fault, "-? prints the usage text alone");
    } else {
      if (speaking)
        fputs(
            "The locking command must be one of 'wait', 'waitfor', 'lock' "
            "or 'unlock'.\n",
            stdout);
      return refuse_unknown(argument, before, fault);
    }
    before = read_before{};
    before.taker = argument;
    before.taken = argv[index + 1];
    before.word = found != nullptr;
    index += 2;
  }
  if (!request->file_name) {
    refuse(fault, "a word (", WORD_CHOICE, ") and a file name are due");
    return report_too_few(program_name, argc, argv, speaking);
  }
  if (!speaking)
    return EXIT_DONE;
  if (request->shared > 0)
    return check_shared(*request, fault);
  return check_slots(*request, fault);
}

}  // namespace

int scan_command_line(int argc, char** argv, const char* program_name,
                      lock_request* request) {
  if (answer_help_or_version(argc, argv))
    return SCAN_ANSWERED;
  fault_line fault;
  int status = EXIT_BAD_USAGE;
  if (argc < 3) {
    refuse_too_short(argc, argv, &fault);
    report_too_few(program_name, argc, argv, true);
  } else {
    // Read twice only where a -q may stand: every run passes here.
    seconds_given given;
    bool may_be_quiet = false;
    for (int i = 1; i < argc && !may_be_quiet; ++i)
      may_be_quiet =
          argv[i][0] == '-' && (argv[i][1] == 'q' || argv[i][1] == 'Q');
    if (may_be_quiet) {
      lock_request first = *request;
      fault_line unsaid;
      read_arguments(argc, argv, program_name, &first, false, &given, &unsaid);
      request->quiet = first.quiet;
      given = seconds_given{};
    }
    status =
        read_arguments(argc, argv, program_name, request, true, &given, &fault);
    // Only a request that goes on is told what its values are taken as; a
    // wrong command line has its own answer.
    if (status == EXIT_DONE && given.timeout_option)
      tell_odd_seconds(given.timeout_option, given.timeout_text,
                       request->timeout_seconds, false);
    if (status == EXIT_DONE && given.lease_option && !*given.lease_text)
      tell_odd_seconds(given.lease_option, given.lease_text,
                       request->lease_seconds, true);
  }
  if (status == EXIT_BAD_USAGE) {
    // After standard output's message, which a person reads first.
    fflush(stdout);
    say_line(fault.parts, fault.count);
  }
  return status;
}
