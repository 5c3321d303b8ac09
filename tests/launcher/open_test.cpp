#include "launcher/open.h"

#include <gtest/gtest.h>

#include "common/desktop.h"
#include "tests/launcher/fixture.h"
#include "tests/support/recording_desktop.h"

namespace qd::launcher {
namespace {

using test::ShellCall;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kAddress = "http://127.0.0.1:8790/?clave=" + kKey;

class OpenAppTest : public test::LauncherTest {
 protected:
  std::vector<std::string> edgeArguments(const std::string& folder) {
    return {folder + "\\msedge.exe", "--app=" + kAddress, "--start-maximized"};
  }
  test::RecordingDesktop desktop;
  const ShellCall shellOpen{"open", kAddress, "", "", 1};
};

TEST_F(OpenAppTest, StartsEdgeFromProgramFilesX86First) {
  const std::string x86 = installEdge(home / "Program Files (x86)");
  const std::string native = installEdge(home / "Program Files");

  ASSERT_TRUE(openApp(8790, kKey, desktop).has_value());
  const auto runs = test::waitForPhpStandinRuns(x86, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, edgeArguments(x86));
  EXPECT_EQ(runs[0].showWindow, "0");
  EXPECT_EQ(runs[0].standardInput, "device");
  EXPECT_EQ(runs[0].console, "none");
  EXPECT_TRUE(test::readPhpStandinRuns(native).empty());
  EXPECT_TRUE(desktop.starts.empty());
}

TEST_F(OpenAppTest, StartsEdgeFromProgramFilesWhenTheOtherFolderLacksIt) {
  const std::string native = installEdge(home / "Program Files");
  ASSERT_TRUE(openApp(8790, kKey, desktop).has_value());
  EXPECT_EQ(test::waitForPhpStandinRuns(native, 1).at(0).argv, edgeArguments(native));
  EXPECT_TRUE(desktop.starts.empty());
}

TEST_F(OpenAppTest, SkipsAnUnsetOrEmptyProgramFilesX86) {
  const std::string native = installEdge(home / "Program Files");
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    test::ScopedEnv x86("ProgramFiles(x86)", value);
    ASSERT_TRUE(openApp(8790, kKey, desktop).has_value());
  }
  EXPECT_EQ(test::waitForPhpStandinRuns(native, 2).size(), 2u);
  EXPECT_TRUE(desktop.starts.empty());
}

TEST_F(OpenAppTest, AnEdgeThatCannotStartIsPassedOver) {
  test::writeText(home / "Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", "roto");
  const std::string native = installEdge(home / "Program Files");
  ASSERT_TRUE(openApp(8790, kKey, desktop).has_value());
  EXPECT_EQ(test::waitForPhpStandinRuns(native, 1).size(), 1u);
  EXPECT_TRUE(desktop.starts.empty());
}

TEST_F(OpenAppTest, WithoutEdgeTheShellOpensTheAddress) {
  ASSERT_TRUE(openApp(8790, kKey, desktop).has_value());
  EXPECT_EQ(desktop.starts, std::vector<ShellCall>{shellOpen});
}

TEST_F(OpenAppTest, TheShellsFailureIsTheError) {
  test::writeText(home / "Program Files\\Microsoft\\Edge\\Application\\msedge.exe", "roto");
  desktop.shellResult = shellExecuteResult(31);
  const auto opened = openApp(8790, kKey, desktop);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "ShellExecuteW devolvió 31");
  EXPECT_EQ(desktop.starts, std::vector<ShellCall>{shellOpen});
}

}  // namespace
}  // namespace qd::launcher
