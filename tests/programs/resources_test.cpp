// What Windows and Explorer find in each built program: the product icon and a manifest that
// asks for no elevation, takes long paths, is aware of each monitor's scaling and takes the
// common controls version 6, and nothing else.
#include <gtest/gtest.h>

#include "tests/support/executable_resources.h"

namespace qd {
namespace {

// One row of the parameter table at the end of the file; each test in the suite runs once for each
// row.
struct Program {
  // The lambda at the end turns this into the test's suffix, so gtest needs it to be unique among
  // the rows and free of spaces and punctuation.
  const char* name;
  const char* path;
  const char* assemblyName;
  // Compared byte for byte with the manifest's text, so the accented letters must have the same
  // encoding in both.
  const char* description;
};

class ProgramResources : public testing::TestWithParam<Program> {};

TEST_P(ProgramResources, CarryOnlyTheirManifestAndTheProductIcon) {
  const test::ExecutableResources resources = test::readResources(GetParam().path);
  // The whole vector is compared, so an extra resource type fails the test just as a missing one
  // does, and the order counts as well.
  EXPECT_EQ(resources.types, (std::vector<std::string>{"ICON", "GROUP_ICON", "MANIFEST"}));
  EXPECT_EQ(resources.iconGroups, 1);

  const std::vector<test::IconImage> expected = test::readIcoFile(QD_ICON_FILE);
  // ASSERT rather than EXPECT: the loop below indexes both vectors up to 6, and a shorter one
  // would be read past its end.
  ASSERT_EQ(resources.icons.size(), 7u);
  ASSERT_EQ(expected.size(), 7u);
  // Paired with the icons by index, so the program must hold its images from the smallest to the
  // largest.
  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(resources.icons[i].width, sizes[i]);
    EXPECT_EQ(resources.icons[i].bitCount, 32);
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test: even the 16 pixel image must be stored as PNG.
    EXPECT_EQ(resources.icons[i].bytes.rfind("\x89PNG\r\n\x1a\n", 0), 0u) << "image " << i;
    EXPECT_EQ(resources.icons[i].bytes, expected[i].bytes) << "image " << i;
  }
}

TEST_P(ProgramResources, ManifestAsksForNoElevationAndTakesLongPaths) {
  const std::string manifest = test::readResources(GetParam().path).manifest;
  // The quotes belong to the searched text, so a longer name that merely contains the expected one
  // does not pass.
  const std::string name = std::string("name=\"") + GetParam().assemblyName + "\"";
  const std::string description =
      std::string("<description>") + GetParam().description + "</description>";
  // A plain text search, not XML parsing: spacing, quoting and attribute order in the manifest
  // must match these strings, but where a string stands is not checked. A manifest with another
  // version number fails here.
  for (const std::string& field : {
           name, std::string("version=\"1.26.4.0\""), std::string("processorArchitecture=\"amd64\""),
           std::string("type=\"win32\""), description, std::string("level=\"asInvoker\""),
           std::string("uiAccess=\"false\""),
           std::string("<supportedOS Id=\"{4f476546-937d-4f71-8798-2a9d7f5f0eb5}\"/>"),
           std::string("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
           std::string("<windowsSettings xmlns:ws2=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"),
           std::string("<ws2:longPathAware>true</ws2:longPathAware>")}) {
    EXPECT_NE(manifest.find(field), std::string::npos) << field;
  }
}

// The text between the first `open` and the `close` after it; empty when either is missing.
std::string element(const std::string& text, const std::string& open, const std::string& close) {
  // The result keeps both markers: for the text "<a>x</a>" with "<a>" and "</a>", begin is 0, end
  // is 4, and all 8 characters come back.
  const size_t begin = text.find(open);
  if (begin == std::string::npos) return {};
  // Starting at begin skips a closing marker that stands before the opening one.
  const size_t end = text.find(close, begin);
  return end == std::string::npos ? std::string() : text.substr(begin, end + close.size() - begin);
}

// Sharp at any scaling, on each monitor: Windows 10 1703 and later read dpiAwareness (the 2016
// namespace), older ones dpiAware (the 2005 one); the boxes take the common controls of today.
TEST_P(ProgramResources, ManifestIsAwareOfEachMonitorsScalingAndTakesTodaysControls) {
  const std::string manifest = test::readResources(GetParam().path).manifest;
  // Narrowed from the outside in, so a setting placed elsewhere in the manifest does not count. If
  // the outer element is missing, the inner call searches an empty text and returns empty, and
  // every check below fails.
  const std::string settings =
      element(element(manifest, "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">",
                      "</application>"),
              "<windowsSettings", "</windowsSettings>");
  for (const std::string& field : {
           std::string("<windowsSettings xmlns:ws2=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"),
           std::string("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"),
           std::string("<ws2:dpiAwareness>PerMonitorV2</ws2:dpiAwareness>"),
           std::string("<ws2:longPathAware>true</ws2:longPathAware>")}) {
    EXPECT_NE(settings.find(field), std::string::npos) << field << " in\n" << settings;
  }
  const std::string dependency =
      element(element(manifest, "<dependency>", "</dependency>"), "<dependentAssembly>",
              "</dependentAssembly>");
  // Searching only this tag matters because the program's own identity also carries type="win32"
  // and the amd64 architecture, which would satisfy a search of the whole manifest.
  const std::string identity = element(dependency, "<assemblyIdentity", "/>");
  for (const std::string& field : {
           std::string("type=\"win32\""), std::string("name=\"Microsoft.Windows.Common-Controls\""),
           std::string("version=\"6.0.0.0\""), std::string("processorArchitecture=\"amd64\""),
           std::string("publicKeyToken=\"6595b64144ccf1df\""), std::string("language=\"*\"")}) {
    // Prints the wider dependency, so that the message still shows something useful when the
    // identity tag itself was not found.
    EXPECT_NE(identity.find(field), std::string::npos) << field << " in\n" << dependency;
  }
}

// Three programs times three tests give nine tests, with names ending in /Installer, /Launcher or
// /Removal instead of an index.
INSTANTIATE_TEST_SUITE_P(Each, ProgramResources, testing::Values(
    Program{"Installer", QD_INSTALLER_EXE, "NorvalyGrupo.QuilveraDo.Installer",
            "Quilvéra Do - Instalador, reparador y actualizador"},
    Program{"Launcher", QD_LAUNCHER_EXE, "NorvalyGrupo.QuilveraDo.Launcher",
            "Quilvéra Do - Acceso principal"},
    Program{"Removal", QD_REMOVAL_EXE, "NorvalyGrupo.QuilveraDo.Uninstaller",
            "Quilvéra Do - Desinstalador"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qd
