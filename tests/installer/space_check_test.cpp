#include "installer/space_check.h"

#include <gtest/gtest.h>

#include <map>

#include "installer/app_tree.h"
#include "installer/embedded.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// The volumes as a test says: by the path asked, its volume and free bytes, or an error.
VolumeSpaceFn volumes(std::map<std::string, Result<VolumeSpace>> byPath) {
  return [byPath](std::string_view path) { return byPath.at(std::string(path)); };
}

struct SpaceCase {
  const char* name;
  VolumeSpace install, documents;
  SpaceNeeds needs;
  const char* expected;  // the error's text, or "" when there is room
};

class CheckSpaceTest : public testing::TestWithParam<SpaceCase> {};

TEST_P(CheckSpaceTest, RefusesOnlyWhenAVolumeLacksRoomForWhatGoesThere) {
  const SpaceCase& c = GetParam();
  const Status checked = checkSpace("C:\\raiz", "D:\\docs", c.needs,
                                    volumes({{"C:\\raiz", c.install}, {"D:\\docs", c.documents}}));
  if (std::string_view(c.expected).empty()) {
    EXPECT_TRUE(checked) << checked.error().text;
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckSpaceTest, testing::Values(
    // One volume holds both: both needs together, to the byte.
    SpaceCase{"SharedVolumeExactlyEnough", {"C:\\", 30 * kMiB}, {"C:\\", 30 * kMiB}, {10 * kMiB, 20 * kMiB}, ""},
    SpaceCase{"SharedVolumeOneByteShort", {"C:\\", 30 * kMiB - 1}, {"c:\\", 30 * kMiB - 1}, {10 * kMiB, 20 * kMiB},
              "se necesitan 30 MB libres en C:\\ y hay 29 MB"},
    // Each volume its own share: the documents elsewhere.
    SpaceCase{"OwnVolumesEachEnough", {"C:\\", 20 * kMiB}, {"D:\\", 10 * kMiB}, {10 * kMiB, 20 * kMiB}, ""},
    SpaceCase{"TheDocumentsVolumeShort", {"C:\\", 100 * kMiB}, {"D:\\", 10 * kMiB - 1}, {10 * kMiB, 20 * kMiB},
              "se necesitan 10 MB libres en D:\\ y hay 9 MB"},
    SpaceCase{"TheInstallVolumeShort", {"C:\\", 20 * kMiB - 1}, {"D:\\", 100 * kMiB}, {10 * kMiB, 20 * kMiB},
              "se necesitan 20 MB libres en C:\\ y hay 19 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

// A volume that cannot be asked (a network drive that does not answer) does not stop the run:
// the writes themselves will tell.
TEST(CheckSpace, AVolumeThatCannotBeAskedDoesNotStopTheRun) {
  const Status checked = checkSpace("C:\\raiz", "D:\\docs", {10 * kMiB, 20 * kMiB},
                                    volumes({{"C:\\raiz", std::unexpected(Error{"no responde"})},
                                             {"D:\\docs", VolumeSpace{"D:\\", 100 * kMiB}}}));
  EXPECT_TRUE(checked);
}

// The archive holds data, secure and every storage carried; the install root gets the storage
// copied into the new version, the programs and the tree, and a runtime only when none is
// there to reuse.
TEST(SpaceNeeds, CountsEveryFileTheRunWillArchiveAndCopy) {
  test::LegacyRootGuard legacy;
  test::ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  const std::string app = root + "\\versions\\app-v1.26.5-20250101-080000";
  test::writeText(root + "\\data\\quilvera.sqlite", std::string(3000, 'd'));
  test::writeText(root + "\\secure\\master.key", std::string(500, 's'));
  test::writeText(app + "\\storage\\cfdi\\factura.xml", std::string(7000, 'x'));
  test::writeText(root + "\\storage\\cfdi\\otra.xml", std::string(11, 'k'));
  test::writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");
  std::uint64_t carried = embedded::launcherImage().size() + embedded::removalImage().size();
  for (const TreeEntry& entry : appTree()) carried += entry.bytes.size();

  const SpaceNeeds withoutRuntime = spaceNeeds(root, previousApp(root), false);
  EXPECT_EQ(withoutRuntime.archives, 3000u + 500 + 7000 + 11);
  EXPECT_EQ(withoutRuntime.install, carried + 7000 + 11 + (160 + 16) * kMiB);
  test::writeText(root + "\\runtime\\php-v1.26.5\\php.exe", "MZ");
  EXPECT_EQ(spaceNeeds(root, previousApp(root), false).install, carried + 7000 + 11 + 16 * kMiB);

  // A migration archives the legacy layout too, and copies in only what the user has none of.
  test::writeText("C:\\Quilvera Do\\app\\data\\quilvera.sqlite", std::string(200, 'l'));
  test::writeText("C:\\Quilvera Do\\secure\\master.key", std::string(20, 'l'));
  const SpaceNeeds migration = spaceNeeds(root, previousApp(root), true);
  EXPECT_EQ(migration.archives, 3000u + 500 + 7000 + 11 + 220);
  EXPECT_EQ(migration.install, carried + 7000 + 11 + 16 * kMiB);
  test::removeTree(root + "\\secure");
  EXPECT_EQ(spaceNeeds(root, previousApp(root), true).install, carried + 7000 + 11 + 16 * kMiB + 20);
}

// The legacy storage goes into the pre-migration archive only: the new version's storage is
// always there before the migration, so it is never copied into the install root. Counting it
// there refuses a migration that has room.
TEST(SpaceNeeds, AMigrationCountsTheLegacyStorageOnlyForTheArchive) {
  test::LegacyRootGuard legacy;
  test::ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  test::writeText(root + "\\runtime\\php-v1.26.5\\php.exe", "MZ");
  std::uint64_t carried = embedded::launcherImage().size() + embedded::removalImage().size();
  for (const TreeEntry& entry : appTree()) carried += entry.bytes.size();
  test::writeText("C:\\Quilvera Do\\app\\index.php", "<?php");
  test::writeText("C:\\Quilvera Do\\app\\data\\quilvera.sqlite", std::string(200, 'l'));
  test::writeText("C:\\Quilvera Do\\app\\storage\\cfdi\\factura.xml", std::string(5000, 'x'));
  const SpaceNeeds migration = spaceNeeds(root, previousApp(root), true);
  EXPECT_EQ(migration.archives, 200u + 5000);
  EXPECT_EQ(migration.install, carried + 16 * kMiB + 200);
}

// The real volume of a folder that is not there yet: the nearest folder above it answers.
TEST(VolumeSpace, AsksTheNearestFolderThatExists) {
  test::ScratchDir dir;
  auto space = volumeSpace(dir / "aun\\no\\existe");
  ASSERT_TRUE(space) << space.error().text;
  EXPECT_FALSE(space->volume.empty());
  EXPECT_FALSE(space->volume.starts_with("\\\\?\\")) << space->volume;
  EXPECT_GT(space->available, 0u);
}

}  // namespace
}  // namespace qd::installer
