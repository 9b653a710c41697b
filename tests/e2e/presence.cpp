/*
 * Tries both waiting words on one name, so an answer stuck either way fails.
 */
#include "presence.h"

#include "gtest/gtest.h"

void expect_presence(const scratch_dir& dir, const presence_case& c) {
  SCOPED_TRACE(std::string(c.title) + ": " + c.name);
  // For an absent name, wait ends with 0 and waitfor with 10.
  const char* holds = c.present ? "waitfor" : "wait";
  const char* fails = c.present ? "wait" : "waitfor";
  run_result quick = run_lks(dir, {holds, c.name});
  EXPECT_EQ(quick.status, 0);
  EXPECT_LT(quick.seconds, immediate_bound());
  EXPECT_EQ(run_lks(dir, {"-t", "-1", fails, c.name}).status, 10);
}

double immediate_bound() {
  return 5.0 + start_allowance();
}
