// What one test program's JUnit report (GoogleTest's --gtest_output=xml:) says: how many of
// its tests passed, failed and were skipped, and which did not pass, with the reason given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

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

// The full names ("Suite.Test") in what --gtest_list_tests prints, in its order.
std::vector<std::string> listedTests(std::string_view listing);

// One test's report as the runs of a program's tests one at a time make it: the <testsuite>
// elements of its own report, or, when the test's process gave none, a failed test case with
// `whyNone` as its reason.
std::string testReport(std::string_view name, const Result<std::string>& report, std::string_view whyNone);

// The first line of a test's output that says the test failed or crashed although its report
// may not: GoogleTest's "[  FAILED  ]", or the banner of Wine's crash handler. Nothing when
// there is none.
std::optional<std::string> failureInOutput(std::string_view output);

// One report of a program from the reports of its tests.
std::string programReport(std::string_view program, const std::vector<std::string>& testReports);

}  // namespace qd::kit
