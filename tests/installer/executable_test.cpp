// The built installer itself: a real run under Wine.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "tests/support/executable_resources.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

TEST(InstallerExecutable, RunsAgainstAnEmptyProfileAndRepairsOnTheSecondRun) {
  test::LegacyRootGuard legacy;
  test::ScratchDir home;
  const std::vector<std::pair<std::string, std::string>> env{
      {"LOCALAPPDATA", home / "AppData\\Local"}, {"USERPROFILE", home.path()}};
  const std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";

  ASSERT_EQ(test::runProgram(QD_INSTALLER_EXE, env), 0);
  const std::string log = root + "\\logs\\instalacion-v1.26.6.log";
  const std::string first = test::readText(log);
  EXPECT_NE(first.find(" ===== Inicio =====\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find(" Modo: INSTALACIÓN DESDE CERO\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("===== Inicio ====="), 20u) << first;  // after "YYYY-MM-DD HH:MM:SS "
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");

  ASSERT_EQ(test::runProgram(QD_INSTALLER_EXE, env), 0);
  const std::string both = test::readText(log);
  EXPECT_EQ(both.rfind(first, 0), 0u);
  EXPECT_NE(both.find(" Modo: REPARACIÓN\r\n", first.size()), std::string::npos) << both;
}

}  // namespace
}  // namespace qd
