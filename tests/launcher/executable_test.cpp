// The built launcher itself, run under Wine against a scratch profile with the stand-ins.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "launcher/open.h"

#include "tests/launcher/fixture.h"
#include "tests/support/executable_resources.h"

namespace qd {
namespace {

class LauncherExecutable : public test::LauncherTest {};

std::string appAddress(std::uint16_t port, std::string_view key) {
  return launcher::appAddress(port, key).value_or("(no address)");
}

std::string appAddress(std::string_view port, std::string_view key) {
  return appAddress(static_cast<std::uint16_t>(std::stoi(std::string(port))), key);
}

TEST_F(LauncherExecutable, StartsTheServerAndOpensEdgeThenEndsWithZero) {
  // Wine gives every new 64-bit process its own ProgramFiles, but passes ProgramFiles(x86) on.
  const std::string edge = installEdge(home / "Program Files (x86)");
  EXPECT_EQ(test::runProgram(QD_LAUNCHER_EXE, {}), 0);

  // The port is the launcher's choice among the machine's (which other programs share).
  const auto server = test::waitForPhpStandinRuns(runtime, 1);
  ASSERT_EQ(server.size(), 1u);
  ASSERT_GE(server[0].argv.size(), 5u);
  const int port = std::stoi(test::readText(portFile));
  EXPECT_EQ(server[0].argv.at(4), format("127.0.0.1:%d", port));
  EXPECT_EQ(server[0].env("QUILVERA_DO_SECURE_DIR"), root + "\\secure");
  const std::string key = server[0].env("QUILVERA_DO_ACCESS_KEY");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 1).at(0).argv,
            (std::vector<std::string>{edge + "\\msedge.exe",
                                      "--app=" + appAddress(port, key),
                                      "--start-maximized"}));
  EXPECT_EQ(test::readText(portFile), std::to_string(port));

  // A second launch reuses the running server.
  EXPECT_EQ(test::runProgram(QD_LAUNCHER_EXE, {}), 0);
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 2).size(), 2u);
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
}

TEST_F(LauncherExecutable, TwoProfilesSharingThePortsEachGetTheirOwnServer) {
  const std::string edgeA = installEdge(home / "Program Files (x86)");
  ASSERT_EQ(test::runProgram(QD_LAUNCHER_EXE, {}), 0);
  const auto serverA = test::waitForPhpStandinRuns(runtime, 1);
  ASSERT_EQ(serverA.size(), 1u);
  const std::string portA = test::readText(portFile);

  {
    // Another account on the same PC, whose port file names the port that A's server holds.
    test::ScratchInstallation b;
    const std::string edgeB = b.installEdge(b.home / "Program Files (x86)");
    test::writeText(b.portFile, portA);
    ASSERT_EQ(test::runProgram(QD_LAUNCHER_EXE, {}), 0);

    const auto serverB = test::waitForPhpStandinRuns(b.runtime, 1);
    ASSERT_EQ(serverB.size(), 1u);
    const std::string portB = test::readText(b.portFile);
    EXPECT_NE(portB, portA);
    ASSERT_GE(serverB[0].argv.size(), 5u);
    EXPECT_EQ(serverB[0].argv.at(4), "127.0.0.1:" + portB);
    EXPECT_EQ(serverB[0].env("QUILVERA_DO_DATA_DIR"), b.root + "\\data");
    const std::string keyB = serverB[0].env("QUILVERA_DO_ACCESS_KEY");
    EXPECT_NE(keyB, serverA[0].env("QUILVERA_DO_ACCESS_KEY"));
    const auto openedB = test::waitForPhpStandinRuns(edgeB, 1);
    ASSERT_EQ(openedB.size(), 1u);
    ASSERT_GE(openedB[0].argv.size(), 2u);
    EXPECT_EQ(openedB[0].argv[1], "--app=" + appAddress(portB, keyB));
  }

  // A's server was neither reused by B nor touched: A's next launch reuses it.
  EXPECT_EQ(test::runProgram(QD_LAUNCHER_EXE, {}), 0);
  const auto openedA = test::waitForPhpStandinRuns(edgeA, 2);
  ASSERT_EQ(openedA.size(), 2u);
  ASSERT_GE(openedA[1].argv.size(), 2u);
  EXPECT_EQ(openedA[1].argv[1], "--app=" + appAddress(portA, serverA[0].env("QUILVERA_DO_ACCESS_KEY")));
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
}

TEST_F(LauncherExecutable, ADoubleLaunchLeavesOneServer) {
  const std::string edge = installEdge(home / "Program Files (x86)");
  // A slow server start, so that the second launch comes while the first still waits.
  test::setPhpServerScript(runtime, "sleep 1500\n");
  std::vector<PROCESS_INFORMATION> launches(2);
  for (PROCESS_INFORMATION& launch : launches) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring line = L"\"" + toWide(QD_LAUNCHER_EXE) + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &launch));
    CloseHandle(launch.hThread);
  }
  for (PROCESS_INFORMATION& launch : launches) {
    EXPECT_EQ(WaitForSingleObject(launch.hProcess, 60'000), WAIT_OBJECT_0);
    CloseHandle(launch.hProcess);
  }
  const auto opened = test::waitForPhpStandinRuns(edge, 2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].argv, opened[1].argv);
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
}

// The box it shows is read from a virtual screen by the launcher_error_box test
// (tests/e2e/launcher_box.py); here, headless, the box returns at once.
TEST_F(LauncherExecutable, EndsWithZeroWhenItFailsAndStartsOrWritesNothing) {
  const std::string edge = installEdge(home / "Program Files (x86)");
  test::removeTree(runtime + "\\php.ini");
  EXPECT_EQ(test::runProgram(QD_LAUNCHER_EXE, {}), 0);
  EXPECT_TRUE(test::readPhpStandinRuns(runtime).empty());
  EXPECT_TRUE(test::readPhpStandinRuns(edge).empty());
  EXPECT_FALSE(exists(portFile));
  EXPECT_FALSE(exists(serverLog));
}

}  // namespace
}  // namespace qd
