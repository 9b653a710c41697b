// The rules of the Windows build that need no Windows, run on every OS:
// the command lines it starts, its deletion of a name itself and its
// answers to the console's events.  lks.exe under Wine runs the same
// lines end to end; the deletion and the events are proved here only,
// since Wine shows no link as one and sends no close of a console.

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/windows/rules/command_lines.h"
#include "platform/windows/rules/console_state.h"
#include "platform/windows/rules/name_itself.h"
#include "platform/windows/rules/program_names.h"
#include "platform/windows/rules/stored_names.h"

namespace {

// The line, or "refused" for a null one.
std::wstring taken(wchar_t* line) {
  if (!line)
    return L"refused";
  std::wstring text = line;
  free(line);
  return text;
}

std::wstring batch_line(const wchar_t* script,
                        std::vector<const wchar_t*> arguments) {
  arguments.push_back(nullptr);
  return taken(batch_command_line(L"C:\\Windows\\system32\\cmd.exe", script,
                                  arguments.data()));
}

const wchar_t CMD[] = L"\"C:\\Windows\\system32\\cmd.exe\" /d /e:ON /v:OFF /c ";

TEST(batch_command_line, passes_each_argument_as_text_or_refuses) {
  struct row {
    std::vector<const wchar_t*> arguments;
    const wchar_t* tail;  // after CMD, or "refused"
  };
  const row rows[] = {
      {{}, L"\"\"C:\\x.bat\"\""},
      {{L"plain", L"a-b_c.d/e\\f:g"},
       L"\"\"C:\\x.bat\" plain a-b_c.d/e\\f:g\""},
      {{L""}, L"\"\"C:\\x.bat\" \"\"\""},
      {{L"two words"}, L"\"\"C:\\x.bat\" \"two words\"\""},
      {{L"a&b", L"a|b", L"a^b", L"(a)", L"<a>", L"!a!", L"@a"},
       L"\"\"C:\\x.bat\" \"a&b\" \"a|b\" \"a^b\" \"(a)\" \"<a>\" \"!a!\" "
       L"\"@a\"\""},
      {{L"a,b", L"a;b", L"a=b", L"a\tb"},
       L"\"\"C:\\x.bat\" \"a,b\" \"a;b\" \"a=b\" \"a\tb\"\""},
      // Each quote doubled: the quoting closes and opens again, so the &
      // after it is still inside.
      {{L"a\"&mkdir PWNED&rem \""},
       L"\"\"C:\\x.bat\" \"a\"\"&mkdir PWNED&rem \"\"\"\""},
      {{L"\""}, L"\"\"C:\\x.bat\" \"\"\"\"\""},
      {{L"a\\"}, L"\"\"C:\\x.bat\" a\\\""},
      {{L"x\u03b1"}, L"\"\"C:\\x.bat\" \"x\u03b1\"\""},
      {{L"%OS%"}, L"refused"},
      {{L"plain", L"50%"}, L"refused"},
      {{L"a\nb"}, L"refused"},
      {{L"a\rb"}, L"refused"},
      {{L"a\x1a"}, L"refused"},
      {{L"a\x7f"}, L"refused"},
  };
  for (const row& r : rows) {
    std::wstring expected = r.tail;
    if (expected != L"refused")
      expected = CMD + expected;
    EXPECT_EQ(batch_line(L"C:\\x.bat", r.arguments), expected);
  }
}

TEST(batch_command_line, refuses_a_script_path_it_cannot_quote) {
  const wchar_t* refused[] = {L"C:\\a\"b.bat", L"C:\\dir\\", L"C:\\%OS%.bat",
                              L"C:\\a\nb.bat", L""};
  for (const wchar_t* script : refused)
    EXPECT_EQ(batch_line(script, {L"a"}), L"refused");
  EXPECT_EQ(batch_line(L"C:\\my dir\\a&b.bat", {}),
            std::wstring(CMD) + L"\"\"C:\\my dir\\a&b.bat\"\"");
  // cmd.exe's path comes from the system, yet a quote in it would end the
  // quoting of the line's first word all the same.
  const wchar_t* const none[] = {nullptr};
  EXPECT_EQ(taken(batch_command_line(L"C:\\a\"b\\cmd.exe", L"C:\\x.bat", none)),
            L"refused");
}

// cmd.exe reads at most 8191 characters of a line, its own path and
// switches included: a line of exactly that many is passed, one more is
// refused, however the length is made up.
TEST(batch_command_line, refuses_a_line_longer_than_cmd_exe_reads) {
  const std::wstring head = std::wstring(CMD) + L"\"\"C:\\x.bat\" ";
  const size_t fits = 8191 - head.size() - 1;  // the closing quote
  const std::wstring longest(fits, L'a');
  EXPECT_EQ(batch_line(L"C:\\x.bat", {longest.c_str()}),
            head + longest + L"\"");
  const std::wstring one_more(fits + 1, L'a');
  EXPECT_EQ(batch_line(L"C:\\x.bat", {one_more.c_str()}), L"refused");
  // Quoting counts: the same characters with blanks need two more.
  std::wstring blanks = longest;
  blanks[0] = L' ';
  EXPECT_EQ(batch_line(L"C:\\x.bat", {blanks.c_str()}), L"refused");
  const std::wstring half(fits / 2, L'b');
  EXPECT_EQ(batch_line(L"C:\\x.bat", {half.c_str(), half.c_str(), L"c"}),
            L"refused");
}

TEST(names_batch_file, by_extension_after_the_dots_and_blanks_windows_drops) {
  struct row {
    const wchar_t* path;
    bool batch;
  };
  const row rows[] = {
      {L"C:\\x.bat", true},    {L"C:\\X.CMD", true},  {L"C:\\x.Bat", true},
      {L"C:\\x.bat.", true},   {L"C:\\x.bat ", true}, {L"C:\\x.cmd. . ", true},
      {L"C:\\x.exe", false},   {L"C:\\xbat", false},  {L"C:\\x.bat.exe", false},
      {L"C:\\x.batch", false}, {L"bat", false},       {L"C:\\.bat", true},
  };
  for (const row& r : rows)
    EXPECT_EQ(names_batch_file(r.path), r.batch)
        << testing::PrintToString(std::string(r.path, r.path + wcslen(r.path)));
}

TEST(windows_stored_length, drops_the_dots_and_blanks_that_end_the_last_part) {
  struct row {
    const char* name;
    const char* stored;
  };
  const row rows[] = {
      {"T.", "T"},        {"T ", "T"},
      {"T. .", "T"},      {"T", "T"},
      {"T.x", "T.x"},     {"d.\\T..", "d.\\T"},
      {"d. /T", "d. /T"}, {"C:.", "C:."},
      {"..", ".."},       {"dir\\. .", "dir\\. ."},
      {"T*.", "T*."},     {"\\\\?\\C:\\T.", "\\\\?\\C:\\T."},
  };
  for (const row& r : rows)
    EXPECT_EQ(
        std::string(r.name, windows_stored_length(r.name, strlen(r.name))),
        r.stored)
        << r.name;
}

TEST(program_command_line, quotes_as_the_c_runtime_splits) {
  struct row {
    std::vector<const wchar_t*> arguments;
    const wchar_t* line;
  };
  const row rows[] = {
      {{L"prog", L"a"}, L"prog a"},
      {{L"prog", L""}, L"prog \"\""},
      {{L"prog", L"a b"}, L"prog \"a b\""},
      {{L"prog", L"a\vb"}, L"prog \"a\vb\""},
      {{L"prog", L"a\"b"}, L"prog \"a\\\"b\""},
      {{L"prog", L"a\\\\b"}, L"prog a\\\\b"},
      {{L"prog", L"a b\\"}, L"prog \"a b\\\\\""},
      {{L"prog", L"a\\\"b c"}, L"prog \"a\\\\\\\"b c\""},
      {{L"prog", L"a&b%OS%"}, L"prog a&b%OS%"},
  };
  for (const row& r : rows) {
    std::vector<const wchar_t*> arguments = r.arguments;
    arguments.push_back(nullptr);
    EXPECT_EQ(taken(program_command_line(arguments.data())), r.line);
  }
}

TEST(program_candidate, adds_exe_only_to_a_name_without_an_extension) {
  struct row {
    const wchar_t* directory;
    const wchar_t* name;
    const wchar_t* candidate;
  };
  const row rows[] = {
      {L"C:\\bin", L"hostname", L"C:\\bin\\hostname.exe"},
      {L"C:\\bin\\", L"hostname", L"C:\\bin\\hostname.exe"},
      {L"C:\\bin", L"x.bat", L"C:\\bin\\x.bat"},
      {L"C:\\bin", L"x", L"C:\\bin\\x.exe"},
      {L"C:\\bin", L"x.bat. ", L"C:\\bin\\x.bat"},
      {L"C:\\bin", L"tool.", L"C:\\bin\\tool.exe"},
      {L"C:\\bin", L"python3.11", L"C:\\bin\\python3.11"},
      {L"", L".\\hostname", L".\\hostname.exe"},
      {L"", L"sub.d\\tool", L"sub.d\\tool.exe"},
  };
  for (const row& r : rows)
    EXPECT_EQ(
        taken(program_candidate(r.directory, wcslen(r.directory), r.name)),
        r.candidate);
}

TEST(names_a_path, only_a_separator_or_a_drive_leaves_the_path_unsearched) {
  EXPECT_FALSE(names_a_path(L"hostname"));
  EXPECT_FALSE(names_a_path(L"x.bat"));
  EXPECT_TRUE(names_a_path(L".\\hostname"));
  EXPECT_TRUE(names_a_path(L"./hostname"));
  EXPECT_TRUE(names_a_path(L"C:hostname"));
}

// The current directory comes back through an entry that is not absolute:
// those are passed over.
TEST(next_search_directory, gives_only_the_absolute_directories_of_path) {
  const wchar_t* value =
      L"C:\\a;;.;\"C:\\b;c\";relative\\dir;\\\\srv\\share;D:/x;C:;"
      L"\\rooted;";
  std::vector<std::wstring> directories;
  const wchar_t* cursor = value;
  while (wchar_t* directory = next_search_directory(&cursor))
    directories.push_back(taken(directory));
  EXPECT_EQ(directories,
            (std::vector<std::wstring>{L"C:\\a", L"C:\\b;c", L"\\\\srv\\share",
                                       L"D:/x"}));
}

// The calls the deletion makes, as the fake heard them.
struct deletion_script {
  bool opens = true;
  bool attributes_read = true;
  uint32_t attributes = 0;
  bool posix_works = true;
  bool classic_works = true;
  bool another_file = false;  // a Unix link that Wine followed
};
deletion_script script;
std::vector<std::string> heard;

const name_calls FAKE_CALLS = {
    [](const wchar_t*, uint32_t flags, void** file) {
      heard.push_back(flags == OPEN_NAME_ITSELF ? "open itself" : "open");
      *file = &script;
      return script.opens;
    },
    [](void*, uint32_t* attributes) {
      heard.push_back("attributes");
      *attributes = script.attributes;
      return script.attributes_read;
    },
    [](void*, const wchar_t*) {
      heard.push_back("reached another file");
      return script.another_file;
    },
    [](void*) {
      heard.push_back("posix disposition");
      return script.posix_works;
    },
    [](void*) {
      heard.push_back("disposition");
      return script.classic_works;
    },
    [](void*) { heard.push_back("close"); },
};

TEST(delete_name_itself, deletes_through_one_handle_on_the_name_itself) {
  const uint32_t DIR = NAME_IS_DIRECTORY;
  const uint32_t LINK = NAME_IS_REPARSE_POINT;
  struct row {
    const char* title;
    deletion_script script;
    std::vector<std::string> calls;
    int result;
  };
  const std::vector<std::string> POSIX = {"open itself", "attributes",
                                          "reached another file",
                                          "posix disposition", "close"};
  const row rows[] = {
      {"a file", {true, true, 0, true, true, false}, POSIX, 0},
      {"a symbolic link, not its target",
       {true, true, LINK, true, true, false},
       POSIX,
       0},
      {"a junction, not its directory",
       {true, true, DIR | LINK, true, true, false},
       POSIX,
       0},
      {"a plain directory is never deleted",
       {true, true, DIR, true, true, false},
       {"open itself", "attributes", "close"},
       -1},
      {"an OS without POSIX deletion",
       {true, true, 0, false, true, false},
       {"open itself", "attributes", "reached another file",
        "posix disposition", "disposition", "close"},
       0},
      {"a read-only file refuses both",
       {true, true, 0, false, false, false},
       {"open itself", "attributes", "reached another file",
        "posix disposition", "disposition", "close"},
       -1},
      {"nothing to open",
       {false, true, 0, true, true, false},
       {"open itself"},
       -1},
      {"attributes unreadable",
       {true, false, 0, true, true, false},
       {"open itself", "attributes", "close"},
       -1},
      {"the target of a Unix link under Wine is never deleted",
       {true, true, 0, true, true, true},
       {"open itself", "attributes", "reached another file", "close"},
       -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    script = r.script;
    heard.clear();
    EXPECT_EQ(delete_name_itself(FAKE_CALLS, L"L"), r.result);
    EXPECT_EQ(heard, r.calls);
  }
}

// Under Wine the path that an open reached, every link resolved, must be
// the name's own entry in its resolved folder, and nothing else: not a
// file of a folder whose name only begins the same, not another entry.
TEST(is_entry_of, only_the_entry_itself_in_that_folder) {
  struct row {
    const char* reached;
    const char* directory;
    const char* entry;
    bool own;
  };
  const row rows[] = {
      {"/tmp/d/L", "/tmp/d", "L", true},
      {"/tmp/d/L", "/tmp/d/", "L", true},
      {"/L", "/", "L", true},
      {"/tmp/d/victim.txt", "/tmp/d", "L", false},
      {"/tmp/other/L", "/tmp/d", "L", false},
      {"/tmp/dL", "/tmp/d", "L", false},
      {"/tmp/d/l", "/tmp/d", "L", false},
      {"/tmp/d/L/x", "/tmp/d", "L", false},
      {"/tmp/d", "/tmp/d", "", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(is_entry_of(r.reached, r.directory, r.entry), r.own)
        << r.reached << " in " << r.directory << " as " << r.entry;
}

// A run's life as the main thread and the console's handler see it.
enum step {
  CREATING,   // the main thread: a lock for a command is about to be made
  FAILED,     // the main thread: the creation failed, the wait goes on
  INTERRUPT,  // the handler: Ctrl+C or Ctrl+Break
  CLOSING,    // the handler: close, logoff or shutdown
  OTHER,      // the handler: an event lks has no answer for
};

TEST(console_state, answers_by_whether_a_lock_is_held_for_a_command) {
  struct row {
    const char* title;
    std::vector<step> steps;
    // Per step: the handler's answer, or for CREATING whether the main
    // thread may go on (1) or must end (0); -1 for FAILED.
    std::vector<int> answers;
    bool ending;  // what the next pause finds
  };
  const int GO = 1, END = 0, NONE = -1;
  const row rows[] = {
      {"Ctrl+C during a wait ends the run at the pause",
       {INTERRUPT},
       {ANSWER_END_RUN},
       true},
      {"a close during a wait ends it too", {CLOSING}, {ANSWER_END_RUN}, true},
      {"Ctrl+C under a command is the command's",
       {CREATING, INTERRUPT},
       {GO, ANSWER_LEFT_TO_COMMAND},
       false},
      {"a close under a command waits for it and the release",
       {CREATING, CLOSING},
       {GO, ANSWER_STAY_FOR_RELEASE},
       false},
      {"Ctrl+C before the creation: nothing is made",
       {INTERRUPT, CREATING},
       {ANSWER_END_RUN, END},
       true},
      {"after a failed creation the wait ends on Ctrl+C again",
       {CREATING, FAILED, INTERRUPT},
       {GO, NONE, ANSWER_END_RUN},
       true},
      {"a second event while ending",
       {INTERRUPT, CLOSING},
       {ANSWER_END_RUN, ANSWER_END_RUN},
       true},
      {"an unknown event is Windows' own",
       {OTHER, CREATING, OTHER},
       {ANSWER_NOT_OURS, GO, ANSWER_NOT_OURS},
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    console_state state = {PHASE_WAITING};
    std::vector<int> answers;
    for (step s : r.steps) {
      switch (s) {
        case CREATING:
          answers.push_back(enter_holding(&state) ? GO : END);
          break;
        case FAILED:
          leave_holding(&state);
          answers.push_back(NONE);
          break;
        case INTERRUPT:
          answers.push_back(answer_console_event(&state, CONSOLE_INTERRUPT));
          break;
        case CLOSING:
          answers.push_back(answer_console_event(&state, CONSOLE_CLOSING));
          break;
        case OTHER:
          answers.push_back(answer_console_event(&state, CONSOLE_OTHER));
          break;
      }
    }
    EXPECT_EQ(answers, r.answers);
    EXPECT_EQ(run_is_ending(state), r.ending);
  }
}

TEST(console_state, the_grace_stays_within_what_windows_grants_a_close) {
  EXPECT_LT(grace_milliseconds(CONSOLE_CLOSING), 5000);
  EXPECT_GT(grace_milliseconds(CONSOLE_INTERRUPT), 500)
      << "longer than a poll pause, so a waiting run ends by itself";
}

}  // namespace
