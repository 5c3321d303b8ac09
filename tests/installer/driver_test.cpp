#include "installer/driver.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using test::Box;
using test::ShellCall;

std::string completion(std::string_view mode, std::string_view root) {
  return std::string(mode) +
         " COMPLETADA.\n\nQuilvéra Do se instalará por usuario en:\n" + std::string(root) +
         "\n\nSe conservaron los datos, la licencia, los sellos y la configuración.";
}

class DriverTest : public testing::Test {
 protected:
  test::LegacyRootGuard legacy;
  test::ScratchDir home;
  test::ScopedEnv localAppData{"LOCALAPPDATA", home / "AppData\\Local"};
  test::ScopedEnv userProfile{"USERPROFILE", home.path()};
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  test::FixedClock clock;
  test::RecordingDesktop desktop;

  std::string log() { return test::readText(root + "\\logs\\instalacion-v1.26.6.log"); }
};

TEST_F(DriverTest, FreshInstallStampsReportsAndStartsTheLauncher) {
  runInstaller(desktop, clock);

  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6", completion("INSTALACIÓN DESDE CERO", root), 0x40}}));
  EXPECT_EQ(desktop.starts, (std::vector<ShellCall>{
      {"open", root + "\\Quilvera Do.exe", "", root, 1}}));
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: INSTALACIÓN DESDE CERO\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n");
}

TEST_F(DriverTest, TheNextRunRepairsAndAppendsToTheSameLog) {
  runInstaller(desktop, clock);
  clock.time.minute = 45;
  runInstaller(desktop, clock);

  ASSERT_EQ(desktop.boxes.size(), 2u);
  EXPECT_EQ(desktop.boxes[1].text, completion("REPARACIÓN", root));
  EXPECT_EQ(log(),
            "2026-02-14 09:30:05 ===== Inicio =====\r\n"
            "2026-02-14 09:30:05 Modo: INSTALACIÓN DESDE CERO\r\n"
            "2026-02-14 09:30:05 Instalación completada\r\n"
            "2026-02-14 09:45:05 ===== Inicio =====\r\n"
            "2026-02-14 09:45:05 Modo: REPARACIÓN\r\n"
            "2026-02-14 09:45:05 Instalación completada\r\n");
}

TEST_F(DriverTest, AnOlderStampIsUpdatedAndALegacyRootMigrated) {
  test::writeText(root + "\\version.txt", "1.25.9\r\n");
  runInstaller(desktop, clock);
  EXPECT_EQ(desktop.boxes.at(0).text, completion("ACTUALIZACIÓN", root));
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");

  test::ScratchDir otherHome;
  test::ScopedEnv otherLocal("LOCALAPPDATA", otherHome.path());
  test::makeDirectory("C:\\Quilvera Do\\app");
  runInstaller(desktop, clock);
  const std::string otherRoot = otherHome / "Norvaly\\QuilveraDo";
  EXPECT_EQ(desktop.boxes.at(1).text, completion("MIGRACIÓN Y ACTUALIZACIÓN", otherRoot));
}

TEST_F(DriverTest, AnInstallRootThatCannotBeCreatedEndsTheRunWithOneBox) {
  test::writeText(home / "AppData\\Local\\Norvaly", "un archivo en el camino");
  runInstaller(desktop, clock);

  ASSERT_EQ(desktop.boxes.size(), 1u);
  const Box& box = desktop.boxes[0];
  EXPECT_EQ(box.title, "Quilvéra Do");
  EXPECT_EQ(box.style, 0x10u);
  const std::string sentence = "No se pudo preparar la carpeta del sistema.\n\n";
  ASSERT_EQ(box.text.rfind(sentence, 0), 0u) << box.text;
  EXPECT_NE(box.text.find(home / "AppData\\Local\\Norvaly"), std::string::npos) << box.text;
  EXPECT_TRUE(desktop.starts.empty());
  EXPECT_FALSE(exists(root));
}

TEST_F(DriverTest, ALogThatCannotBeOpenedChangesNothingElse) {
  test::writeText(root + "\\logs", "no es una carpeta");
  runInstaller(desktop, clock);

  EXPECT_EQ(desktop.boxes, (std::vector<Box>{
      {"Quilvéra Do v1.26.6", completion("INSTALACIÓN DESDE CERO", root), 0x40}}));
  EXPECT_EQ(desktop.starts.size(), 1u);
  EXPECT_EQ(test::readText(root + "\\version.txt"), "1.26.6\r\n");
  EXPECT_EQ(test::readText(root + "\\logs"), "no es una carpeta");
}

}  // namespace
}  // namespace qd::installer
