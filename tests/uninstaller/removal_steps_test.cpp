#include "uninstaller/removal_steps.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>

#include <thread>

#include <gtest/gtest.h>

#include "common/files/crash_point.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/install/server_record.h"
#include "common/base/text.h"
#include "common/zip/zip_reader.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/php_standin.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"
#include "tests/support/shell_folders.h"

namespace qd::uninstaller {
namespace {


// What an installation leaves in its root beside the user's data.
const std::vector<std::pair<std::string, std::string>> kInstalled = {
    {"versions\\app-v1.26.6-20260214-093005\\index.php", "<?php"},
    {"versions\\app-v1.26.6-20260214-093005\\storage\\.htaccess", "Deny from all"},
    {"runtime\\php-v1.26.6\\php.exe", "MZ"},
    {"runtime\\port-1.26.6.txt", "8787"},
    {"logs\\instalacion-v1.26.6.log", "Modo"},
    {"Quilvera Do.exe", "MZ"},
    {"Desinstalar Quilvera Do.exe", "MZ"},
    {"Quilvera Do.ico", "icono"},
    {"Quilvera Do v1.26.6.ico", "icono"},
    {"version.txt", "1.26.6\r\n"},
    {"active-app.txt", "versions\\app-v1.26.6-20260214-093005\r\n"},
    {"active-runtime.txt", "runtime\\php-v1.26.6\r\n"},
    {"data.bak", "no es la carpeta de datos"},
    {"secure.old\\llave.key", "tampoco"},
};

struct KeptNames {
  const char* data;
  const char* secure;
};

class RemoveAllButData : public testing::TestWithParam<KeptNames> {};

TEST_P(RemoveAllButData, KeepsDataAndSecureByteForByteAndNothingElse) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  for (const auto& [path, content] : kInstalled) test::writeText(root + "\\" + path, content);
  const std::string data = root + "\\" + GetParam().data, secure = root + "\\" + GetParam().secure;
  test::writeText(data + "\\quilvera_do.sqlite", "SQLite format 3");
  test::writeText(data + "\\adjuntos\\factura-0001.xml", "<cfdi/>");
  test::makeDirectory(data + "\\vacía");
  test::writeText(secure + "\\CSD_Empresa.key", "llave");
  test::makeReadOnly(secure + "\\CSD_Empresa.key");

  ASSERT_TRUE(removeAllButUserFiles(root));

  std::vector<std::string> kept = {GetParam().data, GetParam().secure};
  std::ranges::sort(kept);
  EXPECT_EQ(test::namesIn(root), kept);
  EXPECT_EQ(test::readText(data + "\\quilvera_do.sqlite"), "SQLite format 3");
  EXPECT_EQ(test::readText(data + "\\adjuntos\\factura-0001.xml"), "<cfdi/>");
  EXPECT_TRUE(exists(data + "\\vacía"));
  EXPECT_EQ(test::readText(secure + "\\CSD_Empresa.key"), "llave");
  EXPECT_EQ(test::namesIn(home / "Norvaly"), std::vector<std::string>{"QuilveraDo"});
}

INSTANTIATE_TEST_SUITE_P(Table, RemoveAllButData, testing::Values(
    KeptNames{"data", "secure"}, KeptNames{"Data", "SECURE"}),
    [](const auto& info) { return std::string(info.param.data) + "_" + info.param.secure; });

TEST(RemoveAllButDataAlone, WithNoDataTheRootGoesAndTheEmptyPublisherFolderToo) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  for (const auto& [path, content] : kInstalled) test::writeText(root + "\\" + path, content);
  ASSERT_TRUE(removeAllButUserFiles(root));
  EXPECT_FALSE(exists(home / "Norvaly"));

  // Another of the publisher's products keeps the publisher's folder.
  test::writeText(root + "\\version.txt", "1.26.6\r\n");
  test::writeText(home / "Norvaly\\OtroProducto\\config.ini", "x");
  ASSERT_TRUE(removeAllButUserFiles(root));
  EXPECT_EQ(test::namesIn(home / "Norvaly"), std::vector<std::string>{"OtroProducto"});

  // Nothing there at all is nothing to do.
  EXPECT_TRUE(removeAllButUserFiles(root));
}

TEST(RemoveAllButDataAlone, AFileInUseIsReportedAndEverythingElseStillGoes) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  for (const auto& [path, content] : kInstalled) test::writeText(root + "\\" + path, content);
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");
  // As a running server holds its php.exe: opened without sharing.
  const std::string busy = root + "\\runtime\\php-v1.26.6\\php.exe";
  HANDLE held = CreateFileW(toWide(busy).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const Status removed = removeAllButUserFiles(root);
  CloseHandle(held);

  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().text.find(busy), std::string::npos) << removed.error().text;
  EXPECT_EQ(test::namesIn(root), (std::vector<std::string>{"data", "runtime"}));
  EXPECT_EQ(test::readText(root + "\\data\\quilvera_do.sqlite"), "SQLite format 3");
}

// The removal works while it holds the launch lock: the lock's file stays, as another program
// may be waiting on it, and is not reported as something that could not be removed.
TEST(RemoveAllButDataAlone, TheLaunchLockItHoldsStaysAndIsNotReported) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  for (const auto& [path, content] : kInstalled) test::writeText(root + "\\" + path, content);
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");
  const auto lock = holdLaunches(root, std::chrono::milliseconds(0));
  ASSERT_TRUE(lock && lock->held());

  const Status removed = removeAllButUserFiles(root);

  EXPECT_TRUE(removed) << removed.error().text;
  EXPECT_EQ(test::namesIn(root), (std::vector<std::string>{"data", std::string(kLaunchLockFile)}));
}

std::vector<std::string> removalSteps;

void recordRemovalStep(std::string_view point, std::string_view subject) {
  if (point != "deleted") removalSteps.push_back(std::string(point) + " " + std::string(subject));
}

// The storage the user worked in stays beside data and secure for the next installation; the
// pointer goes before it is moved (no launch serves a version without it), and the other
// versions before the active one.
TEST(RemoveAllButUserFilesAlone, KeepsTheActiveStorageAndTakesTheActiveVersionLast) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  for (const auto& [path, content] : kInstalled) test::writeText(root + "\\" + path, content);
  const std::string active = root + "\\versions\\app-v1.26.6-20260214-093005";
  const std::string older = root + "\\versions\\app-v1.26.5-20250101-080000";
  // Byte order would take this one after the active version.
  const std::string later = root + "\\versions\\app-v1.26.9-20240101-080000";
  test::writeText(later + "\\storage\\cfdi\\factura-0000.xml", "<cfdi 0/>");
  test::writeText(active + ".state", "complete 2\r\n");
  test::writeText(active + "\\storage\\cfdi\\factura-0002.xml", "<cfdi 2/>");
  test::writeText(older + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1/>");
  test::writeText(older + ".state", "complete 1\r\n");
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");

  removalSteps.clear();
  setCrashHook(&recordRemovalStep);
  const Status removed = removeAllButUserFiles(root);
  setCrashHook(nullptr);
  ASSERT_TRUE(removed) << removed.error().text;

  EXPECT_EQ(test::namesIn(root), (std::vector<std::string>{"data", "storage"}));
  EXPECT_EQ(test::readText(root + "\\storage\\cfdi\\factura-0002.xml"), "<cfdi 2/>");
  EXPECT_EQ(test::readText(root + "\\storage\\.htaccess"), "Deny from all");
  const auto at = [&](const std::string& step) {
    return std::ranges::find(removalSteps, step) - removalSteps.begin();
  };
  const auto last = static_cast<std::ptrdiff_t>(removalSteps.size());
  ASSERT_LT(at("removed " + active), last);
  EXPECT_EQ(at("removed " + root + "\\active-app.txt"), 0);
  EXPECT_EQ(at("storage-kept " + root + "\\storage"), 1);
  for (const std::string& other : {older, older + ".state", later, root + "\\runtime", root + "\\Quilvera Do.exe"}) {
    EXPECT_LT(at("removed " + other), at("removed " + active)) << other;
  }
  EXPECT_LT(at("removed " + active), at("removed " + active + ".state"));
  EXPECT_LT(at("removed " + active + ".state"), last);
}

// A storage an earlier reinstall carried over but could not delete is still beside data; the
// user worked on in the active version since, with the clock set back. The removal must keep
// the active storage for the next installation, not leave it to the final archive alone.
TEST(RemoveAllButUserFilesAlone, ALeftoverKeptStorageDoesNotPushOutTheActiveOne) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  for (const auto& [path, content] : kInstalled) test::writeText(root + "\\" + path, content);
  const std::string active = root + "\\versions\\app-v1.26.6-20260214-093005";
  test::writeText(active + ".state", "complete 1\r\n");
  test::writeText(active + "\\router.php", "<?php");
  test::writeText(active + "\\health.php", "<?php");
  test::writeWorkedOn(root + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1/>", 60);
  test::writeWorkedOn(active + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1/>", 60);
  test::writeWorkedOn(active + "\\storage\\cfdi\\factura-0002.xml", "<cfdi 2/>", 24 * 60);
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");

  (void)removeAllButUserFiles(root);

  ASSERT_TRUE(exists(root + "\\storage\\cfdi\\factura-0002.xml"));
  EXPECT_EQ(test::readText(root + "\\storage\\cfdi\\factura-0002.xml"), "<cfdi 2/>");
}

// A second removal after one stopped part-way: the pointer is gone, the storage kept beside
// data comes first, and the files of the version recovered as active that it lacks join it.
TEST(RemoveAllButUserFilesAlone, TheActiveStoragesFilesJoinAKeptOneThatComesFirst) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  const std::string active = root + "\\versions\\app-v1.26.6-20260214-093005";
  test::writeText(active + ".state", "complete 1\r\n");
  for (const char* file : {"router.php", "index.php", "health.php"}) test::writeText(active + "\\" + file, "<?php");
  test::writeText(active + "\\storage\\cfdi\\factura-0003.xml", "<cfdi 3/>");
  test::writeText(root + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1/>");
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");

  ASSERT_TRUE(removeAllButUserFiles(root));

  EXPECT_EQ(test::readText(root + "\\storage\\cfdi\\factura-0001.xml"), "<cfdi 1/>");
  EXPECT_EQ(test::readText(root + "\\storage\\cfdi\\factura-0003.xml"), "<cfdi 3/>");
  EXPECT_FALSE(exists(root + "\\versions"));
}

// The user keeps "anexo.pdf.new" in one storage and the other brings "anexo.pdf" (and the
// other way round, so that either order of the merge meets one): both arrive byte for byte,
// and the merge's own temporary files leave nothing.
TEST(RemoveAllButUserFilesAlone, AFileNamedLikeTheMergesTemporaryOneIsKeptByteForByte) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  const std::string active = root + "\\versions\\app-v1.26.6-20260214-093005";
  test::writeText(active + ".state", "complete 1\r\n");
  for (const char* file : {"router.php", "index.php", "health.php"}) test::writeText(active + "\\" + file, "<?php");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"root", "cfdi\\anexo.pdf.new"}, {"active", "cfdi\\anexo.pdf"},
      {"root", "cfdi\\nota.txt"}, {"active", "cfdi\\nota.txt.new"}};
  for (const auto& [where, name] : files) {
    test::writeText((where == "root" ? root : active) + "\\storage\\" + name, "del usuario: " + name);
  }
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");

  ASSERT_TRUE(removeAllButUserFiles(root));

  for (const auto& [where, name] : files) {
    EXPECT_EQ(test::readText(root + "\\storage\\" + name), "del usuario: " + name) << name;
  }
  EXPECT_EQ(test::namesIn(root + "\\storage\\cfdi"),
            (std::vector<std::string>{"anexo.pdf", "anexo.pdf.new", "nota.txt", "nota.txt.new"}));
}

// A leftover kept storage with the same files as the active one the pointer names (the user
// changed one since): the active one's comes first, as it did before the removal took the
// pointer away.
TEST(RemoveAllButUserFilesAlone, TheNamedVersionsFilesWinOverALeftoverWithTheSameNames) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  for (const auto& [path, content] : kInstalled) test::writeText(root + "\\" + path, content);
  const std::string active = root + "\\versions\\app-v1.26.6-20260214-093005";
  test::writeText(active + ".state", "complete 1\r\n");
  test::writeText(active + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1 corregida/>");
  test::writeText(root + "\\storage\\cfdi\\factura-0001.xml", "<cfdi 1/>");

  (void)removeAllButUserFiles(root);

  EXPECT_EQ(test::readText(root + "\\storage\\cfdi\\factura-0001.xml"), "<cfdi 1 corregida/>");
}

// A pointer that names a folder outside the install's versions never leads the removal there.
TEST(RemoveAllButUserFilesAlone, APointerElsewhereIsNeverFollowed) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  const std::string elsewhere = home / "Otra carpeta";
  test::writeText(elsewhere + "\\storage\\factura.xml", "<cfdi/>");
  test::writeText(elsewhere + "\\index.php", "<?php");
  test::writeText(root + "\\active-app.txt", elsewhere + "\r\n");
  ASSERT_TRUE(removeAllButUserFiles(root));
  EXPECT_EQ(test::readText(elsewhere + "\\storage\\factura.xml"), "<cfdi/>");
  EXPECT_EQ(test::readText(elsewhere + "\\index.php"), "<?php");
  EXPECT_FALSE(exists(root));
}

struct MoveCase {
  const char* name;
  const char* program;  // below the scratch home
  bool moved;
};

class MoveOutOfRoot : public testing::TestWithParam<MoveCase> {};

// Beside the root, in the publisher's folder: on the root's own volume, whatever volume the
// temporary folder is on, and named after what it is.
TEST_P(MoveOutOfRoot, PutsOnlyAProgramInsideTheRootAsideBesideTheRoot) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  const std::string program = home / GetParam().program;
  test::writeText(program, "MZ programa");

  ASSERT_TRUE(moveOutOfRoot(program, root));

  const std::string away = home / "Norvaly\\Desinstalar Quilvera Do.exe.1.old";
  EXPECT_EQ(exists(program), !GetParam().moved);
  EXPECT_EQ(exists(away), GetParam().moved);
  if (GetParam().moved) {
    EXPECT_EQ(test::readText(away), "MZ programa");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MoveOutOfRoot, testing::Values(
    MoveCase{"InTheRoot", "Norvaly\\QuilveraDo\\Desinstalar Quilvera Do.exe", true},
    MoveCase{"BelowTheRoot", "Norvaly\\QuilveraDo\\copia\\Desinstalar Quilvera Do.exe", true},
    MoveCase{"RenamedInTheRoot", "Norvaly\\QuilveraDo\\quitar.exe", true},
    MoveCase{"InTheRootLetterCaseAside", "NORVALY\\quilveraDO\\Desinstalar Quilvera Do.exe", true},
    MoveCase{"InAFolderNamedLikeTheRoot", "Norvaly\\QuilveraDo2\\Desinstalar Quilvera Do.exe", false},
    MoveCase{"ElsewhereEntirely", "Downloads\\Desinstalar Quilvera Do.exe", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy an earlier removal left that has ended since is deleted first; one that still runs
// (held open here, as Windows holds a running program's file) keeps its name, and the next
// free one is taken.
TEST(MoveOutOfRootAlone, DeletesEndedCopiesOfEarlierRemovalsAndPassesOverRunningOnes) {
  test::ScratchDir home;
  const std::string root = home / "Norvaly\\QuilveraDo";
  const std::string program = root + "\\Desinstalar Quilvera Do.exe";
  const std::string aside = home / "Norvaly\\Desinstalar Quilvera Do.exe";
  test::writeText(program, "MZ nuevo");
  test::writeText(aside + ".1.old", "MZ terminado");
  test::writeText(aside + ".2.old", "MZ en marcha");
  test::writeText(home / "Norvaly\\Otro programa.exe.1.old", "ajeno");
  const HANDLE running = CreateFileW(toWide(aside + ".2.old").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);

  const Status moved = moveOutOfRoot(program, root);
  CloseHandle(running);

  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(test::namesIn(home / "Norvaly"), (std::vector<std::string>{"Desinstalar Quilvera Do.exe.1.old",
                                                                  "Desinstalar Quilvera Do.exe.2.old",
                                                                  "Otro programa.exe.1.old", "QuilveraDo"}));
  EXPECT_EQ(test::readText(aside + ".1.old"), "MZ nuevo");
  EXPECT_EQ(test::readText(aside + ".2.old"), "MZ en marcha");
}

class UninstallStepsTest : public testing::Test {
 protected:
  test::ScratchDir home;
  test::ScopedEnv userProfile{"USERPROFILE", home.path()};
  test::ScopedEnv appData{"APPDATA", home / "AppData\\Roaming"};
  std::string root = home / "AppData\\Local\\Norvaly\\QuilveraDo";
  test::FixedClock clock;
  test::RecordingDesktop desktop;
  UninstallSteps steps{desktop, clock};
};

TEST_F(UninstallStepsTest, ShortcutsGoFromTheProfileAndFromWhereTheShellKeepsThem) {
  const std::string desktopDir = home / "Desktop";
  const std::string programsDir = home / "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
  const std::string movedDesktop = home / "OneDrive\\Escritorio";
  const std::string movedPrograms = home / "Menú\\Programas";
  const test::ShellFolders shell(movedDesktop, movedPrograms);
  for (const std::string& folder : {desktopDir, programsDir, movedDesktop, movedPrograms}) {
    test::writeText(folder + "\\Quilvéra Do v1.26.6.lnk", "actual");
    test::writeText(folder + "\\Quilvera Do.lnk", "antiguo");
    test::writeText(folder + "\\Otro programa.lnk", "ajeno");
  }

  steps.removeShortcuts();

  for (const std::string& folder : {desktopDir, programsDir, movedDesktop, movedPrograms}) {
    EXPECT_EQ(test::namesIn(folder), std::vector<std::string>{"Otro programa.lnk"}) << folder;
  }
  EXPECT_EQ(desktop.notices, (std::vector<test::ShellNotice>{{0x08000000, 0}}));
}

TEST_F(UninstallStepsTest, TheUsersRecordedServerIsEndedSoItsRuntimeCanGo) {
  const std::string runtime = root + "\\runtime\\php-v1.26.6";
  test::installPhpStandin(runtime);
  const int port = test::unusedLoopbackPort();
  const std::vector<std::string> arguments{"-S", format("127.0.0.1:%d", port)};
  auto server = startWatched(joinPath(runtime, "php.exe"), arguments, {});
  ASSERT_TRUE(server) << server.error().text;
  const ProcessIdentity id = server->identity();
  ASSERT_TRUE(writeServerRecord(serverRecordFile(root),
                                {id.pid, id.started, joinPath(runtime, "php.exe"),
                                 static_cast<std::uint16_t>(port), std::string(64, 'a')}));

  const Status stopped = steps.stopServer(root);
  // Should it have failed, the server must not outlive the test.
  (void)endProcessIf(id, [](std::string_view) { return true; }, std::chrono::seconds(10));

  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_TRUE(removeAllButUserFiles(root));
  EXPECT_FALSE(exists(root));
}

TEST_F(UninstallStepsTest, ARequestInFlightIsAnsweredBeforeTheServerEnds) {
  const std::string runtime = root + "\\runtime\\php-v1.26.6";
  test::installPhpStandin(runtime);
  const auto port = static_cast<std::uint16_t>(test::unusedLoopbackPort());
  const std::vector<std::string> arguments{"-S", format("127.0.0.1:%d", port)};
  auto server = startWatched(joinPath(runtime, "php.exe"), arguments, {});
  ASSERT_TRUE(server) << server.error().text;
  const ProcessIdentity id = server->identity();
  ASSERT_TRUE(writeServerRecord(serverRecordFile(root),
                                {id.pid, id.started, joinPath(runtime, "php.exe"), port,
                                 std::string(64, 'a')}));
  for (int waited = 0; !exists(runtime + "\\standin-listens-" + std::to_string(port) + ".txt") && waited < 1000; ++waited) {
    Sleep(20);
  }
  test::HeldRequest held(runtime, port);
  ASSERT_TRUE(held.holding());

  Status stopped;
  std::thread removal([&] { stopped = steps.stopServer(root); });
  // Still running a second on, then the request ends: answered whole, and only then the end.
  EXPECT_FALSE(server->waitForExit(std::chrono::milliseconds(1500)).has_value());
  held.release();
  EXPECT_EQ(held.answer(), "released");
  removal.join();
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_TRUE(server->waitForExit(std::chrono::milliseconds(0)).has_value());
}

TEST_F(UninstallStepsTest, TheFinalArchiveIsTheInstallersPreInstallArchive) {
  test::writeText(root + "\\data\\quilvera_do.sqlite", "SQLite format 3");
  test::writeText(root + "\\secure\\licencia.lic", "QD-2025");
  test::writeText(root + "\\active-app.txt", "versions\\app-v1.26.6-20260214-093005\r\n");
  test::writeText(root + "\\versions\\app-v1.26.6-20260214-093005\\storage\\facturas\\0001.pdf", "%PDF");

  auto archive = steps.createBackup(root);

  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(*archive, home / "Documents\\Quilvera Do\\Respaldos\\Instalador_Pre_v1.26.6_20260214-093005.zip");
  auto zip = ZipReader::open(*archive);
  ASSERT_TRUE(zip) << zip.error().text;
  std::vector<std::string> names;
  for (const ZipEntry& entry : zip->entries()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"data/quilvera_do.sqlite", "secure/licencia.lic",
                                             "storage/facturas/0001.pdf"}));
}

// Every version folder goes: what the user kept in an older one's storage, and a storage
// with no data folder beside it, is archived first.
TEST_F(UninstallStepsTest, TheFinalArchiveKeepsEveryVersionsStorageWithoutADataFolder) {
  test::writeText(root + "\\active-app.txt", "versions\\app-v1.26.6-20260214-093005\r\n");
  test::writeText(root + "\\versions\\app-v1.26.6-20260214-093005\\storage\\.htaccess", "Deny from all");
  test::writeText(root + "\\versions\\app-v1.26.5-20250101-080000\\storage\\logo.png", "png");

  auto archive = steps.createBackup(root);

  ASSERT_TRUE(archive) << archive.error().text;
  auto zip = ZipReader::open(*archive);
  ASSERT_TRUE(zip) << zip.error().text;
  std::vector<std::string> names;
  for (const ZipEntry& entry : zip->entries()) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"storage/.htaccess",
                                             "versions/app-v1.26.5-20250101-080000/storage/logo.png"}));
}

}  // namespace
}  // namespace qd::uninstaller
