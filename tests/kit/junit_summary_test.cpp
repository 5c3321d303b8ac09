/*
 * Feeds literal reports, listings and program output to the functions of junit_summary and
 * compares the counts, names and reasons that come out. One report with each kind of outcome is
 * shared by the first two tests; the others carry small inputs made for one rule or boundary. The
 * test of merged reports goes the whole way round: it builds a program's report from pieces and
 * reads it with summarizeJUnit, so writer and reader are checked against each other.
 */
#include "tests/kit/junit_summary.h"

#include <gtest/gtest.h>

namespace qd::kit {
namespace {

// Shaped as GoogleTest writes it.
constexpr std::string_view kReport = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="5" failures="1" disabled="1" errors="0" time="0.2" name="AllTests">
  <testsuite name="PathTest" tests="2" failures="0" disabled="0" skipped="0" errors="0">
    <testcase name="JoinsElements" file="tests/common/path_test.cpp" line="10" status="run" result="completed" time="0." classname="PathTest" />
    <testcase name="Cleans/3" value_param="&quot;a\\.&quot;" status="run" result="completed" time="0." classname="Each/PathTest" />
  </testsuite>
  <testsuite name="DownloadTest" tests="2" failures="1" disabled="0" skipped="1" errors="0">
    <testcase name="RefusesPlainHttp" status="run" result="skipped" time="0." classname="DownloadTest">
      <skipped message="tests/support/https_fixture.cpp:19&#x0A;needs the &quot;HTTPS&quot; server &amp; its CA&#x0A;second line"><![CDATA[tests/support/https_fixture.cpp:19
needs the "HTTPS" server & its CA]]></skipped>
    </testcase>
    <testcase name="KeepsThePartFile" status="run" result="completed" time="0." classname="DownloadTest">
      <failure message="tests/common/download_test.cpp:40&#x0A;Value of: exists(part)&#x0A;  Actual: false" type=""><![CDATA[tests/common/download_test.cpp:40
Value of: exists(part)]]></failure>
      <failure message="tests/common/download_test.cpp:41&#x0A;second failure" type=""><![CDATA[]]></failure>
    </testcase>
  </testsuite>
  <testsuite name="Later" tests="1" failures="0" disabled="1" skipped="0" errors="0">
    <testcase name="DISABLED_Slow" status="notrun" result="suppressed" time="0." classname="Later" />
  </testsuite>
</testsuites>
)";

// Of the five test cases, JoinsElements and Cleans/3 pass, KeepsThePartFile fails, and
// RefusesPlainHttp and DISABLED_Slow count as skipped, the second because its result is
// suppressed.
TEST(SummarizeJUnit, CountsEachTestOnceByItsOutcome) {
  const auto summary = summarizeJUnit(kReport);
  ASSERT_TRUE(summary) << summary.error().text;
  EXPECT_EQ(summary->passed, 2);
  EXPECT_EQ(summary->failed, 1);  // two failures of one test are one failed test
  EXPECT_EQ(summary->skipped, 2);
}

TEST(SummarizeJUnit, NamesWhatDidNotPassWithItsReasonOnOneLine) {
  const auto summary = summarizeJUnit(kReport);
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->failures.size(), 1u);
  EXPECT_EQ(summary->failures[0].name, "DownloadTest.KeepsThePartFile");
  // From the first of the two failure elements: its file:line is gone, the indent before Actual is
  // trimmed and the lines are joined by "; ". The CDATA text is not read.
  EXPECT_EQ(summary->failures[0].reason, "Value of: exists(part); Actual: false");
  ASSERT_EQ(summary->skips.size(), 2u);
  EXPECT_EQ(summary->skips[0].name, "DownloadTest.RefusesPlainHttp");
  EXPECT_EQ(summary->skips[0].reason, "needs the \"HTTPS\" server & its CA; second line");
  EXPECT_EQ(summary->skips[1].name, "Later.DISABLED_Slow");
  // This test case has no skipped element to take a message from; the text is summarizeJUnit's
  // own.
  EXPECT_EQ(summary->skips[1].reason, "disabled in its source");
}

// The result attribute says skipped, yet the failure element wins because it is looked for first.
// The reason must come from f.cpp:2, and the skip must not be counted as well.
TEST(SummarizeJUnit, AFailureAfterASkipIsAFailure) {
  const auto summary = summarizeJUnit(R"(<testsuites>
    <testcase name="T" status="run" result="skipped" classname="S">
      <skipped message="f.cpp:1&#x0A;why"></skipped>
      <failure message="f.cpp:2&#x0A;but then" type=""></failure>
    </testcase></testsuites>)");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->failed, 1);
  EXPECT_EQ(summary->skipped, 0);
  ASSERT_EQ(summary->failures.size(), 1u);
  EXPECT_EQ(summary->failures.at(0).reason, "but then");
}

// The limit is checked from both sides: 299 and 300 characters stay whole, 301 become 300 and
// three dots, 303 in all.
TEST(SummarizeJUnit, AVeryLongReasonIsCutAtThreeHundredCharacters) {
  for (const size_t length : {299u, 300u, 301u}) {
    // The f.cpp:1 line is dropped before the reason is measured, so length is exactly what meets
    // the limit.
    const std::string xml = "<testsuites><testcase name=\"T\" status=\"run\" result=\"skipped\" classname=\"S\">"
                            "<skipped message=\"f.cpp:1&#x0A;" + std::string(length, 'r') + "\"></skipped></testcase></testsuites>";
    const auto summary = summarizeJUnit(xml);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->skips.size(), 1u);
    EXPECT_EQ(summary->skips.at(0).reason,
              length <= 300 ? std::string(length, 'r') : std::string(300, 'r') + "...") << length;
  }
}

// A report with its testsuites element but no test case is valid, unlike empty text, which is
// refused. The counters only go up from zero, so a sum of zero means each is zero.
TEST(SummarizeJUnit, AReportWithoutTestsCountsNothing) {
  const auto summary = summarizeJUnit(R"(<testsuites tests="0" name="AllTests"></testsuites>)");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->passed + summary->failed + summary->skipped, 0);
}

TEST(SummarizeJUnit, RefusesWhatIsNoReport) {
  struct Case {
    std::string_view xml;
    std::string_view error;
  };
  // The first two have no testsuites element; "<testsuite " with a space does not pass for one.
  // The third shows that name is not found inside classname: if it were, the test would be called
  // S.S and be accepted.
  for (const Case& c : {
           Case{"", "no JUnit report"},
           Case{"<testsuite name=\"cut short\">", "no JUnit report"},
           Case{"<testsuites><testcase status=\"run\" classname=\"S\" /></testsuites>", "without its name"},
           Case{"<testsuites><testcase name=\"T\" status=\"run\" /></testsuites>", "without its name"},
       }) {
    const auto summary = summarizeJUnit(c.xml);
    ASSERT_FALSE(summary) << c.xml;
    EXPECT_NE(summary.error().text.find(c.error), std::string::npos) << summary.error().text;
  }
}

TEST(ListedTests, NamesEachTestWithItsSuiteWithoutParameterComments) {
  // Mixes a line before the first suite that does not end in a dot, both kinds of line end,
  // comments after a suite and after a test, and a blank last line.
  const std::string listing =
      "Running main() from gtest_main.cc\r\n"
      "PathTest.\r\n"
      "  JoinsElements\r\n"
      "  Cleans\r\n"
      "Table/StepFailureTest.  # TypeParam = int\n"
      "  EndsTheStep/no_script  # GetParam() = 4-byte object <00-00 00-00>\n"
      "\n";
  EXPECT_EQ(listedTests(listing), (std::vector<std::string>{"PathTest.JoinsElements", "PathTest.Cleans",
                                                           "Table/StepFailureTest.EndsTheStep/no_script"}));
  EXPECT_TRUE(listedTests("").empty());
}

// The runs of a program's tests one at a time, merged: what each test's report said, and a
// failure, with its reason, for each run that gave none.
TEST(ProgramReport, CountsEveryTestRunAlongsideTheOnesThatGaveNoReport) {
  const std::string passed = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="1" name="AllTests">
  <testsuite name="PathTest" tests="1">
    <testcase name="Joins" status="run" result="completed" classname="PathTest" />
  </testsuite>
</testsuites>
)";
  // The three ways through testReport: a report that is kept, so its "unused" reason has no place;
  // no report at all; and text that breaks off before </testsuite>. The last two become failures
  // with their reasons.
  const std::string xml = programReport(
      "common_tests", {testReport("PathTest.Joins", passed, "unused"),
                       testReport("Each/Crash.Dies/2", fail("no file"), "ended with status 3 <without> a report"),
                       testReport("PathTest.Cut", std::string("<testsuites><testsuite name=\"PathTest\">"), "cut short")});
  const auto summary = summarizeJUnit(xml);
  ASSERT_TRUE(summary) << summary.error().text << xml;
  EXPECT_EQ(summary->passed, 1);
  EXPECT_EQ(summary->failed, 2);
  ASSERT_EQ(summary->failures.size(), 2u);
  EXPECT_EQ(summary->failures[0].name, "Each/Crash.Dies/2");
  // The angle brackets check the escaping: a raw '>' would end the failure tag before its closing
  // quote, and the reason would come out empty.
  EXPECT_EQ(summary->failures[0].reason, "ended with status 3 <without> a report");
  EXPECT_EQ(summary->failures[1].name, "PathTest.Cut");
  EXPECT_EQ(summary->failures[1].reason, "cut short");
}

TEST(FailureInOutput, FindsTheFirstLineThatSaysATestFailedOrCrashed) {
  // Besides plain passes and failures there are near misses with a space moved, a sign with no
  // newline before or after it, and outputs with two signs. In the last one the crash comes first
  // and wins, although "[  FAILED  ]" is first in the list of signs.
  const struct {
    std::string_view output;
    std::optional<std::string> line;
  } cases[] = {
      {"", std::nullopt},
      {"[ RUN      ] RunTest.Opens\r\n[       OK ] RunTest.Opens (5 ms)\r\n[  PASSED  ] 1 test.\r\n",
       std::nullopt},
      {"[  FAILED ] one space short\n[ FAILED  ] and on the other side\n", std::nullopt},
      {"[ RUN      ] RunTest.Opens\r\nrun_test.cpp(9): error: Failure\r\n[  FAILED  ] RunTest.Opens (5 ms)\r\n",
       "[  FAILED  ] RunTest.Opens (5 ms)"},
      {"[  FAILED  ] at the very start", "[  FAILED  ] at the very start"},
      {"Failure\nwine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001688 "
       "(thread 0188), starting debugger...\nUnhandled exception: page fault on read access to 0x0\n",
       "wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001688 "
       "(thread 0188), starting debugger..."},
      {"Unhandled exception: page fault on read access to 0x0 in 64-bit code\n[  FAILED  ] later\n",
       "Unhandled exception: page fault on read access to 0x0 in 64-bit code"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureInOutput(c.output), c.line) << c.output;
}

}  // namespace
}  // namespace qd::kit
