/*
 * Checks how detectMode picks one of four mode texts for an installation root. A version.txt there
 * decides alone: the current version gives kModeRepair, anything else kModeUpdate. Only when that
 * stamp is absent does the presence of C:\Quilvera Do choose between kModeMigration and
 * kModeFresh.
 */
#include "installer/mode.h"

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

struct StampCase {
  std::string content;
  std::string_view mode;
};

class StampModeTest : public testing::TestWithParam<StampCase> {};

TEST_P(StampModeTest, MatchesTheStampAgainstThisVersion) {
  test::ScratchDir root;
  test::writeText(root / "version.txt", GetParam().content);
  EXPECT_EQ(detectMode(root.path()), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Table, StampModeTest, testing::Values(
    StampCase{"1.26.6\r\n", kModeRepair},
    StampCase{"1.26.6", kModeRepair},
    StampCase{"1.26.6\r\n\r\n\r\n", kModeRepair},
    StampCase{" \t1.26.6\t \n", kModeRepair},
    StampCase{"1.26.60\r\n", kModeUpdate},
    StampCase{"v1.26.6\r\n", kModeUpdate},
    StampCase{"1.26.6.0\r\n", kModeUpdate},
    StampCase{"1.26.5\r\n", kModeUpdate},
    StampCase{"1.27.0\r\n", kModeUpdate},
    StampCase{"", kModeUpdate},
    StampCase{"\xEF\xBB\xBF" "1.26.6\r\n", kModeUpdate},
    // The stamp is read with the small-file cap: one byte past it is never read, and unreadable.
    StampCase{"1.26.6" + std::string(kSmallFileLimit - 6, ' '), kModeRepair},
    StampCase{"1.26.6" + std::string(kSmallFileLimit - 5, ' '), kModeUpdate}));

TEST(DetectMode, ADirectoryNamedLikeTheStampMeansUpdate) {
  test::ScratchDir root;
  // Present but unreadable is not absent: the answer is neither fresh nor migration.
  test::makeDirectory(root / "version.txt");
  EXPECT_EQ(detectMode(root.path()), kModeUpdate);
}

TEST(DetectMode, WithoutAStampTheLegacyRootDecides) {
  test::LegacyRootGuard legacy;
  test::ScratchDir root;
  EXPECT_EQ(detectMode(root.path()), kModeFresh);
  EXPECT_EQ(detectMode(root / "aun\\no\\existe"), kModeFresh);

  test::makeDirectory("C:\\Quilvera Do");
  EXPECT_EQ(detectMode(root.path()), kModeMigration);

  // The folder must go before a file can take its name.
  test::removeTree("C:\\Quilvera Do");
  test::writeText("C:\\Quilvera Do", "un archivo, no una carpeta");
  EXPECT_EQ(detectMode(root.path()), kModeMigration);

  // A stamp wins over the legacy root.
  test::writeText(root / "version.txt", "1.26.6\r\n");
  EXPECT_EQ(detectMode(root.path()), kModeRepair);
}

TEST(ModeTexts, HaveTheirExactByteLengths) {
  // size() counts bytes, so an accented letter in UTF-8 counts as two.
  EXPECT_EQ(kModeFresh.size(), 23u);
  EXPECT_EQ(kModeMigration.size(), 27u);
  EXPECT_EQ(kModeRepair.size(), 11u);
  EXPECT_EQ(kModeUpdate.size(), 14u);
}

}  // namespace
}  // namespace qd::installer
