// The built installer itself: real runs under Wine against a scratch profile, with the php.exe
// stand-in as the runtime and as the browser, and our cscript.exe stand-in as the script host.
#include <windows.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "tests/support/executable_resources.h"
#include "tests/support/php_standin.h"
#include "tests/support/program_profile.h"
#include "tests/support/scratch.h"
#include "tests/support/shell_link_reader.h"

namespace qd {
namespace {

class InstallerExecutable : public test::ProgramProfileTest {
 protected:
  const std::vector<std::pair<std::string, std::string>> env{
      {"LOCALAPPDATA", home / "AppData\\Local"},
      {"USERPROFILE", home.path()},
      {"APPDATA", home / "AppData\\Roaming"},
      {"ProgramFiles(x86)", home / "x86"}};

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
  EXPECT_TRUE(test::readText(root + "\\Quilvera Do.exe") == test::readText(QD_LAUNCHER_EXE));
  const std::string icon = test::readText(std::string(QD_APP_DIR) + "\\assets\\Quilvera Do.ico");
  EXPECT_TRUE(test::readText(root + "\\Quilvera Do.ico") == icon);
  EXPECT_TRUE(test::readText(root + "\\Quilvera Do v1.26.6.ico") == icon);
  const test::ReadLink shortcut{true, {root + "\\Quilvera Do.exe", root,
                                       root + "\\Quilvera Do v1.26.6.ico", 0, "Quilvéra Do v1.26.6"}};
  EXPECT_EQ(test::readShellLink(desktop + "\\Quilvéra Do v1.26.6.lnk"), shortcut);
  EXPECT_EQ(test::readShellLink(programs + "\\Quilvéra Do v1.26.6.lnk"), shortcut);
  // The launcher, started at the end, opened the application in the browser.
  const auto opened = test::waitForPhpStandinRuns(edge, 1);
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_GE(opened[0].argv.size(), 2u);
  // At the server's own host name, which no other loopback port shares, with its key.
  EXPECT_TRUE(std::regex_match(
      opened[0].argv.at(1),
      std::regex(R"(--app=http://quilvera-[0-9a-f]{32}\.localhost:[0-9]+/\?clave=[0-9a-f]{64})")))
      << opened[0].argv.at(1);

  const auto serverRuns = [&] {
    std::vector<test::PhpStandinRun> servers;
    for (const auto& run : test::readPhpStandinRuns(runtime)) {
      if (std::ranges::find(run.argv, "-S") != run.argv.end()) servers.push_back(run);
    }
    return servers;
  };
  ASSERT_EQ(serverRuns().size(), 1u);
  const unsigned long firstServer = serverRuns()[0].pid;

  // The second run repairs, replaces the shortcuts and removes an older version's. The
  // server that the first run's launcher started is ended before the backup reads the data.
  test::writeText(root + "\\data\\quilvera_do.sqlite", "base de datos");
  test::writeText(desktop + "\\Quilvéra Do v1.26.5.lnk", "de la versión anterior");
  ASSERT_EQ(test::runProgram(QD_INSTALLER_EXE, env), 0);
  const std::string repair = log().substr(first.size());
  const std::size_t stopped = repair.find(format(" Servidor local detenido: proceso %d\r\n", firstServer));
  EXPECT_NE(stopped, std::string::npos) << repair;
  EXPECT_LT(stopped, repair.find(" Respaldo: ")) << repair;
  HANDLE ended = OpenProcess(SYNCHRONIZE, FALSE, firstServer);
  EXPECT_TRUE(ended == nullptr || WaitForSingleObject(ended, 0) == WAIT_OBJECT_0);
  if (ended != nullptr) CloseHandle(ended);
  EXPECT_FALSE(exists(desktop + "\\Quilvéra Do v1.26.5.lnk"));
  EXPECT_EQ(test::readShellLink(desktop + "\\Quilvéra Do v1.26.6.lnk"), shortcut);
  const std::string both = log();
  EXPECT_EQ(both.rfind(first, 0), 0u);
  EXPECT_NE(both.find(" Modo: REPARACIÓN\r\n", first.size()), std::string::npos) << both;
  // Its launcher found no server of ours left, and started a fresh one.
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 2).size(), 2u);
  EXPECT_EQ(serverRuns().size(), 2u);
}

}  // namespace
}  // namespace qd
