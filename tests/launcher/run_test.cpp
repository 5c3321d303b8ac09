#include "launcher/run.h"

#include <gtest/gtest.h>

#include "common/desktop.h"
#include "tests/launcher/fixture.h"
#include "tests/support/recording_desktop.h"

namespace qd::launcher {
namespace {

using test::Box;

std::string errorBox(std::string_view error) {
  return "No pudo abrirse el sistema.\n\n" + std::string(error) +
         "\n\nEjecute nuevamente el instalador para reparar.";
}

class RunTest : public test::LauncherTest {
 protected:
  test::RecordingDesktop desktop;
};

TEST_F(RunTest, OpensTheApplicationOnTheServersPortAndShowsNothing) {
  const std::string edge = installEdge(home / "Program Files (x86)");
  const std::uint16_t port = test::firstFreePort();
  runLauncher(desktop);
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 1).at(0).argv.at(1),
            "--app=http://127.0.0.1:" + std::to_string(port) + "/");
}

TEST_F(RunTest, AServerAlreadyRunningIsOpenedAtOnce) {
  const std::uint16_t port = test::firstFreePort(8795);
  startStandinServer(runtime, port);
  test::writeText(portFile, std::to_string(port));
  runLauncher(desktop);
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
  EXPECT_EQ(desktop.starts.at(0).file, "http://127.0.0.1:" + std::to_string(port) + "/");
}

TEST_F(RunTest, AMissingFileEndsInOneErrorBoxAndNoBrowser) {
  test::removeTree(app + "\\router.php");
  runLauncher(desktop);
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{{"Quilvéra Do v1.26.6",
      errorBox("falta un archivo de la instalación: " + app + "\\router.php"), 0x10}}));
  EXPECT_TRUE(desktop.starts.empty());
}

TEST_F(RunTest, TheShellsFailureEndsInOneErrorBox) {
  desktop.shellResult = shellExecuteResult(31);
  runLauncher(desktop);
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6", errorBox("ShellExecuteW devolvió 31"), 0x10}}));
}

}  // namespace
}  // namespace qd::launcher
