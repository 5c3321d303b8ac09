// The built installer itself: real runs under Wine against a scratch profile, with the php.exe
// stand-in as the runtime and as the browser, and our cscript.exe stand-in as the script host.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "tests/support/executable_resources.h"
#include "tests/support/php_standin.h"
#include "tests/support/scratch.h"
#include "tests/support/script_host.h"
#include "tests/support/shell_folders.h"

namespace qd {
namespace {

class InstallerExecutable : public testing::Test {
 protected:
  test::LegacyRootGuard legacy;
  test::ScratchDir home;
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  std::string runtime = root + "\\runtime\\php";
  std::string edge = home / "x86\\Microsoft\\Edge\\Application";
  test::ScriptHost scriptHost;
  test::ShellFolders folders{home / "Desktop", home / "Programas"};
  const std::vector<std::pair<std::string, std::string>> env{
      {"LOCALAPPDATA", home / "AppData\\Local"},
      {"USERPROFILE", home.path()},
      {"APPDATA", home / "AppData\\Roaming"},
      {"ProgramFiles(x86)", home / "x86"}};

  void SetUp() override {
    test::installPhpStandin(runtime);  // a valid runtime: nothing is downloaded
    test::installPhpStandin(edge);
    ASSERT_TRUE(moveReplace(edge + "\\php.exe", edge + "\\msedge.exe"));
  }
  // The launcher that the installer starts leaves a server running: end it with the test.
  void TearDown() override { test::endPhpStandins(runtime); }

  std::string log() { return test::readText(root + "\\logs\\instalacion-v1.26.6.log"); }
};

TEST_F(InstallerExecutable, InstallsOpensTheApplicationAndRepairsOnTheSecondRun) {
  ASSERT_EQ(test::runProgram(QD_INSTALLER_EXE, env), 0);
  const std::string first = log();
  EXPECT_EQ(first.find("===== Inicio ====="), 20u) << first;  // after "YYYY-MM-DD HH:MM:SS "
  EXPECT_NE(first.find(" Modo: INSTALACIÓN DESDE CERO\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find(" Runtime: " + runtime + "\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find(" Instalación completada\r\n"), std::string::npos) << first;
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  EXPECT_EQ(test::readText(root + "\\Quilvera Do.exe"), test::readText(QD_LAUNCHER_EXE));
  EXPECT_TRUE(exists(root + "\\Quilvera Do v1.26.6.ico"));
  EXPECT_TRUE(exists(home / "Desktop\\Quilvéra Do v1.26.6.lnk"));
  EXPECT_TRUE(exists(home / "Programas\\Quilvéra Do v1.26.6.lnk"));
  // The launcher, started at the end, opened the application in the browser.
  const auto opened = test::waitForPhpStandinRuns(edge, 1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].argv.at(1).rfind("--app=http://127.0.0.1:", 0), 0u) << opened[0].argv.at(1);

  ASSERT_EQ(test::runProgram(QD_INSTALLER_EXE, env), 0);
  const std::string both = log();
  EXPECT_EQ(both.rfind(first, 0), 0u);
  EXPECT_NE(both.find(" Modo: REPARACIÓN\r\n", first.size()), std::string::npos) << both;
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 2).size(), 2u);
}

}  // namespace
}  // namespace qd
