// The built launcher itself, run under Wine against a scratch profile with the stand-ins.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "tests/launcher/fixture.h"
#include "tests/support/executable_resources.h"

namespace qd {
namespace {

class LauncherExecutable : public test::LauncherTest {};

TEST_F(LauncherExecutable, StartsTheServerAndOpensEdgeThenEndsWithZero) {
  // Wine gives every new 64-bit process its own ProgramFiles, but passes ProgramFiles(x86) on.
  const std::string edge = installEdge(home / "Program Files (x86)");
  const std::string port = std::to_string(test::firstFreePort());
  EXPECT_EQ(test::runProgram(QD_LAUNCHER_EXE, {}), 0);

  const auto server = test::waitForPhpStandinRuns(runtime, 1);
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server[0].argv.at(4), "127.0.0.1:" + port);
  EXPECT_EQ(server[0].env("QUILVERA_DO_SECURE_DIR"), root + "\\secure");
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 1).at(0).argv,
            (std::vector<std::string>{edge + "\\msedge.exe", "--app=http://127.0.0.1:" + port + "/",
                                      "--start-maximized"}));
  EXPECT_EQ(test::readText(portFile), port);

  // A second launch reuses the running server.
  EXPECT_EQ(test::runProgram(QD_LAUNCHER_EXE, {}), 0);
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 2).size(), 2u);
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
