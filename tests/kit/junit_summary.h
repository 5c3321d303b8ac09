// What one test program's JUnit report (GoogleTest's --gtest_output=xml:) says: how many of
// its tests passed, failed and were skipped, and which did not pass, with the reason given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qd::kit {

struct NotPassed {
  std::string name;    // "Suite.Test"
  std::string reason;  // the skip's message, or the first failure's first line
};

struct ProgramSummary {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<NotPassed> failures;
  std::vector<NotPassed> skips;
};

Result<ProgramSummary> summarizeJUnit(std::string_view xml);

}  // namespace qd::kit
