#include "installer/deploy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/text.h"
#include "installer/progress_texts.h"
#include "installer/steps.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/progress_checks.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using test::readText;
using test::writeText;

// Every entry below `directory`, relative, with a file's bytes (a directory's as "/").
std::vector<std::pair<std::string, std::string>> listTree(const std::string& directory) {
  std::vector<std::pair<std::string, std::string>> out;
  EXPECT_TRUE(walkTree(directory, [&](const WalkEntry& entry) -> Status {
    if (entry.relative == ".") return {};
    out.emplace_back(entry.relative,
                     entry.info.kind == EntryKind::directory ? "/" : readText(entry.path));
    return {};
  }));
  return out;
}

TEST(AppTree, HoldsEveryFileOfTheSourceTreeByteForByteInWalkOrder) {
  std::vector<std::pair<std::string, std::string>> compiled;
  for (const TreeEntry& entry : appTree()) {
    if (entry.name == "app") continue;
    std::string relative = entry.name.substr(4);
    for (char& c : relative) c = c == '/' ? '\\' : c;
    compiled.emplace_back(relative, entry.directory ? "/" : std::string(entry.bytes));
  }
  ASSERT_FALSE(appTree().empty());
  EXPECT_EQ(appTree().front().name, "app");
  EXPECT_EQ(compiled, listTree(QD_APP_DIR));
}

TEST(AppTree, WalksEachDirectoryBeforeItsEntriesAndSiblingsInByteOrder) {
  const embedded::EmbeddedFile files[] = {
      {"app/a-b/x", "1"}, {"app/a/x", "2"}, {"app/B", "3"}, {"app/.htaccess", "4"}};
  std::vector<std::string> names;
  for (const TreeEntry& entry : walkOrder(files)) {
    names.push_back(entry.name + (entry.directory ? "/" : "=" + std::string(entry.bytes)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app/", "app/.htaccess=4", "app/B=3", "app/a/",
                                             "app/a/x=2", "app/a-b/", "app/a-b/x=1"}));
}

class InstallAppTest : public testing::Test {
 protected:
  test::ScratchDir dir;
  std::string root = dir / "QuilveraDo";
  test::FixedClock clock;
  std::string expectedDir = root + "\\versions\\app-v1.26.6-20260214-093005";

  std::string install() {
    auto installed = installApp(root, previousApp(root), clock);
    EXPECT_TRUE(installed.has_value()) << installed.error().text;
    return installed.value_or("");
  }
};

TEST_F(InstallAppTest, AFirstInstallWritesTheTreeAndPointsAtIt) {
  EXPECT_EQ(install(), expectedDir);
  EXPECT_EQ(listTree(expectedDir), listTree(QD_APP_DIR));
  EXPECT_EQ(readText(root + "\\active-app.txt"), "versions\\app-v1.26.6-20260214-093005\r\n");
  EXPECT_EQ(readText(expectedDir + ".state"), "complete 1\r\n");
  EXPECT_EQ(activeApp(root), expectedDir);
  EXPECT_FALSE(exists(root + "\\versions\\app-v1.26.6"));
}

// A run that fails during the carry-over (a full disk, a file held by another program) takes
// its unfinished version away again, state file last: nothing names it, and it would hold
// space that the next try needs. The next run with a lost pointer carries the user's storage
// from the version before. A finished folder of the same second is never taken away.
TEST_F(InstallAppTest, AVersionWhoseCarryOverFailedIsTakenAwayAndNeverTakenForFinished) {
  const std::string old = root + "\\versions\\app-v1.26.5-20250101-080000";
  for (const char* file : {"router.php", "index.php", "health.php"}) writeText(old + "\\" + file, "<?php");
  writeText(old + "\\storage\\cfdi\\factura.xml", "<cfdi/>");
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");
  static std::vector<std::string> points;
  points.clear();
  setCrashHook([](std::string_view point, std::string_view) { points.emplace_back(point); });
  {
    // Another program holds the file without sharing: the copy cannot read it.
    HANDLE held = CreateFileW(toWide(old + "\\storage\\cfdi\\factura.xml").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto failed = installApp(root, previousApp(root), clock);
    CloseHandle(held);
    ASSERT_FALSE(failed);
  }
  setCrashHook(nullptr);
  EXPECT_FALSE(exists(expectedDir));
  EXPECT_FALSE(exists(expectedDir + ".state"));
  EXPECT_NE(std::ranges::find(points, "started-version-removed"), points.end());
  EXPECT_EQ(readText(root + "\\active-app.txt"), "versions\\app-v1.26.5-20250101-080000\r\n");
  ASSERT_TRUE(removeEntry(root + "\\active-app.txt"));
  EXPECT_EQ(previousApp(root).dir, old);

  // Finished in this very second, then written again by a run that fails: it stays finished.
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");
  ASSERT_EQ(install(), expectedDir);
  // A folder, not empty, where the tree's file must go: the tree cannot be written.
  ASSERT_TRUE(removeEntry(expectedDir + "\\lib.php"));
  writeText(expectedDir + "\\lib.php\\del-usuario.txt", "x");
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");
  EXPECT_FALSE(installApp(root, previousApp(root), clock));
  EXPECT_TRUE(exists(expectedDir + "\\storage\\cfdi\\factura.xml"));
  EXPECT_EQ(readText(expectedDir + ".state"), "complete 1\r\n");
}

// The user's active version was finished in this very second (a clock set back to the second
// of that run), and a bad shutdown has since damaged its state file. A run that then fails
// (a full disk) must never take that folder away: it existed before the run, the pointer names
// it, and its storage is the user's.
TEST_F(InstallAppTest, AFailedRunOfTheSameSecondNeverTakesAwayTheActiveVersionWithADamagedState) {
  const std::string active = install();
  writeText(active + "\\storage\\factura.xml", "<cfdi/>");
  writeText(active + ".state", std::string("complete 1") + std::string(8, '\0'));
  // A folder, not empty, where the tree's file must go: the tree cannot be written.
  ASSERT_TRUE(removeEntry(active + "\\lib.php"));
  writeText(active + "\\lib.php\\del-usuario.txt", "x");
  EXPECT_FALSE(installApp(root, previousApp(root), clock));
  EXPECT_EQ(activeApp(root), active);
  EXPECT_TRUE(exists(active + "\\storage\\factura.xml"));
}

// Each step of a deployment as it reaches the disk: the point, what it concerns, and what the
// version's state file held at that instant.
struct DeployStep {
  std::string point, subject, state;
};
std::vector<DeployStep> deploySteps;
std::string deployedDir;

void recordDeployStep(std::string_view point, std::string_view subject) {
  auto state = readFile(deployedDir + ".state");
  deploySteps.push_back({std::string(point), std::string(subject), state ? *state : "(ninguno)"});
}

// The order that a stop anywhere relies on: "started" before the first file of the tree, the
// storage carried before the three files by which older installers tell a finished version,
// and those before "complete".
TEST_F(InstallAppTest, TheStartedMarkComesFirstAndTheEntryFilesLast) {
  const std::string old = root + "\\versions\\app-v1.26.5-20250101-080000";
  writeText(old + "\\storage\\factura.xml", "<cfdi/>");
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");
  deployedDir = expectedDir;
  deploySteps.clear();
  setCrashHook(&recordDeployStep);
  install();
  setCrashHook(nullptr);

  const auto inTree = [&](const DeployStep& step) {
    return step.point == "renamed" && step.subject.starts_with(expectedDir + "\\");
  };
  const auto firstFile = std::ranges::find_if(deploySteps, inTree);
  ASSERT_NE(firstFile, deploySteps.end());
  EXPECT_EQ(firstFile->state, "started\r\n") << firstFile->subject;
  std::vector<std::string> afterCarry;
  bool carried = false, complete = false;
  for (const DeployStep& step : deploySteps) {
    carried = carried || step.point == "storage-carried";
    complete = complete || step.point == "version-complete";
    if (carried && !complete && inTree(step) && !step.subject.starts_with(expectedDir + "\\storage\\")) {
      afterCarry.push_back(step.subject.substr(expectedDir.size() + 1));
    }
  }
  EXPECT_TRUE(complete);
  std::ranges::sort(afterCarry);
  EXPECT_EQ(afterCarry, (std::vector<std::string>{"health.php", "index.php", "router.php"}));
}

TEST_F(InstallAppTest, AnUpdateCarriesTheOldStorageOverButKeepsTheNewHtaccess) {
  const std::string old = root + "\\versions\\app-v1.26.5-20250101-080000";
  writeText(old + "\\storage\\.htaccess", "viejo");
  writeText(old + "\\storage\\cfdi\\2025\\factura.xml", "<cfdi/>");
  writeText(old + "\\storage\\logo.png", "png");
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");

  const std::string installed = install();
  EXPECT_EQ(readText(installed + "\\storage\\.htaccess"), readText(std::string(QD_APP_DIR) + "\\storage\\.htaccess"));
  EXPECT_EQ(readText(installed + "\\storage\\cfdi\\2025\\factura.xml"), "<cfdi/>");
  EXPECT_EQ(readText(installed + "\\storage\\logo.png"), "png");
  EXPECT_EQ(readText(old + "\\storage\\logo.png"), "png");  // copied, not moved
  EXPECT_EQ(activeApp(root), installed);
}

TEST_F(InstallAppTest, APointerToAVanishedDirectoryCarriesFromTheDefaultWhenItExists) {
  writeText(root + "\\active-app.txt", "versions\\borrada\r\n");
  writeText(root + "\\versions\\app-v1.26.6\\storage\\sello.key", "clave");
  EXPECT_EQ(readText(install() + "\\storage\\sello.key"), "clave");
}

// Where an earlier installer stopped between removing active-app.txt and moving its ".new",
// or a pointer names a version that is gone: the user's storage is in the newest complete
// version, and that is what the update carries over.
struct LostPointerCase {
  const char* name;
  const char* pointer;     // nullptr: none
  const char* leftover;    // active-app.txt.new, nullptr: none
  const char* carriedFrom; // the version whose storage the new one gets
};

class LostPointerTest : public InstallAppTest, public testing::WithParamInterface<LostPointerCase> {};

TEST_P(LostPointerTest, CarriesTheStorageOfTheRightVersion) {
  for (const char* version : {"app-v1.26.4-20240105-101010", "app-v1.26.5-20250101-080000"}) {
    const std::string app = root + "\\versions\\" + version;
    for (const char* file : {"router.php", "index.php", "health.php"}) writeText(app + "\\" + file, "<?php");
    writeText(app + "\\storage\\cfdi\\factura.xml", version);
  }
  // Newer, but never finished: no health.php; or the whole tree, stopped before its storage.
  writeText(root + "\\versions\\app-v1.26.6-20260101-000000\\storage\\cfdi\\factura.xml", "a medias");
  const std::string stopped = root + "\\versions\\app-v1.26.6-20260102-000000";
  for (const char* file : {"router.php", "index.php", "health.php"}) writeText(stopped + "\\" + file, "<?php");
  writeText(stopped + "\\storage\\.htaccess", "deny");
  writeText(stopped + ".state", "started\r\n");
  if (GetParam().pointer) writeText(root + "\\active-app.txt", GetParam().pointer);
  if (GetParam().leftover) writeText(root + "\\active-app.txt.new", GetParam().leftover);

  const std::string installed = install();
  EXPECT_EQ(readText(installed + "\\storage\\cfdi\\factura.xml"), GetParam().carriedFrom);
  EXPECT_EQ(readText(root + "\\active-app.txt"), "versions\\app-v1.26.6-20260214-093005\r\n");
  EXPECT_FALSE(exists(root + "\\active-app.txt.new"));
}

INSTANTIATE_TEST_SUITE_P(Table, LostPointerTest, testing::Values(
    LostPointerCase{"NoPointer", nullptr, nullptr, "app-v1.26.5-20250101-080000"},
    LostPointerCase{"OnlyTheNewFileOfAStoppedMove", nullptr,
                    "versions\\app-v1.26.4-20240105-101010\r\n", "app-v1.26.4-20240105-101010"},
    LostPointerCase{"OnlyATruncatedNewFile", nullptr,
                    "versions\\app-v1.26.4-20240105-101010\r", "app-v1.26.5-20250101-080000"},
    LostPointerCase{"PointerAndAStaleNewFile", "versions\\app-v1.26.4-20240105-101010\r\n",
                    "versions\\app-v1.26.5-20250101-080000\r\n", "app-v1.26.4-20240105-101010"},
    LostPointerCase{"PointerToAVanishedVersion", "versions\\app-v1.26.5-20250201-000000\r\n", nullptr,
                    "app-v1.26.5-20250101-080000"}),
    [](const auto& info) { return std::string(info.param.name); });

// "X" and "X.new" side by side, and names that differ from a temporary one only in letter
// case, in the tree written and in the storage carried over: every one arrives, and no
// temporary file stays.
TEST_F(InstallAppTest, WritesAndCarriesFilesNamedLikeAnotherOnesTemporaryFile) {
  const embedded::EmbeddedFile files[] = {
      {"app/router.php", "r"}, {"app/index.php", "i"}, {"app/health.php", "h"},
      {"app/X", "equis"},      {"app/X.new", "equis nueva"},
      {"app/A.NEW", "A"},      {"app/a", "a"},     {"app/storage/.htaccess", "deny"},
  };
  const std::string old = root + "\\versions\\app-v1.26.5-20250101-080000";
  const std::pair<const char*, const char*> carried[] = {
      {"factura.xml", "<cfdi/>"}, {"factura.xml.new", "<cfdi2/>"},
      {"LOGO.PNG.NEW", "png2"},   {"logo.png", "png"},
  };
  for (const auto& [name, content] : carried) writeText(old + "\\storage\\" + name, content);
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");

  auto installed = installApp(root, previousApp(root), clock, walkOrder(files));
  ASSERT_TRUE(installed) << installed.error().text;
  std::vector<std::pair<std::string, std::string>> expected = {
      {"A.NEW", "A"}, {"X", "equis"}, {"X.new", "equis nueva"}, {"a", "a"},
      {"health.php", "h"}, {"index.php", "i"}, {"router.php", "r"}, {"storage", "/"},
      {"storage\\.htaccess", "deny"}, {"storage\\LOGO.PNG.NEW", "png2"},
      {"storage\\factura.xml", "<cfdi/>"}, {"storage\\factura.xml.new", "<cfdi2/>"},
      {"storage\\logo.png", "png"},
  };
  EXPECT_EQ(listTree(*installed), expected);
}

// The storage a removal kept and the previous version's are both carried: where one holds the
// user's "anexo.pdf.new" and the other brings "anexo.pdf" (each way round, so that whichever
// is carried second meets one), the second copy's temporary file never takes the user's.
TEST_F(InstallAppTest, TheSecondStorageCarriedNeverWritesOverAFileNamedLikeItsTemporaryOne) {
  const std::string old = root + "\\versions\\app-v1.26.5-20250101-080000";
  for (const char* file : {"router.php", "index.php", "health.php"}) writeText(old + "\\" + file, "<?php");
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");
  const std::vector<std::pair<std::string, std::string>> files = {
      {root + "\\storage", "anexo.pdf.new"}, {old + "\\storage", "anexo.pdf"},
      {root + "\\storage", "nota.txt"}, {old + "\\storage", "nota.txt.new"}};
  for (const auto& [storage, name] : files) writeText(storage + "\\cfdi\\" + name, "del usuario: " + name);

  const std::string installed = install();

  std::vector<std::pair<std::string, std::string>> expected = {{"cfdi", "/"}};
  for (const auto& [storage, name] : files) expected.emplace_back("cfdi\\" + name, "del usuario: " + name);
  expected.emplace_back(".htaccess", readText(std::string(QD_APP_DIR) + "\\storage\\.htaccess"));
  std::ranges::sort(expected);
  EXPECT_EQ(listTree(installed + "\\storage"), expected);
}

TEST_F(InstallAppTest, CarriesStorageFilesWhosePathsPassThreeHundredCharacters) {
  const std::string old = root + "\\versions\\app-v1.26.5-20250101-080000";
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-20250101-080000\r\n");
  std::string relative = "storage\\cfdi";
  while (relative.size() < 200) relative += "\\Panadería Núñez 2025";
  // Its ".new" sibling would need 259 characters in one name.
  const std::string file = relative + "\\" + std::string(251, 'r') + ".xml";
  writeText(old + "\\" + file, "<cfdi/>");
  const std::string installed = install();
  ASSERT_GT((installed + "\\" + file).size(), 300u);
  EXPECT_EQ(readFile(installed + "\\" + file).value_or("?"), "<cfdi/>");
}

TEST_F(InstallAppTest, TwoRunsInTheSameSecondShareTheDirectory) {
  const std::string first = install();
  writeText(first + "\\storage\\nuevo.txt", "datos del usuario");
  writeText(first + "\\index.php", "alterado");
  EXPECT_EQ(install(), first);
  EXPECT_EQ(readText(first + "\\index.php"), readText(std::string(QD_APP_DIR) + "\\index.php"));
  EXPECT_EQ(readText(first + "\\storage\\nuevo.txt"), "datos del usuario");
}

// The second run of the same second writes into the user's active version: it stays finished
// at every instant, so that a stop there with the pointer lost never passes it over.
TEST_F(InstallAppTest, TheSecondRunOfTheSameSecondNeverMarksTheFinishedFolderStarted) {
  const std::string first = install();
  writeText(first + "\\storage\\factura.xml", "<cfdi/>");
  deployedDir = first;
  deploySteps.clear();
  setCrashHook(&recordDeployStep);
  install();
  setCrashHook(nullptr);
  ASSERT_FALSE(deploySteps.empty());
  for (const DeployStep& step : deploySteps) {
    EXPECT_TRUE(step.state.starts_with("complete ")) << step.point << " " << step.subject << ": " << step.state;
  }
  EXPECT_EQ(readText(first + ".state"), "complete 2\r\n");
}

// The storage a removal kept leaves every run's way in one move once it is carried: before the
// pointer when no version was named (the new one is then the only finished version, which
// recovery takes), after it when the pointer named one (which lacks the kept files until the
// pointer moves on). Either way nothing of it is left afterwards.
std::string keptRoot;
std::optional<bool> keptAtThePointer;
void recordKeptAtThePointer(std::string_view point, std::string_view subject) {
  if (point == "renamed" && subject.ends_with("\\active-app.txt")) keptAtThePointer = exists(keptRoot + "\\storage");
}

TEST_F(InstallAppTest, TheKeptStorageGoesAsideBeforeThePointerOnlyWhenNoVersionWasNamed) {
  for (const bool named : {false, true}) {
    test::removeTree(root);
    writeText(root + "\\storage\\cfdi\\factura-1.xml", "<cfdi 1/>");
    if (named) {
      writeText(root + "\\versions\\app-v1.26.4-20260101-000000\\storage\\cfdi\\factura-2.xml", "<cfdi 2/>");
      writeText(root + "\\active-app.txt", "versions\\app-v1.26.4-20260101-000000\r\n");
    }
    keptRoot = root;
    keptAtThePointer.reset();
    setCrashHook(&recordKeptAtThePointer);
    const std::string installed = install();
    setCrashHook(nullptr);
    EXPECT_EQ(keptAtThePointer, named) << named;
    EXPECT_EQ(readText(installed + "\\storage\\cfdi\\factura-1.xml"), "<cfdi 1/>");
    EXPECT_FALSE(exists(root + "\\storage")) << named;
    EXPECT_FALSE(exists(root + "\\storage.old")) << named;
  }
}

TEST_F(InstallAppTest, AFailureLeavesThePointerAsItWas) {
  writeText(root + "\\active-app.txt", "versions\\anterior\r\n");
  test::makeDirectory(root + "\\versions\\anterior");
  // A directory where the tree needs a file: the file cannot be written.
  test::makeDirectory(expectedDir + "\\index.php.new");
  auto installed = installApp(root, previousApp(root), clock);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().text.find(expectedDir + "\\index.php.new"), std::string::npos)
      << installed.error().text;
  EXPECT_EQ(readText(root + "\\active-app.txt"), "versions\\anterior\r\n");

  const std::string blocked = dir / "bloqueada";
  writeText(blocked + "\\versions", "un archivo donde va la carpeta");
  EXPECT_FALSE(installApp(blocked, previousApp(blocked), clock));
}

TEST_F(InstallAppTest, TheRunShowsEveryFileOfTheTreeWrittenOnceTheStepHasTakenASecond) {
  test::RecordingDesktop desktop;
  clock.tickStep = kProgressDelayMs;
  InstallSteps steps(desktop, clock);
  EXPECT_EQ(steps.installApp(root, previousApp(root), {}).value_or("<error>"), expectedDir);
  ASSERT_NO_FATAL_FAILURE(test::expectCompleteProgress(desktop));
  const auto files = static_cast<std::uint64_t>(
      std::ranges::count(appTree(), false, &TreeEntry::directory));
  EXPECT_EQ(desktop.reports.size(), files);
  // Counted apart from the embedded tree: the files of the source folder.
  std::uint64_t sourceFiles = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(toWide(QD_APP_DIR)))) {
    sourceFiles += entry.is_regular_file();
  }
  EXPECT_EQ(files, sourceFiles);
  std::string grouped = std::to_string(sourceFiles);
  for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3) grouped.insert(at, ",");
  EXPECT_EQ(desktop.reports.back().text,
            "Instalando la aplicación… " + grouped + " de " + grouped + " archivos");
  EXPECT_EQ(deployProgressText(57, 1318), "Instalando la aplicación… 57 de 1,318 archivos");
}

// The carry-over of a large storage keeps the window moving: its files count in the total
// from the start, and a file of several pieces reports each of them.
TEST_F(InstallAppTest, TheStorageCarriedOverIsPartOfTheFiguresPieceByPiece) {
  const std::string old = root + "\\versions\\anterior";
  const std::string large(3 * (1 << 20) + 5, 'x');  // four pieces of at most 1 MiB
  writeText(old + "\\storage\\a.xml", "<cfdi/>");
  writeText(old + "\\storage\\b\\grande.bin", large);
  writeText(root + "\\active-app.txt", "versions\\anterior\r\n");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
  auto installed = installApp(root, previousApp(root), clock, appTree(), [&](std::uint64_t done, std::uint64_t total) {
    heard.emplace_back(done, total);
  });
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(readText(*installed + "\\storage\\b\\grande.bin"), large);

  const auto treeFiles = static_cast<std::uint64_t>(
      std::ranges::count(appTree(), false, &TreeEntry::directory));
  const std::uint64_t total = treeFiles + 2;
  // The tree's files one by one but the three written last; then a.xml (one piece, then
  // done); then grande.bin's four pieces, then done; then the three.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
  for (std::uint64_t n = 1; n <= treeFiles - 3; ++n) expected.emplace_back(n, total);
  expected.emplace_back(treeFiles - 3, total);
  expected.emplace_back(treeFiles - 2, total);
  for (int piece = 0; piece < 4; ++piece) expected.emplace_back(treeFiles - 2, total);
  expected.emplace_back(treeFiles - 1, total);
  for (std::uint64_t n = treeFiles; n <= total; ++n) expected.emplace_back(n, total);
  EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace qd::installer
