// What every recorded progress must look like.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/recording_desktop.h"

namespace qd::test {

// Counts that never go back, one total throughout, ending at it; the window closed after.
inline void expectCompleteProgress(const RecordingDesktop& desktop) {
  const std::vector<ProgressCall>& reports = desktop.reports;
  ASSERT_FALSE(reports.empty());
  for (size_t i = 1; i < reports.size(); ++i) {
    EXPECT_LE(reports[i - 1].done, reports[i].done) << reports[i].text;
    EXPECT_EQ(reports[i - 1].total, reports[i].total) << reports[i].text;
  }
  EXPECT_EQ(reports.back().done, reports.back().total) << reports.back().text;
  EXPECT_FALSE(desktop.progressOpen);
  EXPECT_EQ(desktop.progressClosed, 1);
}

}  // namespace qd::test
