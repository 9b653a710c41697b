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
int check_slots(const lock_request& request) {
  if (request.slots == 0)
    return EXIT_DONE;
  if (request.take_action && !request.want_absent) {
    fputs("-j is for wait, waitfor and lock: unlock a slot by its name.\n",
          stdout);
    return EXIT_BAD_USAGE;
  }
  if (has_wildcard(request.file_name)) {
    fputs("-j takes a file name without * or ?.\n", stdout);
    return EXIT_BAD_USAGE;
  }
  return EXIT_DONE;
}

// -r joins a shared hold and leaves it: lock and unlock alone, on one
// plain name, and unlock by the slot's name that lock printed.
[[gnu::cold]] int check_shared(const lock_request& request) {
  const char* wrong = nullptr;
  if (request.slots > 0)
    wrong = "-r and -j do not go together.\n";
  else if (!request.take_action)
    wrong = "-r is for lock and unlock.\n";
  else if (has_wildcard(request.file_name))
    wrong = "-r takes a file name without * or ?.\n";
  else if (!request.want_absent &&
           shared_slot_of(lock_file_name(request), request.shared) == 0)
    wrong =
        "-r unlocks one shared hold by the name that lock printed: "
        "<file>.r.<slot>.\n";
  if (!wrong)
    return EXIT_DONE;
  fputs(wrong, stdout);
  return EXIT_BAD_USAGE;
}

// A value of -t or -s that is not a whole number keeps the meaning it has
// always had (the digits it begins with, or 0), but a script that wrote
// "10m" or an empty variable is told what it got, once.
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
  if (p != digits && !*p)
    return;
  // The digits as they were read; a sign and the rest of the text decide
  // nothing more.
  char number[16];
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
  bool none = p == digits;
  const char* parts[] = {
      "lks: ",
      option,
      " \"",
      text,
      none ? "\" is not a number of seconds: "
           : "\" is not a whole number of seconds: taken as ",
      none ? "" : number + at,
      none ? (is_lease ? "no lease" : "waiting without a timeout")
           : (is_lease && value <= 0 ? ", no lease" : ""),
      "\n"};
  say_line(parts, sizeof parts / sizeof parts[0]);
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
                   lock_request* request, bool speaking, seconds_given* given) {
  int index = 1;
  while (index < argc) {
    char* argument = argv[index];
    // Where a word or option is due, "--" hands the rest of the line over
    // to a command, unread and unlowered: its arguments are not ours.
    // A command needs a request to follow and a word of its own; the
    // request before it is checked as one without a command is.
    if (same_text(argument, "--")) {
      if (!request->file_name || index + 1 >= argc)
        return report_too_few(program_name, argc, argv, speaking);
      request->command = argv + index + 1;
      break;
    }
    lower_in_place(argument);
    const command_word* found = nullptr;
    for (const command_word& candidate : COMMAND_WORDS)
      if (same_text(argument, candidate.word)) {
        found = &candidate;
        break;
      }
    // A word or option whose value is missing: never read past the end.
    bool takes_value = found || starts_with_option(argument, 't') ||
                       starts_with_option(argument, 's') ||
                       starts_with_option(argument, 'j') ||
                       starts_with_option(argument, 'r');
    if (takes_value && index + 1 >= argc)
      return report_too_few(program_name, argc, argv, speaking);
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
    } else if (starts_with_option(argument, 'v')) {
      // Why a wait goes on, on standard error; it takes no value.
      request->verbose = true;
      index += 1;
      continue;
    } else if (starts_with_option(argument, 'q')) {
      // No progress messages; what goes wrong is still said.
      request->quiet = true;
      index += 1;
      continue;
    } else if (starts_with_option(argument, 'n')) {
      // flock's -n: one look, as -t -1 gives; it takes no value.
      request->timeout_seconds = -1;
      given->timeout_option = nullptr;
      index += 1;
      continue;
    } else if (starts_with_option(argument, 'f')) {
      // Turns for lock's waiters, and an early wake; it takes no value.
      request->turns = true;
      index += 1;
      continue;
    } else if (starts_with_option(argument, 't')) {
      request->timeout_seconds = convert_timeout(argv[index + 1]);
      given->timeout_option = argument;
      given->timeout_text = argv[index + 1];
    } else if (starts_with_option(argument, 's')) {
      // Read as -t's value is, wrap-around included; what is not above 0
      // asks for no lease.
      request->lease_seconds = convert_timeout(argv[index + 1]);
      given->lease_option = argument;
      given->lease_text = argv[index + 1];
    } else if (starts_with_option(argument, 'j')) {
      request->slots = convert_slots(argv[index + 1]);
      if (request->slots == 0) {
        if (speaking)
          fputs("The number after -j must be from 1 to 1000.\n", stdout);
        return EXIT_BAD_USAGE;
      }
    } else if (starts_with_option(argument, 'r')) {
      request->shared = convert_slots(argv[index + 1]);
      if (request->shared == 0) {
        if (speaking)
          fputs("The number after -r must be from 1 to 1000.\n", stdout);
        return EXIT_BAD_USAGE;
      }
    } else if (starts_with_option(argument, '?')) {
      if (speaking)
        print_usage();
      return EXIT_BAD_USAGE;
    } else {
      if (speaking)
        fputs(
            "The locking command must be one of 'wait', 'waitfor', 'lock' "
            "or 'unlock'.\n",
            stdout);
      return EXIT_BAD_USAGE;
    }
    index += 2;
  }
  if (!request->file_name)
    return report_too_few(program_name, argc, argv, speaking);
  if (!speaking)
    return EXIT_DONE;
  if (request->shared > 0)
    return check_shared(*request);
  return check_slots(*request);
}

}  // namespace

int scan_command_line(int argc, char** argv, const char* program_name,
                      lock_request* request) {
  if (answer_help_or_version(argc, argv))
    return SCAN_ANSWERED;
  if (argc < 3)
    return report_too_few(program_name, argc, argv, true);
  // Read twice only where a -q may stand: every run passes here.
  seconds_given given;
  bool may_be_quiet = false;
  for (int i = 1; i < argc && !may_be_quiet; ++i)
    may_be_quiet =
        argv[i][0] == '-' && (argv[i][1] == 'q' || argv[i][1] == 'Q');
  if (may_be_quiet) {
    lock_request first = *request;
    read_arguments(argc, argv, program_name, &first, false, &given);
    request->quiet = first.quiet;
    given = seconds_given{};
  }
  int status = read_arguments(argc, argv, program_name, request, true, &given);
  // Only a request that goes on is told what its values are taken as; a
  // wrong command line has its own answer.
  if (status == EXIT_DONE && given.timeout_option)
    tell_odd_seconds(given.timeout_option, given.timeout_text,
                     request->timeout_seconds, false);
  if (status == EXIT_DONE && given.lease_option)
    tell_odd_seconds(given.lease_option, given.lease_text,
                     request->lease_seconds, true);
  return status;
}
