#include "common/install/layout.h"

#include <windows.h>

#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using namespace std::string_literals;
using test::ScopedEnv;
using test::ScratchDir;

struct RootCase {
  std::optional<std::string> localAppData;
  std::optional<std::string> userProfile;
  std::string root;
  std::string documents;
};

class RootDirTest : public testing::TestWithParam<RootCase> {};

TEST_P(RootDirTest, FollowsTheEnvironment) {
  ScopedEnv local("LOCALAPPDATA", GetParam().localAppData);
  ScopedEnv profile("USERPROFILE", GetParam().userProfile);
  EXPECT_EQ(rootDir(), GetParam().root);
  EXPECT_EQ(documentsRoot(), GetParam().documents);
}

INSTANTIATE_TEST_SUITE_P(Table, RootDirTest, testing::Values(
    RootCase{"C:\\Users\\ana\\AppData\\Local", "C:\\Users\\ana",
             "C:\\Users\\ana\\AppData\\Local\\Norvaly\\QuilveraDo",
             "C:\\Users\\ana\\Documents\\Quilvera Do"},
    RootCase{"  C:\\Users\\ana\\AppData\\Local\\ \r\n", " C:\\Users\\ana\\ ",
             "C:\\Users\\ana\\AppData\\Local\\Norvaly\\QuilveraDo",
             "C:\\Users\\ana\\Documents\\Quilvera Do"},
    RootCase{" \t ", "C:\\Users\\José",
             "C:\\Users\\José\\AppData\\Local\\Norvaly\\QuilveraDo",
             "C:\\Users\\José\\Documents\\Quilvera Do"},
    RootCase{std::nullopt, "D:/perfiles//luis/",
             "D:\\perfiles\\luis\\AppData\\Local\\Norvaly\\QuilveraDo",
             "D:\\perfiles\\luis\\Documents\\Quilvera Do"},
    RootCase{std::nullopt, std::nullopt,
             "AppData\\Local\\Norvaly\\QuilveraDo", "Documents\\Quilvera Do"}));

class PointerTest : public testing::Test {
 protected:
  ScratchDir dir;
  std::string root = dir / "QuilveraDo";
  std::string defaultApp = root + "\\versions\\app-v1.26.6";

  void SetUp() override { test::makeDirectory(root); }
  void point(std::string_view content) { test::writeText(root + "\\active-app.txt", content); }
};

TEST_F(PointerTest, AcceptsLineEndsAndBlanksAroundARelativePath) {
  test::makeDirectory(root + "\\versions\\app-v1.26.6-20260214-093005");
  const std::string expected = root + "\\versions\\app-v1.26.6-20260214-093005";
  for (const char* content : {"versions\\app-v1.26.6-20260214-093005\r\n",
                              "versions\\app-v1.26.6-20260214-093005\n",
                              "  \tversions/app-v1.26.6-20260214-093005  \r\n\r\n"}) {
    point(content);
    EXPECT_EQ(activeApp(root), expected) << content;
  }
}

TEST_F(PointerTest, APointerBeyondTheSmallFileLimitIsDamaged) {
  const std::string named = "versions\\app-v1.26.6-20260214-093005";
  test::makeDirectory(root + "\\" + named);
  const std::string line = named + "\r\n";
  for (const std::size_t size : {kSmallFileLimit, kSmallFileLimit + 1, std::size_t{4} << 20}) {
    point(line + std::string(size - line.size(), ' '));
    EXPECT_EQ(activeApp(root), size == kSmallFileLimit ? root + "\\" + named : defaultApp) << size;
  }
}

TEST_F(PointerTest, FallsBackToTheDefaultWhenNothingUsableIsNamed) {
  EXPECT_EQ(activeApp(root), defaultApp);  // no pointer file
  point(" \r\n");
  EXPECT_EQ(activeApp(root), defaultApp);
  point("versions\\borrada\r\n");  // named directory is gone; the default does not exist either
  EXPECT_EQ(activeApp(root), defaultApp);
  EXPECT_FALSE(exists(defaultApp));
  EXPECT_EQ(activeRuntime(root), root + "\\runtime\\php");
}

TEST_F(PointerTest, AcceptsAbsolutePathsDotDotAndFilesWhenTheyExist) {
  const std::string outside = dir / "otra\\app";
  test::makeDirectory(outside);
  point(outside + "\r\n");
  EXPECT_EQ(activeApp(root), outside);
  point("..\\otra\\.\\app\r\n");
  EXPECT_EQ(activeApp(root), outside);
  test::writeText(root + "\\runtime\\php.exe", "");
  test::writeText(root + "\\active-runtime.txt", "runtime\\php.exe\r\n");
  EXPECT_EQ(activeRuntime(root), root + "\\runtime\\php.exe");
}

TEST_F(PointerTest, TestsAnAbsolutePointerAsWrittenAndReturnsItCleaned) {
  const std::string outside = dir / "otra\\app";
  test::makeDirectory(outside);
  std::string spelled = outside;
  spelled.insert(2, "\\.\\");  // C:\.\<rest>: the same place, not yet clean
  point(spelled + "\r\n");
  EXPECT_EQ(activeApp(root), outside);
  // Two separators make these absolute; they clean to the drive's root, but name no directory.
  for (const char* pointer : {"//", "\\\\\\Windows", "\\\\"}) {
    point(std::string(pointer) + "\r\n");
    EXPECT_EQ(activeApp(root), root + "\\versions\\app-v1.26.6") << pointer;
  }
}

TEST_F(PointerTest, WritePointerWritesTheRelativePathAndCrLf) {
  ASSERT_TRUE(writePointer(root, kActiveRuntimeFile, root + "\\runtime\\php-v1.26.6").has_value());
  const std::string content = test::readText(root + "\\active-runtime.txt");
  EXPECT_EQ(content, "runtime\\php-v1.26.6\r\n");
  EXPECT_EQ(content.size(), 21u);
  EXPECT_FALSE(exists(root + "\\active-runtime.txt.new"));

  // Letter case of the root does not matter to Windows, so it does not matter here.
  ASSERT_TRUE(writePointer(root, kActiveAppFile, dir / "QUILVERADO\\versions\\App").has_value());
  EXPECT_EQ(test::readText(root + "\\active-app.txt"), "versions\\App\r\n");
}

TEST_F(PointerTest, WritePointerToAnotherVolumeWritesNothing) {
  point("versions\\anterior\r\n");
  auto written = writePointer(root, kActiveAppFile, "Q:\\en\\otro\\disco");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().text.find("Q:\\en\\otro\\disco"), std::string::npos);
  EXPECT_EQ(test::readText(root + "\\active-app.txt"), "versions\\anterior\r\n");
}

// A control character makes a pointer unusable, whatever follows it. Each case makes the
// folder that the text would name without the rule: before a NUL, the folder Windows would
// find reading up to it; DEL and the C1 controls are legal in a Windows name, so the whole
// text names a real folder. The other C0 controls cannot be in a name at all, and the folder
// is the one before them.
struct UnusableCase {
  const char* name;
  std::string pointer;
  std::string folder;  // made inside the root first
};

class UnusablePointerTest : public PointerTest, public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusablePointerTest, FallsBackToTheDefaultEvenWhenTheFolderExists) {
  const std::string folder = root + "\\" + GetParam().folder;
  test::makeDirectory(folder);
  ASSERT_TRUE(exists(folder));
  test::makeDirectory(dir / "otra");
  point(GetParam().pointer);
  EXPECT_EQ(activeApp(root), defaultApp);
  EXPECT_EQ(pointerTarget(root, kActiveAppFile), "");
  test::writeText(root + "\\active-runtime.txt", GetParam().pointer);
  EXPECT_EQ(activeRuntime(root), root + "\\runtime\\php");
}

const std::string kVersioned = "versions\\app-v1.26.6-20260214-093005";

INSTANTIATE_TEST_SUITE_P(Table, UnusablePointerTest, testing::Values(
    UnusableCase{"NulThenClimbingOut", kVersioned + "\0\\..\\..\\..\\otra\r\n"s, kVersioned},
    UnusableCase{"NulAtTheEnd", kVersioned + "\0"s, kVersioned},
    UnusableCase{"Del", "versions\\app-v1.26.6-\x7F" "20260214-093005",
                 "versions\\app-v1.26.6-\x7F" "20260214-093005"},
    UnusableCase{"DelAtTheEnd", kVersioned + "\x7F", kVersioned + "\x7F"},
    UnusableCase{"FirstC1", kVersioned + "\xC2\x80", kVersioned + "\xC2\x80"},
    UnusableCase{"C1InTheMiddle", "versions\\app-v1.26.6-20260214\xC2\x9B" "093005",
                 "versions\\app-v1.26.6-20260214\xC2\x9B" "093005"},
    UnusableCase{"LastC1", kVersioned + "\xC2\x9F", kVersioned + "\xC2\x9F"},
    UnusableCase{"StartOfHeading", "versions\\app-v1.26.6-\x01" "20260214-093005", "versions"},
    UnusableCase{"Escape", kVersioned + "\x1B[0m", kVersioned},
    UnusableCase{"Tab", kVersioned + "\tx", kVersioned}),
    [](const auto& info) { return std::string(info.param.name); });

// What the legacy pointer may name: only places inside C:\Quilvera Do count, judged on the
// text before anything is opened. Every place named here holds an index.php, except on the
// network, which no test reaches.
struct LegacyCase {
  const char* name;
  std::string pointer;
  const char* expected;
};

class LegacyPointerTest : public testing::TestWithParam<LegacyCase> {
 protected:
  test::LegacyRootGuard legacy;
  ScratchDir elsewhere;
  // Another drive: Wine's Z: is the Linux file system.
  std::string otherDrive = "Z:\\tmp\\qd-legacy-" + std::to_string(GetCurrentProcessId());

  void SetUp() override {
    for (const std::string& app : std::vector<std::string>{
             "C:\\Quilvera Do\\app2", "C:\\Quilvera Do\\app", "C:\\Quilvera Do2\\app",
             otherDrive + "\\app"}) {
      test::writeText(app + "\\index.php", "<?php");
    }
  }
  void TearDown() override {
    test::removeTree("C:\\Quilvera Do2");
    test::removeTree(otherDrive);
  }
  std::string expand(std::string text) {
    const std::string key = "{otro}";
    if (const size_t at = text.find(key); at != std::string::npos) text.replace(at, key.size(), otherDrive);
    return text;
  }
};

TEST_P(LegacyPointerTest, CountsOnlyInsideTheLegacyRoot) {
  test::writeText("C:\\Quilvera Do\\active-app.txt", expand(GetParam().pointer));
  EXPECT_EQ(legacyActiveApp(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LegacyPointerTest, testing::Values(
    LegacyCase{"Relative", "app2\r\n", "C:\\Quilvera Do\\app2"},
    LegacyCase{"AbsoluteInside", "C:\\Quilvera Do\\.\\app2", "C:\\Quilvera Do\\app2"},
    LegacyCase{"AbsoluteInOtherLetterCase", "C:/QUILVERA DO/app2", "C:\\QUILVERA DO\\app2"},
    LegacyCase{"DotDotStayingInside", "app\\..\\app2", "C:\\Quilvera Do\\app2"},
    LegacyCase{"TheRootItselfWithoutIndex", ".", "C:\\Quilvera Do\\app"},
    LegacyCase{"Unc", "\\\\127.0.0.1\\recurso\\app", "C:\\Quilvera Do\\app"},
    LegacyCase{"UncWithForwardSlashes", "//127.0.0.1/recurso/app", "C:\\Quilvera Do\\app"},
    LegacyCase{"UncDevicePath", "\\\\?\\UNC\\127.0.0.1\\recurso\\app", "C:\\Quilvera Do\\app"},
    LegacyCase{"DevicePathToTheSameDirectory", "\\\\?\\C:\\Quilvera Do\\app2",
               "C:\\Quilvera Do\\app"},
    LegacyCase{"AnotherDrive", "{otro}\\app", "C:\\Quilvera Do\\app"},
    LegacyCase{"DotDotLeavingTheRoot", "..\\Quilvera Do2\\app", "C:\\Quilvera Do\\app"},
    LegacyCase{"SiblingThatStartsLikeTheRoot", "C:\\Quilvera Do2\\app", "C:\\Quilvera Do\\app"},
    LegacyCase{"NulBeforeAClimb", "app2\\\0\\..\\..\\..\\Quilvera Do2\\app"s,
               "C:\\Quilvera Do\\app"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegacyActiveApp, NeedsIndexPhpInTheNamedDirectory) {
  test::LegacyRootGuard legacy;
  EXPECT_EQ(legacyActiveApp(), "C:\\Quilvera Do\\app");  // nothing there at all

  test::writeText("C:\\Quilvera Do\\app2\\index.php", "<?php");
  test::writeText("C:\\Quilvera Do\\active-app.txt", " app2\r\n");
  EXPECT_EQ(legacyActiveApp(), "C:\\Quilvera Do\\app2");

  test::writeText("C:\\Quilvera Do\\active-app.txt", "C:\\Quilvera Do\\app2\r\n");
  EXPECT_EQ(legacyActiveApp(), "C:\\Quilvera Do\\app2");

  test::makeDirectory("C:\\Quilvera Do\\sin-index");
  test::writeText("C:\\Quilvera Do\\active-app.txt", "sin-index\r\n");
  EXPECT_EQ(legacyActiveApp(), "C:\\Quilvera Do\\app");
}

TEST(WriteAtomic, CreatesTheDirectoryChainAndEmptyFiles) {
  ScratchDir dir;
  const std::string target = dir / "a\\b\\c\\version.txt";
  ASSERT_TRUE(writeAtomic(target, "1.26.6\r\n").has_value());
  EXPECT_EQ(test::readText(target), "1.26.6\r\n");
  EXPECT_FALSE(exists(target + ".new"));

  ASSERT_TRUE(writeAtomic(dir / "vacio.txt", "").has_value());
  EXPECT_EQ(statPath(dir / "vacio.txt")->size, 0u);
}

TEST(WriteAtomic, ReplacesReadOnlyTargetsAndStaleTemporaryFiles) {
  ScratchDir dir;
  const std::string target = dir / "php.ini";
  test::writeText(target, "viejo");
  test::makeReadOnly(target);
  test::writeText(target + ".new", "restos de un fallo anterior, más largos que el contenido");
  ASSERT_TRUE(writeAtomic(target, "nuevo").has_value());
  EXPECT_EQ(test::readText(target), "nuevo");
  EXPECT_FALSE(statPath(target)->readOnly);
  EXPECT_FALSE(exists(target + ".new"));
}

TEST(WriteAtomic, LeavesTheTargetUntouchedWhenTheTemporaryFileCannotBeWritten) {
  // Wine run as root may write into read-only files, so the failure is provoked with a
  // directory where the temporary file has to go.
  ScratchDir dir;
  const std::string target = dir / "active-app.txt";
  test::writeText(target, "versions\\anterior\r\n");
  test::makeDirectory(target + ".new");
  auto written = writeAtomic(target, "versions\\nueva\r\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().text.find(target + ".new"), std::string::npos) << written.error().text;
  EXPECT_EQ(test::readText(target), "versions\\anterior\r\n");
}

TEST(WriteAtomic, FailsWhenTheParentCannotBeCreated) {
  ScratchDir dir;
  test::writeText(dir / "archivo", "x");
  auto written = writeAtomic(dir / "archivo\\version.txt", "1.26.6\r\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(test::readText(dir / "archivo"), "x");
}

// Another program (a scanner) opens the temporary file without delete sharing just before the
// move, which then fails: the target must still hold its old content.
HANDLE scannerHandle = INVALID_HANDLE_VALUE;

void scannerOpensTheTemporaryFile(std::string_view point, std::string_view subject) {
  if (point != "written" || scannerHandle != INVALID_HANDLE_VALUE) return;
  scannerHandle = CreateFileW(toWide(std::string(subject) + ".new").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(WriteAtomic, KeepsTheOldContentWhenTheMoveFails) {
  ScratchDir dir;
  const std::string target = dir / "active-app.txt";
  test::writeText(target, "versions\\anterior\r\n");
  setCrashHook(&scannerOpensTheTemporaryFile);
  auto written = writeAtomic(target, "versions\\nueva\r\n");
  setCrashHook(nullptr);
  ASSERT_NE(scannerHandle, INVALID_HANDLE_VALUE);
  CloseHandle(std::exchange(scannerHandle, INVALID_HANDLE_VALUE));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().text.find(target), std::string::npos) << written.error().text;
  EXPECT_EQ(test::readText(target), "versions\\anterior\r\n");
  // The next attempt overwrites the leftover and succeeds.
  ASSERT_TRUE(writeAtomic(target, "versions\\nueva\r\n").has_value());
  EXPECT_EQ(test::readText(target), "versions\\nueva\r\n");
}

TEST(WriteAtomic, WritesBeyondTwoHundredSixtyCharactersAndNamesWithinTheirLimit) {
  ScratchDir dir;
  // A folder chain past 300 characters, and a name that ".new" would push past 255.
  std::string folder = dir.path();
  while (folder.size() < 300) folder = joinPath(folder, "carpeta con acentos ñ á é");
  const std::string longName = joinPath(folder, std::string(251, 'f') + ".xml");
  for (const std::string& target : {joinPath(folder, "factura.xml"), longName}) {
    ASSERT_TRUE(writeAtomic(target, "<cfdi/>").has_value()) << target.size();
    EXPECT_EQ(readFile(target).value_or("?"), "<cfdi/>");
    ASSERT_TRUE(writeAtomic(target, "<cfdi2/>").has_value());
    EXPECT_EQ(readFile(target).value_or("?"), "<cfdi2/>");
  }
  EXPECT_EQ(matchingFiles(folder, "*").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"factura.xml", std::string(251, 'f') + ".xml"}));
}

struct RecoveryCase {
  const char* name;
  const char* pointer;  // nullptr: no active-app.txt
  // Below versions\, each holding the application unless it ends in "!" (no health.php); a
  // "#" and a text after the name is the content of its state file ("#" alone: none).
  std::vector<std::string> versions;
  const char* expected;  // below the root
  bool recovered;
  const char* pending = nullptr;  // active-app.txt.new, nullptr: none
};

// Lays out the versions of a case as a run, stopped or not, would have left them.
void makeVersions(const std::string& root, const std::vector<std::string>& versions) {
  for (std::string version : versions) {
    const bool incomplete = version.ends_with("!");
    if (incomplete) version.pop_back();
    std::string state;
    if (const size_t hash = version.find('#'); hash != std::string::npos) {
      state = version.substr(hash + 1);
      version.resize(hash);
    }
    const std::string app = joinPath(root, "versions", version);
    test::makeDirectory(app);
    for (const char* file : {"router.php", "index.php", "health.php"}) {
      if (!incomplete || std::string_view(file) != "health.php") test::writeText(joinPath(app, file), "<?php");
    }
    if (!state.empty()) test::writeText(app + ".state", state + "\r\n");
  }
}

class PreviousAppTest : public testing::TestWithParam<RecoveryCase> {};

TEST_P(PreviousAppTest, FollowsThePointerOrTheNewestCompleteVersion) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  makeVersions(root, GetParam().versions);
  if (GetParam().pointer != nullptr) test::writeText(root + "\\active-app.txt", GetParam().pointer);
  if (GetParam().pending != nullptr) test::writeText(root + "\\active-app.txt.new", GetParam().pending);
  const PreviousApp previous = previousApp(root);
  EXPECT_EQ(previous.dir, joinPath(root, GetParam().expected));
  EXPECT_EQ(previous.recovered, GetParam().recovered);
}

INSTANTIATE_TEST_SUITE_P(Table, PreviousAppTest, testing::Values(
    RecoveryCase{"PointerKept", "versions\\app-v1.26.5-20250101-000000\r\n",
                 {"app-v1.26.5-20250101-000000", "app-v1.26.6-20260214-093005"},
                 "versions\\app-v1.26.5-20250101-000000", false,
                 "versions\\app-v1.26.6-20260214-093005\r\n"},
    RecoveryCase{"NoPointer", nullptr,
                 {"app-v1.26.5-20250101-000000", "app-v1.26.5-20251231-235959"},
                 "versions\\app-v1.26.5-20251231-235959", true},
    RecoveryCase{"EmptyPointer", " \r\n", {"app-v1.26.5-20250101-000000"},
                 "versions\\app-v1.26.5-20250101-000000", true},
    RecoveryCase{"PointerToAVanishedVersion", "versions\\app-v1.26.4-20240101-000000\r\n",
                 {"app-v1.26.5-20250101-000000"}, "versions\\app-v1.26.5-20250101-000000", true},
    // The time stamp decides, not the version in the name; an incomplete one is passed over.
    RecoveryCase{"NewestByTimeStamp", nullptr,
                 {"app-v1.26.4-20260301-080000", "app-v1.26.6-20260214-093005",
                  "app-v1.26.6-20260401-000000!"},
                 "versions\\app-v1.26.4-20260301-080000", true},
    // At an equal time stamp the version decides, number by number: byte order would take 9.
    RecoveryCase{"EqualTimeStampsByVersionNumber", nullptr,
                 {"app-v1.26.10-20260301-080000", "app-v1.26.9-20260301-080000"},
                 "versions\\app-v1.26.10-20260301-080000", true},
    RecoveryCase{"EqualTimeStampsAndMarksByVersionNumber", nullptr,
                 {"app-v1.26.9-20260301-080000#complete 4", "app-v1.26.10-20260301-080000#complete 4",
                  "app-v1.26.1-20260301-080000#complete 4"},
                 "versions\\app-v1.26.10-20260301-080000", true},
    // A run stopped before its carry-over finished: the whole tree, no user's storage yet.
    RecoveryCase{"AStartedVersionIsPassedOver", nullptr,
                 {"app-v1.26.5-20250101-000000", "app-v1.26.6-20260214-093005#started"},
                 "versions\\app-v1.26.5-20250101-000000", true},
    RecoveryCase{"AnUnreadableStateIsNotComplete", nullptr,
                 {"app-v1.26.5-20250101-000000#complete 1", "app-v1.26.6-20260214-093005#complete",
                  "app-v1.26.6-20260215-093005#complete 2x", "app-v1.26.6-20260216-093005#"},
                 "versions\\app-v1.26.5-20250101-000000", true},
    // The counter orders finished runs, whatever the clock said; older installers' folders
    // come after every marked one even when a clock set ahead stamped them later.
    RecoveryCase{"TheCounterWinsOverAClockSetAhead", nullptr,
                 {"app-v1.26.6-20300101-000000#complete 1", "app-v1.26.6-20260214-093005#complete 2",
                  "app-v1.26.5-20310101-000000"},
                 "versions\\app-v1.26.6-20260214-093005", true},
    RecoveryCase{"ACounterPastNineIsANumber", nullptr,
                 {"app-v1.26.6-20260101-000000#complete 9", "app-v1.26.6-20250101-000000#complete 10"},
                 "versions\\app-v1.26.6-20250101-000000", true},
    // A stopped move of an older installer left the whole new pointer: it names the version.
    RecoveryCase{"AWholeNewPointerIsPreferred", nullptr,
                 {"app-v1.26.4-20240105-101010", "app-v1.26.5-20250101-080000"},
                 "versions\\app-v1.26.4-20240105-101010", true,
                 "versions\\app-v1.26.4-20240105-101010\r\n"},
    // One byte short of whole: a stop in the middle of its write.
    RecoveryCase{"ATruncatedNewPointerIsNot", nullptr,
                 {"app-v1.26.4-20240105-101010", "app-v1.26.5-20250101-080000"},
                 "versions\\app-v1.26.5-20250101-080000", true,
                 "versions\\app-v1.26.4-20240105-101010\r"},
    RecoveryCase{"ATruncatedNewPointerNamingAFolderAbove", nullptr,
                 {"app-v1.26.5-20250101-080000"}, "versions\\app-v1.26.5-20250101-080000", true,
                 "versions"},
    RecoveryCase{"ANewPointerToAStartedVersionIsNot", nullptr,
                 {"app-v1.26.5-20250101-080000", "app-v1.26.6-20260214-093005#started"},
                 "versions\\app-v1.26.5-20250101-080000", true,
                 "versions\\app-v1.26.6-20260214-093005\r\n"},
    // Names without a time stamp (the default among them) are not versions of a run.
    RecoveryCase{"OnlyUnstamped", nullptr, {"app-v1.26.6", "app-v1.26.6-copia"},
                 "versions\\app-v1.26.6", false},
    RecoveryCase{"NothingAtAll", nullptr, {}, "versions\\app-v1.26.6", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A version folder as runs of ours and of older installers leave them, with the user's own
// storage files worked on some minutes ago.
struct WorkedVersion {
  std::string name;
  // The state file: nullopt none, else its bytes; "<folder>" a folder of that name, "<held>"
  // "started" held open without sharing.
  std::optional<std::string> state;
  int minutesAgo = -1;  // the user's newest storage file; -1: none (only the tree's .htaccess)
  bool whole = true;    // router.php, index.php and health.php
};

struct WorkCase {
  const char* name;
  std::vector<WorkedVersion> versions;
  const char* expected;  // below the root
  const char* why;       // a piece of what the log is told
};

class RecoveryByWorkTest : public testing::TestWithParam<WorkCase> {};

TEST_P(RecoveryByWorkTest, TakesTheVersionTheUserLastWorkedIn) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  HANDLE held = INVALID_HANDLE_VALUE;
  for (const WorkedVersion& version : GetParam().versions) {
    const std::string app = joinPath(root, "versions", version.name);
    test::makeDirectory(app);
    test::writeText(app + "\\storage\\.htaccess", "Deny from all");
    if (version.whole) {
      for (const char* file : {"router.php", "index.php", "health.php"}) test::writeText(joinPath(app, file), "<?php");
    }
    if (version.minutesAgo >= 0) {
      test::writeWorkedOn(app + "\\storage\\cfdi\\factura.xml", "<cfdi/>", version.minutesAgo);
      test::writeWorkedOn(app + "\\storage\\logo.png", "png", version.minutesAgo + 30);
    }
    if (!version.state) continue;
    if (*version.state == "<folder>") {
      test::makeDirectory(app + ".state");
    } else if (*version.state == "<held>") {
      test::writeText(app + ".state", "started\r\n");
      held = CreateFileW(toWide(app + ".state").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    } else {
      test::writeText(app + ".state", *version.state);
    }
  }
  const PreviousApp previous = previousApp(root);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  EXPECT_EQ(previous.dir, joinPath(root, GetParam().expected));
  EXPECT_TRUE(previous.recovered);
  EXPECT_NE(previous.why.find(GetParam().why), std::string::npos) << previous.why;
}

INSTANTIATE_TEST_SUITE_P(Table, RecoveryByWorkTest, testing::Values(
    // Back to an older installer, which marks nothing: the user worked in its folder since.
    WorkCase{"BackToAnOlderInstaller",
             {{"app-v1.26.6-20260214-093005", "complete 7\r\n", 600},
              {"app-v1.26.4-20260214-100000", std::nullopt, 5}},
             "versions\\app-v1.26.4-20260214-100000", "la dejó una versión anterior"},
    // The same, one minute the other way: the marked one holds the newer work.
    WorkCase{"BackToAnOlderInstallerButWorkedInOurs",
             {{"app-v1.26.6-20260214-093005", "complete 7\r\n", 4},
              {"app-v1.26.4-20260214-100000", std::nullopt, 5}},
             "versions\\app-v1.26.6-20260214-093005", "modificado más recientemente"},
    // A bad shutdown left NULs after the mark of the only version.
    WorkCase{"ADamagedStateOnTheOnlyVersion",
             {{"app-v1.26.6-20260214-093005", "complete 1"s + std::string(12, '\0'), 30}},
             "versions\\app-v1.26.6-20260214-093005", "dañado"},
    // Read whole, it would say "started"; no state file of ours is that long.
    WorkCase{"AStateOfNULsOnly",
             {{"app-v1.26.5-20250101-080000", "complete 1\r\n", 90},
              {"app-v1.26.6-20260214-093005", std::string(16, '\0'), 30}},
             "versions\\app-v1.26.6-20260214-093005", "dañado"},
    WorkCase{"AStateFilePastTheCap",
             {{"app-v1.26.5-20250101-080000", "complete 1\r\n", 90},
              {"app-v1.26.6-20260214-093005", "started" + std::string(kSmallFileLimit, ' '), 30}},
             "versions\\app-v1.26.6-20260214-093005", "dañado"},
    // An older installer's run stopped after its tree, newer than the folder the user works in.
    WorkCase{"AnOlderInstallersHalfWrittenFolder",
             {{"app-v1.26.5-20250101-080000", std::nullopt, 30},
              {"app-v1.26.4-20260301-080000", std::nullopt, -1}},
             "versions\\app-v1.26.5-20250101-080000", "modificado más recientemente"},
    // A state file that exists but cannot be read may say "started": never taken for none,
    // however new the files below it.
    WorkCase{"AStateFileThatIsAFolder",
             {{"app-v1.26.5-20250101-080000", "complete 1\r\n", 90},
              {"app-v1.26.6-20260214-093005", "<folder>", 1}},
             "versions\\app-v1.26.5-20250101-080000", "modificado más recientemente"},
    WorkCase{"AStateFileHeldWithoutSharing",
             {{"app-v1.26.5-20250101-080000", "complete 1\r\n", 90},
              {"app-v1.26.6-20260214-093005", "<held>", 1}},
             "versions\\app-v1.26.5-20250101-080000", "modificado más recientemente"},
    // Equal work (a copy's files): the counter decides, not the clock.
    WorkCase{"EqualWorkByCounter",
             {{"app-v1.26.6-20300101-000000", "complete 1\r\n", 30},
              {"app-v1.26.6-20260214-093005", "complete 2\r\n", 30}},
             "versions\\app-v1.26.6-20260214-093005", "como otras"},
    // Nobody's work anywhere: the last installed.
    WorkCase{"NoWorkAnywhere",
             {{"app-v1.26.5-20250101-080000", "complete 3\r\n", -1},
              {"app-v1.26.6-20260214-093005", "complete 2\r\n", -1, false}},
             "versions\\app-v1.26.5-20250101-080000", "ninguna versión completa tiene archivos"}),
    [](const auto& info) { return std::string(info.param.name); });

// The storage that a removal kept beside data and secure and the previous application's are
// both carried, the one the user worked in last first: the named version's when the pointer
// named it, the kept one when the pointer was lost (a removal takes it away before it moves
// the active storage there). How many files each holds, and their dates, never decide the
// order.
TEST(PreviousStorage, BothCarriedTheNamedOneFirstAndTheKeptOneFirstWhenThePointerWasLost) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  const std::string app = root + "\\versions\\app-v1.26.6-20260214-093005";
  const std::string kept = root + "\\storage";
  const PreviousApp named{app, false, false, {}}, lost{app, true, true, {}};
  using Order = std::vector<std::string>;
  EXPECT_EQ(previousStorages(root, named), Order{});
  EXPECT_EQ(previousStorage(root, named), app + "\\storage");  // nothing anywhere
  test::writeWorkedOn(kept + "\\factura.xml", "<cfdi/>", 60);
  EXPECT_EQ(previousStorages(root, named), Order{kept});  // the active version has none
  test::writeWorkedOn(app + "\\storage\\factura.xml", "<cfdi/>", 90);
  EXPECT_EQ(previousStorages(root, lost), (Order{kept, app + "\\storage"}));
  EXPECT_EQ(previousStorages(root, named), (Order{app + "\\storage", kept}));
  // The kept one holding more names does not outrank the version the user worked in after it
  // (an older installer's, installed after a whole removal).
  test::writeWorkedOn(kept + "\\cfdi\\factura-2.xml", "<cfdi 2/>", 24 * 60);
  EXPECT_EQ(previousStorages(root, named), (Order{app + "\\storage", kept}));
  EXPECT_EQ(previousStorage(root, named), app + "\\storage");
  // Nor does the active one holding more outrank the kept one when the pointer was lost.
  test::writeWorkedOn(app + "\\storage\\cfdi\\factura-3.xml", "<cfdi 3/>", 0);
  test::writeWorkedOn(app + "\\storage\\cfdi\\factura-2.xml", "<cfdi 2/>", 0);
  EXPECT_EQ(previousStorage(root, lost), kept);
}

// What the pointer said is kept as it was read: a recovery rewrites the file, never the
// judgement the run already made.
TEST(PreviousApp, SaysWhetherThePointerWasLostAlsoWhenNothingCouldBeRecovered) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  EXPECT_TRUE(previousApp(root).pointerLost);
  EXPECT_FALSE(previousApp(root).recovered);
  makeVersions(root, {"app-v1.26.5-20250101-080000#complete 1"});
  const PreviousApp lost = previousApp(root);
  EXPECT_TRUE(lost.pointerLost);
  EXPECT_TRUE(lost.recovered);
  ASSERT_TRUE(recoverActiveApp(root, lost));
  EXPECT_TRUE(lost.pointerLost);
  const PreviousApp named = previousApp(root);
  EXPECT_FALSE(named.pointerLost);
  EXPECT_FALSE(named.recovered);
  EXPECT_EQ(named.dir, lost.dir);
}

// The files that trees bring (".htaccess", ".gitkeep", anywhere in the storage) are no work of
// the user's: an older installer's half copy writes them with the time of the copy.
TEST(UserWork, FilesWhoseNamesBeginWithADotAreNoneOfTheUsers) {
  ScratchDir dir;
  const std::string storage = dir / "storage";
  test::writeWorkedOn(storage + "\\cfdi\\factura.xml", "<cfdi/>", 60);
  test::writeText(storage + "\\.htaccess", "Deny from all");
  test::writeText(storage + "\\cfdi\\.gitkeep", "");
  test::writeText(storage + "\\plantillas\\.htaccess", "Deny from all");
  EXPECT_EQ(userFiles(storage), (FoldedNames{"cfdi\\factura.xml"}));
  EXPECT_EQ(newestUserWork(storage), statPath(storage + "\\cfdi\\factura.xml")->modified);
  EXPECT_EQ(newestUserWork(dir / "ninguno"), 0u);
}

// An older installer's run that stopped while carrying the storage over: its tree is whole
// (it wrote its entry files first) and its copies bear the time they were made, not the user's.
// The folder the user worked in, which holds every file, is the one to recover.
TEST(RecoveryByWork, AnOlderInstallersStorageCopyStoppedHalfWayIsNotTheUsersWork) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  const std::string worked = root + "\\versions\\app-v1.26.5-20250101-080000";
  const std::string half = root + "\\versions\\app-v1.26.4-20260301-080000";
  for (const std::string& app : {worked, half}) {
    for (const char* file : {"router.php", "index.php", "health.php"}) test::writeText(joinPath(app, file), "<?php");
    test::writeText(app + "\\storage\\.htaccess", "Deny from all");
  }
  test::writeWorkedOn(worked + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1/>", 90);
  test::writeWorkedOn(worked + "\\storage\\cfdi\\factura-0002.xml", "<cfdi 2/>", 30);
  // The copy had reached the first file only when the power went.
  test::writeText(half + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1/>");

  const PreviousApp previous = previousApp(root);
  EXPECT_EQ(previous.dir, worked) << previous.why;
}

// A storage kept by a removal that a reinstall carried over but could not delete afterwards
// (a file held by a scanner, a stop in the middle of its deletion) stays beside data. The user
// then works on in the active version with the clock set back (a flat clock battery, a wrong
// time zone corrected): the active storage is the one to carry and archive first.
TEST(PreviousStorage, ALeftoverKeptStorageNeverOutranksTheNamedOne) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  const std::string app = root + "\\versions\\app-v1.26.6-20260214-093005";
  const std::string kept = root + "\\storage";
  test::writeWorkedOn(kept + "\\cfdi\\factura-0001.xml", "<cfdi 1/>", 60);
  test::writeWorkedOn(app + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1/>", 60);
  test::writeWorkedOn(app + "\\storage\\cfdi\\factura-0002.xml", "<cfdi 2/>", 24 * 60);
  test::writeText(root + "\\active-app.txt", "versions\\app-v1.26.6-20260214-093005\r\n");
  EXPECT_EQ(previousStorage(root, previousApp(root)), app + "\\storage");
}

TEST(RecoverActiveApp, RewritesTheLostPointerAtOnceAndOnlyThen) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  makeVersions(root, {"app-v1.26.4-20240105-101010", "app-v1.26.5-20250101-080000#complete 1"});
  test::writeText(root + "\\active-app.txt.new", "versions\\app-v1.26.4-20240105-101010\r");
  const PreviousApp lost = previousApp(root);
  EXPECT_TRUE(lost.recovered);
  auto recovered = recoverActiveApp(root, lost);
  ASSERT_TRUE(recovered) << recovered.error().text;
  EXPECT_EQ(test::readText(root + "\\active-app.txt"), "versions\\app-v1.26.5-20250101-080000\r\n");
  EXPECT_FALSE(exists(root + "\\active-app.txt.new"));
  // Found again as it is now: nothing is recovered and nothing written.
  test::writeText(root + "\\active-app.txt", "versions\\app-v1.26.4-20240105-101010\r\n");
  const PreviousApp named = previousApp(root);
  EXPECT_FALSE(named.recovered);
  EXPECT_EQ(named.dir, root + "\\versions\\app-v1.26.4-20240105-101010");
  ASSERT_TRUE(recoverActiveApp(root, named));
  EXPECT_EQ(test::readText(root + "\\active-app.txt"), "versions\\app-v1.26.4-20240105-101010\r\n");
  // Nothing to recover: no pointer is made up.
  ScratchDir empty;
  ASSERT_TRUE(recoverActiveApp(empty / "QuilveraDo", previousApp(empty / "QuilveraDo")));
  EXPECT_FALSE(exists(empty / "QuilveraDo\\active-app.txt"));
}

// What runs stopped by a power cut or a full disk left, each marked "started" in full, goes at
// the next run (folder first, state file last); whatever may be finished, or named, stays.
TEST(DiscardStartedVersions, TakesAwayOnlyFoldersMarkedStartedThatNothingNames) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  makeVersions(root, {"app-v1.26.6-20260101-000000#started", "app-v1.26.6-20260102-000000#started",
                      "app-v1.26.5-20250101-000000#complete 1", "app-v1.26.4-20240101-000000",
                      "app-v1.26.6-20260103-000000#started junk"});
  const std::string versions = root + "\\versions\\";
  test::writeText(root + "\\active-app.txt", "versions\\APP-V1.26.6-20260102-000000\r\n");
  // One a scanner holds: it cannot be read, so it may be finished.
  test::makeDirectory(versions + "app-v1.26.6-20260104-000000");
  test::makeDirectory(versions + "app-v1.26.6-20260104-000000.state");

  EXPECT_EQ(discardStartedVersions(root), std::vector<std::string>{versions + "app-v1.26.6-20260101-000000"});
  EXPECT_FALSE(exists(versions + "app-v1.26.6-20260101-000000"));
  EXPECT_FALSE(exists(versions + "app-v1.26.6-20260101-000000.state"));
  for (const char* kept : {"app-v1.26.6-20260102-000000", "app-v1.26.5-20250101-000000", "app-v1.26.4-20240101-000000",
                           "app-v1.26.6-20260103-000000", "app-v1.26.6-20260104-000000"}) {
    EXPECT_TRUE(exists(versions + kept)) << kept;
  }

  // A file inside that another program holds stops the folder's removal half way: what is left
  // still says "started", so no run takes it for finished, and the next run tries again.
  makeVersions(root, {"app-v1.26.6-20260105-000000#started"});
  const std::string held = versions + "app-v1.26.6-20260105-000000\\router.php";
  HANDLE handle = CreateFileW(toWide(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(discardStartedVersions(root), std::vector<std::string>{});
  CloseHandle(handle);
  EXPECT_EQ(test::readText(versions + "app-v1.26.6-20260105-000000.state"), "started\r\n");
  EXPECT_EQ(discardStartedVersions(root), std::vector<std::string>{versions + "app-v1.26.6-20260105-000000"});
}

TEST(MarkVersion, CountsEveryCompletedRunWhateverTheClock) {
  ScratchDir dir;
  const std::string root = dir / "QuilveraDo";
  makeVersions(root, {"app-v1.26.5-20250101-000000", "app-v1.26.6-20300101-000000#complete 9",
                      "app-v1.26.6-20260101-000000#started"});
  const std::string app = root + "\\versions\\app-v1.26.6-20260214-093005";
  test::makeDirectory(app);
  ASSERT_TRUE(markVersionStarted(app));
  EXPECT_EQ(test::readText(app + ".state"), "started\r\n");
  ASSERT_TRUE(markVersionComplete(root, app));
  EXPECT_EQ(test::readText(app + ".state"), "complete 10\r\n");
  // The same folder finished again (two runs in one second) counts once more.
  ASSERT_TRUE(markVersionComplete(root, app));
  EXPECT_EQ(test::readText(app + ".state"), "complete 11\r\n");
}

}  // namespace
}  // namespace qd
