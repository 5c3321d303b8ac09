#include "launcher/run.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/desktop.h"
#include "common/fs.h"
#include "common/net.h"
#include "common/server_record.h"
#include "common/text.h"
#include "launcher/open.h"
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
  void run() { runLauncher(desktop, network); }
  // The address with the key that the launcher gave the server it started last.
  std::string keyedAddress() {
    const auto record = readServerRecord(root + "\\runtime\\server-1.26.6.txt");
    if (!record) return "(no record)";
    return appAddress(record->port, record->key).value_or("(no address)");
  }

  test::RecordingDesktop desktop;
  SystemNetwork network;
};

TEST_F(RunTest, OpensTheApplicationWithTheKeyOnTheServersPortAndShowsNothing) {
  const std::string edge = installEdge(home / "Program Files (x86)");
  const std::uint16_t port = test::firstFreePort();
  run();
  EXPECT_TRUE(desktop.boxes.empty());
  const std::string address = keyedAddress();
  EXPECT_TRUE(address.starts_with("http://quilvera-")) << address;
  EXPECT_TRUE(address.ends_with(format(".localhost:%d/?clave=%s", port, readServerRecord(root + "\\runtime\\server-1.26.6.txt")->key))) << address;
  EXPECT_EQ(test::waitForPhpStandinRuns(edge, 1).at(0).argv.at(1), "--app=" + address);
}

TEST_F(RunTest, AServerAlreadyRunningIsOpenedAtOnce) {
  run();
  run();
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
  ASSERT_EQ(desktop.starts.size(), 2u);
  EXPECT_EQ(desktop.starts.at(1).file, keyedAddress());
}

TEST_F(RunTest, TwoLaunchesAtOnceLeaveOneServer) {
  test::RecordingDesktop other;
  SystemNetwork otherNetwork;
  std::thread second([&] { runLauncher(other, otherNetwork); });
  run();
  second.join();
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_TRUE(other.boxes.empty());
  EXPECT_EQ(test::readPhpStandinRuns(runtime).size(), 1u);
  ASSERT_EQ(desktop.starts.size(), 1u);
  ASSERT_EQ(other.starts.size(), 1u);
  EXPECT_EQ(desktop.starts[0].file, other.starts[0].file);
}

TEST_F(RunTest, LaunchersPutAsideByAnUpdateAreRemoved) {
  test::writeText(root + "\\Quilvera Do.exe.1.old", "MZ antiguo");
  test::writeText(root + "\\Quilvera Do.exe.2.old", "MZ más antiguo");
  run();
  EXPECT_FALSE(exists(root + "\\Quilvera Do.exe.1.old"));
  EXPECT_FALSE(exists(root + "\\Quilvera Do.exe.2.old"));
}

TEST_F(RunTest, AMissingFileEndsInOneErrorBoxAndNoBrowser) {
  test::removeTree(app + "\\router.php");
  run();
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{{"Quilvéra Do v1.26.6",
      errorBox("falta un archivo de la instalación: " + app + "\\router.php"), 0x10}}));
  EXPECT_TRUE(desktop.starts.empty());
}

TEST_F(RunTest, TheShellsFailureEndsInOneErrorBox) {
  desktop.shellResult = shellExecuteResult(31);
  run();
  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6", errorBox("ShellExecuteW devolvió 31"), 0x10}}));
}

}  // namespace
}  // namespace qd::launcher
