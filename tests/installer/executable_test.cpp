// The built installer itself: a real run under Wine.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "tests/support/executable_resources.h"
#include "tests/support/scratch.h"
#include "tests/support/script_host.h"
#include "tests/support/shell_folders.h"
#include "tests/support/shell_link_reader.h"

namespace qd {
namespace {

TEST(InstallerExecutable, RunsAgainstAnEmptyProfileAndRepairsOnTheSecondRun) {
  test::LegacyRootGuard legacy;
  test::ScratchDir home;
  const std::vector<std::pair<std::string, std::string>> env{
      {"LOCALAPPDATA", home / "AppData\\Local"}, {"USERPROFILE", home.path()}};
  const std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  // The shortcuts go to the profile's own folders, made by the script host's stand-in.
  const std::string desktop = home / "Desktop";
  const std::string programs = home / "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
  test::ShellFolders folders(desktop, programs);
  test::ScopedEnv appData("APPDATA", home / "AppData\\Roaming");
  test::ScriptHost scriptHost;

  ASSERT_EQ(test::runProgram(QD_INSTALLER_EXE, env), 0);
  const std::string log = root + "\\logs\\instalacion-v1.26.6.log";
  const std::string first = test::readText(log);
  EXPECT_NE(first.find(" ===== Inicio =====\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find(" Modo: INSTALACIÓN DESDE CERO\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("===== Inicio ====="), 20u) << first;  // after "YYYY-MM-DD HH:MM:SS "
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  EXPECT_TRUE(test::readText(root + "\\Quilvera Do.exe") == test::readText(QD_LAUNCHER_EXE));
  const std::string icon = test::readText(QD_APP_DIR "\\assets\\Quilvera Do.ico");
  EXPECT_TRUE(test::readText(root + "\\Quilvera Do.ico") == icon);
  EXPECT_TRUE(test::readText(root + "\\Quilvera Do v1.26.6.ico") == icon);
  const test::ReadLink shortcut{true, {root + "\\Quilvera Do.exe", root, root + "\\Quilvera Do v1.26.6.ico", 0,
                                       "Quilvéra Do v1.26.6"}};
  EXPECT_EQ(test::readShellLink(desktop + "\\Quilvéra Do v1.26.6.lnk"), shortcut);
  EXPECT_EQ(test::readShellLink(programs + "\\Quilvéra Do v1.26.6.lnk"), shortcut);

  // The second run replaces the shortcuts and removes an older version's.
  test::writeText(desktop + "\\Quilvéra Do v1.26.5.lnk", "de la versión anterior");
  ASSERT_EQ(test::runProgram(QD_INSTALLER_EXE, env), 0);
  EXPECT_FALSE(exists(desktop + "\\Quilvéra Do v1.26.5.lnk"));
  EXPECT_EQ(test::readShellLink(desktop + "\\Quilvéra Do v1.26.6.lnk"), shortcut);
  const std::string both = test::readText(log);
  EXPECT_EQ(both.rfind(first, 0), 0u);
  EXPECT_NE(both.find(" Modo: REPARACIÓN\r\n", first.size()), std::string::npos) << both;
}

}  // namespace
}  // namespace qd
