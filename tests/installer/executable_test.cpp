// The built installer itself: its resources, and a real run under Wine.
#include <gtest/gtest.h>

#include "common/fs.h"
#include "tests/support/executable_resources.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

TEST(InstallerExecutable, CarriesOnlyItsManifestAndTheProductIcon) {
  const test::ExecutableResources resources = test::readResources(QD_INSTALLER_EXE);
  EXPECT_EQ(resources.types, (std::vector<std::string>{"ICON", "GROUP_ICON", "MANIFEST"}));
  EXPECT_EQ(resources.iconGroups, 1);

  const std::vector<test::IconImage> expected = test::readIcoFile(QD_ICON_FILE);
  ASSERT_EQ(resources.icons.size(), 7u);
  ASSERT_EQ(expected.size(), 7u);
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(resources.icons[i].width, sizes[i]);
    EXPECT_EQ(resources.icons[i].bitCount, 32);
    EXPECT_EQ(resources.icons[i].bytes.rfind("\x89PNG\r\n\x1a\n", 0), 0u) << "image " << i;
    EXPECT_EQ(resources.icons[i].bytes, expected[i].bytes) << "image " << i;
  }
}

TEST(InstallerExecutable, ManifestAsksForNoElevation) {
  const std::string manifest = test::readResources(QD_INSTALLER_EXE).manifest;
  for (const char* field : {
           "name=\"NorvalyGrupo.QuilveraDo.Installer\"", "version=\"1.26.4.0\"",
           "processorArchitecture=\"amd64\"", "type=\"win32\"",
           "<description>Quilvéra Do - Instalador, reparador y actualizador</description>",
           "level=\"asInvoker\"", "uiAccess=\"false\"",
           "<supportedOS Id=\"{4f476546-937d-4f71-8798-2a9d7f5f0eb5}\"/>",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
    EXPECT_NE(manifest.find(field), std::string::npos) << field;
  }
}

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
