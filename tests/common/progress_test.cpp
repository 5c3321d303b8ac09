#include "common/desktop/progress.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/base/text.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/recording_desktop.h"

namespace qd {
namespace {

// How Windows itself writes `number` (digits, a point, one decimal or none) in Spanish (Mexico).
std::string windowsMexican(const std::string& number, unsigned decimals) {
  wchar_t thousand[8] = {}, decimal[8] = {};
  EXPECT_GT(GetLocaleInfoEx(L"es-MX", LOCALE_STHOUSAND, thousand, 8), 0);
  EXPECT_GT(GetLocaleInfoEx(L"es-MX", LOCALE_SDECIMAL, decimal, 8), 0);
  wchar_t grouping[16] = {};
  EXPECT_GT(GetLocaleInfoEx(L"es-MX", LOCALE_SGROUPING, grouping, 16), 0);
  EXPECT_STREQ(grouping, L"3;0");  // groups of three all the way
  NUMBERFMTW format{decimals, 1, 3, decimal, thousand, 1};
  wchar_t out[64] = {};
  EXPECT_GT(GetNumberFormatEx(L"es-MX", 0, toWide(number).c_str(), &format, out, 64), 0);
  return toUtf8(out);
}

TEST(ProgressFigures, AreWrittenAsWindowsWritesThemForSpanishMexico) {
  for (const std::uint64_t n : {0ull, 7ull, 999ull, 1000ull, 1318ull, 31800000ull,
                                18446744073709551615ull}) {
    EXPECT_EQ(groupThousands(n), windowsMexican(std::to_string(n), 0)) << n;
  }
  EXPECT_EQ(groupThousands(1318), "1,318");
}

TEST(ProgressFigures, MegabytesAreCutToOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    std::string plain, written;
  };
  const Case cases[] = {
      {0, "0.0", "0.0"},
      {(1 << 20) / 10 - 1, "0.0", "0.0"},  // not yet a tenth
      {12'897'484, "12.2", "12.2"},        // 12.2999… MB: cut, not rounded up
      {12'897'485, "12.3", "12.3"},
      {33'344'717, "31.8", "31.8"},
      {1'200ull << 20, "1200.0", "1,200.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(megabytes(c.bytes), c.written + " MB") << c.bytes;
    EXPECT_EQ(c.written, windowsMexican(c.plain, 1)) << c.bytes;
  }
}

std::string described(std::uint64_t done, std::uint64_t total) {
  return std::to_string(done) + "/" + std::to_string(total);
}

// Five updates, one for each tick step the clock takes.
test::RecordingDesktop runWork(std::uint64_t tickStep) {
  test::RecordingDesktop desktop;
  test::FixedClock clock;
  clock.tickStep = tickStep;
  {
    ProgressReport report(desktop, clock, described);
    const ProgressFn onProgress = report.callback();
    for (std::uint64_t done = 1; done <= 5; ++done) onProgress(done, 5);
    EXPECT_EQ(desktop.progressClosed, 0);
  }
  return desktop;
}

TEST(ProgressReport, WorkThatEndsWithinASecondShowsNothing) {
  for (const std::uint64_t step : {0ull, 100ull, 199ull}) {
    const test::RecordingDesktop desktop = runWork(step);
    EXPECT_TRUE(desktop.reports.empty()) << step;
    EXPECT_EQ(desktop.progressClosed, 0) << step;
  }
}

TEST(ProgressReport, ShowsEveryUpdateFromTheFirstSecondOnAndClosesAtTheEnd) {
  // The report reads the clock when made (0), then once per update: 300, 600, 900, 1200, ...
  const test::RecordingDesktop desktop = runWork(300);
  EXPECT_EQ(desktop.reports,
            (std::vector<test::ProgressCall>{{"4/5", 4, 5}, {"5/5", 5, 5}}));
  EXPECT_EQ(desktop.progressClosed, 1);
  EXPECT_FALSE(desktop.progressOpen);
}

}  // namespace
}  // namespace qd
