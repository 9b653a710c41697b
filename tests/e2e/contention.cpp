#include "contention.h"

#include "gtest/gtest.h"

std::string locker_script(const std::string& name, int timeout, int rounds) {
  const std::string lks = "  $LKS -t " + std::to_string(timeout);
  return "i=0\n"
         "while [ $i -lt " +
         std::to_string(rounds) + " ]; do\n" + lks + " lock " + name +
         " >/dev/null ||"
         " { echo \"lock ended with $?\" >>errors; exit 1; }\n"
         "  mkdir holder 2>/dev/null || echo overlap >>errors\n"
         "  n=$(cat counter); echo $((n + 1)) >counter\n"
         "  rmdir holder\n" +
         lks + " unlock " + name +
         " >/dev/null ||"
         " echo \"unlock ended with $?\" >>errors\n"
         "  i=$((i + 1))\n"
         "done\n";
}

void expect_exclusion(const scratch_dir& dir, const std::string& name,
                      int holds) {
  EXPECT_EQ(read_text(dir / "counter"), std::to_string(holds) + "\n");
  EXPECT_EQ(read_text(dir / "errors"), "<missing>");
  EXPECT_FALSE(exists(dir / name));
}
