// The patterns of a name's last component on POSIX: what makes a name a
// pattern, and what a pattern matches.  The platform's probe lists a
// directory by them; the simulation's store, which follows POSIX's rules,
// does the same.
#pragma once

// A name with a wildcard in its last component is a pattern: it finds
// files, it names none to create or delete.  Linux would take "*.lck"
// literally and make a file that every later probe of the pattern finds
// and that Windows peers cannot even name, so such a name fails here as it
// fails on every other OS, and the loop retries it at its paced rate.
// One pass over the name: a slash forgets the wildcards before it.
inline bool is_pattern(const char* name) {
  bool wildcard = false;
  for (; *name; ++name)
    if (*name == '/')
      wildcard = false;
    else if (*name == '*' || *name == '?')
      wildcard = true;
  return wildcard;
}

// * matches any run of characters and ? one character; everything else,
// [ ] and backslash included, stands for itself.  As in the shell, a
// wildcard never matches a leading dot.
[[gnu::cold]] inline bool matches(const char* pattern, const char* name) {
  if (name[0] == '.' && pattern[0] != '.')
    return false;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*')
    ++pattern;
  return *pattern == '\0';
}
