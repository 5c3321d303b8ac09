/*
 * Checks which folders the launcher takes from active-app.txt and active-runtime.txt, and what
 * counts as inside the install root. Each test writes a pointer below a scratch profile, to which
 * LOCALAPPDATA and USERPROFILE lead, and compares the folder returned. A pointer that is refused
 * gives a fixed fallback instead of an error. The last two tests also change the current
 * directory, which belongs to the whole process, and put it back before the scratch folder goes.
 */
#include "launcher/paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/base/text.h"
#include "tests/support/scratch.h"

namespace qd::launcher {
namespace {

using namespace std::string_literals;
using test::ScopedEnv;
using test::ScratchDir;

class PathsTest : public testing::Test {
 protected:
  ScratchDir home;
  ScopedEnv localAppData{"LOCALAPPDATA", home / "AppData\\Local"};
  ScopedEnv userProfile{"USERPROFILE", home.path()};
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  std::string versioned = root + "\\versions\\app-v1.26.6-20260214-093005";
  // Not created by SetUp: the launcher returns this path whether or not the folder is there.
  std::string fallback = root + "\\versions\\app-v1.26.6";

  // The folders outside the root exist too, so a pointer to them is refused for where it leads and
  // not for being absent. QuilveraDo2 begins with the root's own text, which a bare comparison of
  // prefixes would let in.
  void SetUp() override {
    test::makeDirectory(versioned);
    test::makeDirectory(home / "AppData\\Local\\Norvaly\\QuilveraDo2\\versions");
    test::makeDirectory(home / "Windows");
    test::writeText(root + "\\notas.txt", "");
  }
  void point(std::string_view content) { test::writeText(root + "\\active-app.txt", content); }
};

// What active-app.txt may hold, with {root} and {home} standing for those folders.
struct PointerCase {
  const char* name;
  const char* content;  // nullptr: no pointer file
  const char* expected;
};

class PointerDirTest : public PathsTest, public testing::WithParamInterface<PointerCase> {
 protected:
  // The search starts again from the front after each replacement, so a value must not contain its
  // own placeholder: the loop would not end.
  std::string expand(std::string text) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{root}", root},
                                     {"{ROOT}", lowerCaseToUpper(root)},
                                     {"{home}", home.path()}}) {
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
  }
  static std::string lowerCaseToUpper(std::string text) {
    // The cast matters for letters outside ASCII: std::toupper is undefined for a negative char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }
};

TEST_P(PointerDirTest, FollowsOnlyPointersIntoTheInstallRoot) {
  if (GetParam().content != nullptr) point(expand(GetParam().content));
  EXPECT_EQ(activeAppDir(), expand(GetParam().expected));
}

// The accepted cases show that slashes and surrounding blanks are tidied while letter case stays
// as written, and that the target may even be a file. Climbing out goes up four levels,
// QuilveraDo, Norvaly, Local and AppData, to the scratch home, where Windows exists. A byte order
// mark is not stripped as blanks are, and a second line spoils the whole pointer.
INSTANTIATE_TEST_SUITE_P(Table, PointerDirTest, testing::Values(
    PointerCase{"Relative", "versions\\app-v1.26.6-20260214-093005\r\n",
                "{root}\\versions\\app-v1.26.6-20260214-093005"},
    PointerCase{"RelativeInCapitals", "VERSIONS\\APP-V1.26.6-20260214-093005\r\n",
                "{root}\\VERSIONS\\APP-V1.26.6-20260214-093005"},
    PointerCase{"ForwardSlashesAndBlanks", " \tversions/app-v1.26.6-20260214-093005/ \n",
                "{root}\\versions\\app-v1.26.6-20260214-093005"},
    PointerCase{"AbsoluteWithTheRootInCapitals", "{ROOT}\\versions\\app-v1.26.6-20260214-093005",
                "{ROOT}\\versions\\app-v1.26.6-20260214-093005"},
    PointerCase{"TheRootItself", ".\r\n", "{root}"},
    PointerCase{"AFileInsideTheRoot", "notas.txt", "{root}\\notas.txt"},
    PointerCase{"SingleLeadingBackslashIsRelative", "\\versions\\app-v1.26.6-20260214-093005",
                "{root}\\versions\\app-v1.26.6-20260214-093005"},
    PointerCase{"ClimbingOutOfTheRoot", "..\\..\\..\\..\\Windows", "{root}\\versions\\app-v1.26.6"},
    PointerCase{"AbsoluteOutsideTheRoot", "{home}\\Windows", "{root}\\versions\\app-v1.26.6"},
    PointerCase{"SiblingThatStartsLikeTheRoot", "{root}2\\versions", "{root}\\versions\\app-v1.26.6"},
    PointerCase{"ByteOrderMark", "\xEF\xBB\xBFversions\\app-v1.26.6-20260214-093005",
                "{root}\\versions\\app-v1.26.6"},
    PointerCase{"SecondLine", "versions\\app-v1.26.6-20260214-093005\r\nversions\r\n",
                "{root}\\versions\\app-v1.26.6"},
    PointerCase{"Missing", "versions\\borrada", "{root}\\versions\\app-v1.26.6"},
    PointerCase{"OnlyWhiteSpace", " \r\n\t", "{root}\\versions\\app-v1.26.6"},
    PointerCase{"Empty", "", "{root}\\versions\\app-v1.26.6"},
    PointerCase{"NoFile", nullptr, "{root}\\versions\\app-v1.26.6"}),
    [](const auto& info) { return std::string(info.param.name); });

// The launcher reads its pointers through the installer's rule (the cases are in
// layout_test.cpp): a folder with DEL or a C1 control in its name exists inside the root, and
// a NUL stops Windows before a climb out of it, yet neither is followed.
TEST_F(PathsTest, APointerWithAControlCharacterIsNotFollowed) {
  // root\versions\app-...\<NUL> climbs 7 levels to the scratch home, then into Windows.
  const std::string climbing =
      "versions\\app-v1.26.6-20260214-093005\\\0\\..\\..\\..\\..\\..\\..\\..\\Windows"s;
  for (const std::string& pointer :
       {"versions\\app-v1.26.6-\x7F"s, "versions\\app-v1.26.6-\xC2\x80"s, climbing}) {
    // Makes the folder that Windows would see. Without a NUL, find gives npos and substr keeps the
    // whole text; with one, only the part before it. The fallback then cannot come from a missing
    // folder.
    test::makeDirectory(root + "\\" + pointer.substr(0, pointer.find('\0')));
    point(pointer);
    EXPECT_EQ(activeAppDir(), fallback) << pointer;
    test::writeText(root + "\\active-runtime.txt", pointer);
    EXPECT_EQ(activeRuntimeDir(), root + "\\runtime\\php") << pointer;
  }
}

TEST_F(PathsTest, TheRuntimePointerFallsBackToRuntimePhp) {
  // An existing folder outside the root is refused here as well, and runtime\php is returned
  // although nothing has created it.
  test::writeText(root + "\\active-runtime.txt", home / "Windows");
  EXPECT_EQ(activeRuntimeDir(), root + "\\runtime\\php");
  test::makeDirectory(root + "\\runtime\\php-v1.26.6");
  test::writeText(root + "\\active-runtime.txt", "runtime\\php-v1.26.6\r\n");
  EXPECT_EQ(activeRuntimeDir(), root + "\\runtime\\php-v1.26.6");
}

TEST_F(PathsTest, InsideMeansTheRootOrBelowItInAnyLetterCase) {
  EXPECT_TRUE(pathInsideRoot(root));
  EXPECT_TRUE(pathInsideRoot(root + "\\"));
  // Judged after the dots are resolved, to versions\x, and without a look at the disk: neither
  // runtime nor x exists.
  EXPECT_TRUE(pathInsideRoot(root + "\\runtime\\..\\versions\\x"));
  EXPECT_TRUE(pathInsideRoot(home / "APPDATA\\LOCAL\\NORVALY\\QUILVERADO\\data"));
  EXPECT_TRUE(pathInsideRoot(home / "AppData\\Local\\Norvaly\\QuilveraDo\\Ñandú"));
  EXPECT_FALSE(pathInsideRoot(root + "2"));
  // Resolves to Norvaly, the parent of the root.
  EXPECT_FALSE(pathInsideRoot(root + "\\.."));
  EXPECT_FALSE(pathInsideRoot(""));
  // Windows would read only up to the NUL: a text holding one is judged as no path at all.
  EXPECT_FALSE(pathInsideRoot(root + "\\versions\0"s));
  EXPECT_FALSE(pathInsideRoot(root + "\0\\..\\..\\..\\..\\..\\..\\Windows"s));
}

TEST_F(PathsTest, RelativePathsAreTakenFromTheCurrentDirectory) {
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  // If this fails the directory is unchanged, so returning early leaves nothing to restore. The
  // checks that follow are EXPECTs, so a failed one still reaches the restore.
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(root).c_str()));
  EXPECT_TRUE(pathInsideRoot("versions"));
  EXPECT_FALSE(pathInsideRoot("..\\QuilveraDo2"));
  SetCurrentDirectoryW(previous);
}

TEST_F(PathsTest, WithoutAProfileTheRootIsRelativeToTheCurrentDirectory) {
  // A LOCALAPPDATA of blanks counts as none. Both variables return to the fixture's values when
  // the test ends, before the fixture restores the original ones.
  ScopedEnv noLocal("LOCALAPPDATA", " ");
  ScopedEnv noProfile("USERPROFILE", std::nullopt);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(home.path()).c_str()));
  // With the scratch home as current directory, the relative root names the same folder as `root`,
  // so the file is found. The pointer can be "versions" because SetUp made that folder.
  test::writeText(home / "AppData\\Local\\Norvaly\\QuilveraDo\\active-runtime.txt", "versions");
  EXPECT_EQ(activeRuntimeDir(), "AppData\\Local\\Norvaly\\QuilveraDo\\versions");
  // The folder above comes back relative, yet an absolute path is still recognised as inside: the
  // two are compared as full paths.
  EXPECT_TRUE(pathInsideRoot(root));
  SetCurrentDirectoryW(previous);
}

}  // namespace
}  // namespace qd::launcher
