/*
 * Checks the values that describe an installation in Windows' list of installed programs, first as
 * plain data and then as written to the user's registry. expectedEntry builds the full set of
 * values once, and both the in-memory test and the registry test compare against it as a whole
 * map, so a missing value fails as surely as an extra one. The size in that entry is tested
 * separately on scratch directory trees.
 */
#include "common/install/uninstall_entry.h"

#include <gtest/gtest.h>

#include "tests/support/fixed_clock.h"
#include "tests/support/scratch.h"
#include "tests/support/user_registry.h"

namespace qd {
namespace {

constexpr std::string_view kKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NorvalyGrupo.QuilveraDo";

using Values = std::map<std::string, test::RegistryData>;

// What the list of installed programs shows for an installation in `root`.
Values expectedEntry(const std::string& root, const std::string& date, std::uint32_t kib) {
  // The removal command is quoted because its path contains spaces; the icon and the folder are
  // bare paths.
  return {{"DisplayName", "Quilvéra Do"},
          {"DisplayVersion", "1.26.6"},
          {"Publisher", "Norvaly"},
          {"DisplayIcon", root + "\\Quilvera Do.ico"},
          {"InstallLocation", root},
          {"InstallDate", date},
          {"EstimatedSize", kib},
          {"URLInfoAbout", "https://www.norvaly.mx/quilvera-do"},
          {"NoModify", std::uint32_t{1}},
          {"NoRepair", std::uint32_t{1}},
          {"UninstallString", "\"" + root + "\\Desinstalar Quilvera Do.exe\""}};
}

TEST(UninstallValues, NameTheProductItsFilesAndItsRemovalProgram) {
  const std::string root = "C:\\Users\\Ana María\\AppData\\Local\\Norvaly\\QuilveraDo";
  Values got;
  for (const RegistryValue& value : uninstallValues(root, {2026, 3, 7, 23, 59, 59}, 41234)) {
    // Assigning through the map would silently hide a name listed twice, so duplicates are caught
    // before the insertion.
    EXPECT_FALSE(got.contains(value.name)) << value.name;
    got[value.name] = value.data;
  }
  EXPECT_EQ(got, expectedEntry(root, "20260307", 41234));
}

struct SizeCase {
  const char* name;
  std::vector<std::pair<std::string, size_t>> files;  // relative path, size in bytes
  std::uint32_t kib;
};

class TreeSize : public testing::TestWithParam<SizeCase> {};

TEST_P(TreeSize, SumsEveryFileAndRoundsUp) {
  test::ScratchDir root;
  test::makeDirectory(root / "vacía\\también");
  for (const auto& [path, size] : GetParam().files) test::writeText(root / path, std::string(size, 'x'));
  EXPECT_EQ(treeSizeKiB(root.path()), GetParam().kib);
}

// Rounding applies to the total, not to each file: 1500 + 1024 + 1 = 2525 bytes give 3 KiB, where
// rounding file by file would give 2 + 1 + 1 = 4.
INSTANTIATE_TEST_SUITE_P(Table, TreeSize, testing::Values(
    SizeCase{"Nothing", {}, 0},
    SizeCase{"OneByte", {{"version.txt", 1}}, 1},
    SizeCase{"ExactlyOneKiB", {{"a", 1024}}, 1},
    SizeCase{"DataIncludedAndDeep", {{"data\\base.sqlite", 1500}, {"versions\\app\\x\\y.php", 1024},
                                     {"secure\\llave.key", 1}}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TreeSize, AMissingRootIsAnError) {
  test::ScratchDir scratch;
  EXPECT_FALSE(treeSizeKiB(scratch / "no-existe").has_value());
}

class UninstallEntry : public testing::Test {
 protected:
  test::UserKeyGuard guard{std::string(kKey)};
  test::ScratchDir root;
  test::FixedClock clock{{2026, 11, 2, 8, 0, 0}};
};

TEST_F(UninstallEntry, IsWrittenWholeAndReplacesAnEarlierOne) {
  test::writeText(root / "data\\base.sqlite", std::string(3000, 'd'));
  // This name is not in expectedEntry, so the comparison fails if an old value survives the
  // rewrite.
  test::setUserText(kKey, "Comments", "de una versión anterior");
  test::setUserText(kKey, "InstallDate", "20200101");

  ASSERT_TRUE(registerUninstall(root.path(), clock));
  EXPECT_EQ(test::readUserKey(kKey), expectedEntry(root.path(), "20261102", 3));
}

TEST_F(UninstallEntry, IsDeletedWholeAndDeletingNothingIsFine) {
  ASSERT_TRUE(registerUninstall(root.path(), clock));
  // Without this check, the test could pass with nothing ever written to the key.
  ASSERT_TRUE(test::readUserKey(kKey).has_value());
  EXPECT_TRUE(unregisterUninstall());
  EXPECT_EQ(test::readUserKey(kKey), std::nullopt);
  EXPECT_TRUE(unregisterUninstall());
}

TEST_F(UninstallEntry, AnInstallRootThatCannotBeWalkedWritesNothing) {
  EXPECT_FALSE(registerUninstall(root / "no-existe", clock));
  EXPECT_EQ(test::readUserKey(kKey), std::nullopt);
}

}  // namespace
}  // namespace qd
