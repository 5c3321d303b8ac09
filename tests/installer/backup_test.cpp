#include "common/install/backup.h"

#include <windows.h>

#include <functional>

#include <gtest/gtest.h>

#include "common/files/crash_point.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "common/zip/zip_reader.h"
#include "installer/progress_texts.h"
#include "installer/steps.h"
#include "tests/support/disk_ledger.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/linux_link.h"
#include "tests/support/progress_checks.h"
#include "tests/support/recording_desktop.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using test::writeText;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry of the archive with its content, as an outside reader would see them.
Entries readArchive(const std::string& path) {
  auto zip = ZipReader::open(path);
  EXPECT_TRUE(zip.has_value()) << zip.error().text;
  Entries out;
  if (!zip) return out;
  for (const ZipEntry& entry : zip->entries()) {
    EXPECT_EQ(entry.method, 8) << entry.name;
    auto in = zip->openEntry(entry);
    std::string content;
    char buffer[4096];
    for (;;) {
      auto got = in->read(buffer);
      EXPECT_TRUE(got.has_value()) << entry.name;
      if (!got || *got == 0) break;
      content.append(buffer, *got);
    }
    out.emplace_back(entry.name, content);
  }
  return out;
}

class BackupTest : public testing::Test {
 protected:
  test::LegacyRootGuard legacy;
  test::ScratchDir home;
  test::ScopedEnv profile{"USERPROFILE", home.path()};
  std::string root = home / "QuilveraDo";
  std::string backups = home / "Documents\\Quilvera Do\\Respaldos";
  std::string archive = backups + "\\Instalador_Pre_v1.26.6_20260214-093005.zip";
  test::FixedClock clock;

  std::string backUp() {
    auto made = createBackup(root, previousApp(root), clock);
    EXPECT_TRUE(made.has_value()) << made.error().text;
    return made.value_or("<error>");
  }
};

TEST_F(BackupTest, WithoutADataFolderNothingIsMadeNotEvenTheFolder) {
  writeText(root + "\\secure\\master.key", "clave");
  EXPECT_EQ(backUp(), "");
  EXPECT_FALSE(exists(home / "Documents"));
}

TEST_F(BackupTest, ArchivesDataSecureAndTheActiveStorageInWalkOrder) {
  writeText(root + "\\data\\quilvera.sqlite", std::string(100000, 'q'));
  writeText(root + "\\data\\B.xml", "<B/>");
  writeText(root + "\\data\\adjuntos\\a.pdf", "%PDF");
  writeText(root + "\\secure\\sellos\\csd.key", "llave");
  writeText(root + "\\versions\\app-v1.26.5-x\\storage\\.htaccess", "Require all denied\n");
  writeText(root + "\\versions\\app-v1.26.5-x\\storage\\logotipo ñ.png", "png");
  writeText(root + "\\active-app.txt", "versions\\app-v1.26.5-x\r\n");
  writeText(root + "\\versions\\app-v1.26.6\\storage\\no-activa.txt", "no");

  EXPECT_EQ(backUp(), archive);
  EXPECT_EQ(readArchive(archive), (Entries{{"data/B.xml", "<B/>"},
                                           {"data/adjuntos/a.pdf", "%PDF"},
                                           {"data/quilvera.sqlite", std::string(100000, 'q')},
                                           {"secure/sellos/csd.key", "llave"},
                                           {"storage/.htaccess", "Require all denied\n"},
                                           {"storage/logotipo ñ.png", "png"}}));
  EXPECT_FALSE(exists(archive + ".part"));
}

TEST_F(BackupTest, AnEmptyDataFolderAndAStorageHtaccessMakeAOneEntryArchive) {
  test::makeDirectory(root + "\\data");
  writeText(root + "\\versions\\app-v1.26.6\\storage\\.htaccess", "x");
  EXPECT_EQ(backUp(), archive);
  EXPECT_EQ(readArchive(archive), (Entries{{"storage/.htaccess", "x"}}));
}

TEST_F(BackupTest, AnArchiveWithoutFilesIsDiscardedButTheFolderStays) {
  test::makeDirectory(root + "\\data\\vacía");
  test::makeDirectory(root + "\\secure");
  EXPECT_EQ(backUp(), "");
  EXPECT_TRUE(exists(backups));
  EXPECT_FALSE(exists(archive));
  EXPECT_FALSE(exists(archive + ".part"));
}

TEST_F(BackupTest, ASourceThatIsAFileBecomesOneEntryNamedByThePrefix) {
  writeText(root + "\\data", "un archivo, no una carpeta");
  EXPECT_EQ(backUp(), archive);
  EXPECT_EQ(readArchive(archive), (Entries{{"data", "un archivo, no una carpeta"}}));
}

// Two runs in one second, or a clock set back: no archive ever replaces another, whatever
// its kind (the removal's final archive shares the installer's names).
TEST_F(BackupTest, TheSecondArchiveOfTheSameSecondReplacesTheFirst) {
  writeText(root + "\\data\\a", "primero");
  backUp();
  writeText(root + "\\data\\a", "segundo");
  const std::string second = archive.substr(0, archive.size() - 4) + "-2.zip";
  EXPECT_EQ(backUp(), second);
  auto final = createFinalBackup(root, clock);
  ASSERT_TRUE(final) << final.error().text;
  EXPECT_EQ(*final, archive.substr(0, archive.size() - 4) + "-3.zip");
  EXPECT_EQ(readArchive(archive), (Entries{{"data/a", "primero"}}));
  EXPECT_EQ(readArchive(second), (Entries{{"data/a", "segundo"}}));
  EXPECT_EQ(readArchive(*final), (Entries{{"data/a", "segundo"}}));
}

// What another program does to the part in the instant between its last byte and its final
// name: `partAction` is given the part's path and the archive's.
std::function<void(const std::string& part, const std::string& archive)> partAction;
std::string partArchive;

void actOnThePart(std::string_view point, std::string_view) {
  if (point == "archive-written" && partAction) partAction(partArchive + ".part", partArchive);
}

// Another run of ours (an older installer, a second run that found no lock) deletes every
// older part it finds: the part being finished is held until it has its final name.
TEST_F(BackupTest, APartCannotBeTakenAwayBeforeItsFinalName) {
  writeText(root + "\\data\\a", "a");
  bool deleted = true;
  partArchive = archive;
  partAction = [&](const std::string& part, const std::string&) {
    deleted = DeleteFileW(toWide(part).c_str()) != 0;
  };
  setCrashHook(&actOnThePart);
  auto made = createBackup(root, previousApp(root), clock);
  setCrashHook(nullptr);
  partAction = nullptr;
  EXPECT_FALSE(deleted);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(readArchive(archive), (Entries{{"data/a", "a"}}));
}

// An archive that takes the name in that instant is never replaced: the move fails, and both
// the archive and the whole part stay.
TEST_F(BackupTest, TheFinalMoveNeverReplacesAnArchive) {
  writeText(root + "\\data\\a", "nuevo");
  partArchive = archive;
  partAction = [&](const std::string&, const std::string& taken) { writeText(taken, "otro archivo"); };
  setCrashHook(&actOnThePart);
  auto made = createBackup(root, previousApp(root), clock);
  setCrashHook(nullptr);
  partAction = nullptr;
  ASSERT_FALSE(made);
  EXPECT_EQ(test::readText(archive), "otro archivo");
  EXPECT_EQ(readArchive(archive + ".part"), (Entries{{"data/a", "nuevo"}}));
}

TEST_F(BackupTest, AnUnreadableFileFailsTheBackupAndLeavesNoArchive) {
  writeText(root + "\\data\\a.sqlite", "datos");
  writeText(root + "\\secure\\master.key", "clave");
  HANDLE held = CreateFileW(toWide(root + "\\secure\\master.key").c_str(), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto made = createBackup(root, previousApp(root), clock);
  CloseHandle(held);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text.rfind("abrir " + root + "\\secure\\master.key: ", 0), 0u)
      << made.error().text;
  EXPECT_FALSE(exists(archive));
  EXPECT_FALSE(exists(archive + ".part"));
}

// A link in the user's data is never entered: nothing beside the tree reaches the archive.
// It is no file either, so the backup stops with its error and leaves no archive.
// The archive is on the disk whole before it takes its final name: after a power cut right
// after the rename, a name that the next runs keep never holds an archive of zeros.
TEST_F(BackupTest, TheArchiveIsFlushedBeforeItTakesItsFinalName) {
  writeText(root + "\\data\\quilvera_do.sqlite", "base de datos");
  writeText(root + "\\secure\\licencia.lic", "QD-2025");
  std::vector<std::string> faults, unflushed;
  {
    test::DiskLedger ledger({backups});
    EXPECT_EQ(backUp(), archive);
    faults = ledger.faults();
    unflushed = ledger.unflushed();
  }
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_EQ(unflushed, std::vector<std::string>{});
  EXPECT_EQ(readArchive(archive), (Entries{{"data/quilvera_do.sqlite", "base de datos"},
                                           {"secure/licencia.lic", "QD-2025"}}));
}

TEST_F(BackupTest, ALinkInTheDataIsNeverFollowedIntoTheArchive) {
  writeText(root + "\\data\\a.sqlite", "datos");
  writeText(home / "ajenos\\otro.sqlite", "de otro programa");
  const test::LinuxSymlink link(home / "ajenos", root + "\\data\\enlace");
  auto made = createBackup(root, previousApp(root), clock);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().text.find(root + "\\data\\enlace"), std::string::npos) << made.error().text;
  EXPECT_FALSE(exists(archive));
  EXPECT_FALSE(exists(archive + ".part"));
  EXPECT_EQ(test::readText(home / "ajenos\\otro.sqlite"), "de otro programa");
}

TEST_F(BackupTest, AnArchiveThatCannotBeCreatedIsAnError) {
  writeText(root + "\\data\\a", "a");
  // A directory where the archive of this second would be written: passed over, untouched.
  test::makeDirectory(archive + ".part");
  const std::string next = archive.substr(0, archive.size() - 4) + "-2.zip";
  EXPECT_EQ(backUp(), next);
  EXPECT_TRUE(exists(archive + ".part"));
  EXPECT_FALSE(exists(archive));
  // Where no archive can be written at all.
  const std::string folder = parentDir(archive);
  ASSERT_TRUE(removeTree(folder));
  writeText(folder, "un archivo donde va la carpeta");
  auto made = createBackup(root, previousApp(root), clock);
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().text.find(folder), std::string::npos) << made.error().text;
}

// What stopped runs of ours left: they go, with every version's name and the legacy archive's,
// also one stamped later (the clock set back since); the user's files and one that is being
// written stay.
TEST_F(BackupTest, RemovesOnlyOurOwnStalePartsOfOlderRuns) {
  writeText(root + "\\data\\a", "a");
  const std::vector<std::pair<std::string, bool>> files = {
      {"Instalador_Pre_v1.26.6_20260214-093004.zip.part", false},  // one second older
      {"Instalador_Pre_v1.26.5_20250101-000000.zip.part", false},
      {"Instalador_Pre_v1.26.10_20250101-000000.zip.part", false},
      {"Instalador_Pre_Migracion_20260101-000000.zip.part", false},
      {"Instalador_Pre_v1.26.6_20260214-093006.zip.part", false},  // one second newer
      {"Instalador_Pre_v1.26.6_copia.zip.part", true},
      {"Instalador_Pre_v1.26.6_20260214-09300.zip.part", true},  // one digit short
      {"Instalador_Pre_v1.26.6_20260214-093004.zip", true},  // a finished archive
      {"Instalador_Pre_vX_20260214-093004.zip.part", true},
      {"Instalador_Pre_v_20260214-093004.zip.part", true},
      {"Instalador_Pre_Migracion_20260214-093004.zip.part.txt", true},
      {"Mi Instalador_Pre_Migracion_20260214-093004.zip.part", true},
      {"Instalador_Pre_Migracion_20260214-093000.zip.part", true},  // being written, below
  };
  for (const auto& [name, kept] : files) writeText(backups + "\\" + name, "parcial");
  // Held as another run's archive writer holds its file.
  auto writing = File::create(backups + "\\Instalador_Pre_Migracion_20260214-093000.zip.part");
  ASSERT_TRUE(writing) << writing.error().text;
  EXPECT_EQ(backUp(), archive);
  ASSERT_TRUE(writing->close());
  for (const auto& [name, kept] : files) EXPECT_EQ(exists(backups + "\\" + name), kept) << name;
  EXPECT_EQ(readArchive(archive), (Entries{{"data/a", "a"}}));
}

// The removal deletes every version folder: the last archive holds the storage of each, and
// is made as soon as there is any file to keep, with no data folder too. The pointer names the
// active folder in other letters than the folder's own (Windows does not tell them apart): its
// storage is archived once, as the active one.
TEST_F(BackupTest, TheFinalArchiveHoldsEveryVersionsStorageWithOrWithoutData) {
  EXPECT_EQ(createFinalBackup(root, clock).value_or("<error>"), "");  // nothing at all
  const std::string active = root + "\\versions\\app-v1.26.6-20260214-093005";
  writeText(active + "\\storage\\factura.xml", "<activa/>");
  writeText(root + "\\active-app.txt", "Versions\\APP-V1.26.6-20260214-093005\r\n");
  writeText(root + "\\versions\\app-v1.26.5-20250101-080000\\storage\\vieja.xml", "<vieja/>");
  writeText(root + "\\versions\\app-v1.26.7-20270101-080000\\storage\\a medias.xml", "<m/>");
  test::makeDirectory(root + "\\versions\\app-v1.26.4-20240101-080000");  // no storage
  writeText(root + "\\secure\\master.key", "clave");

  auto made = createFinalBackup(root, clock);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, archive);
  EXPECT_EQ(readArchive(archive),
            (Entries{{"secure/master.key", "clave"},
                     {"storage/factura.xml", "<activa/>"},
                     {"versions/app-v1.26.5-20250101-080000/storage/vieja.xml", "<vieja/>"},
                     {"versions/app-v1.26.7-20270101-080000/storage/a medias.xml", "<m/>"}}));
}

TEST_F(BackupTest, TheLegacyArchiveTakesTheLegacyApplicationsFolders) {
  EXPECT_EQ(createLegacyBackup(clock).value_or("<error>"), "");  // no legacy root
  EXPECT_FALSE(exists(backups));

  test::makeDirectory("C:\\Quilvera Do");
  EXPECT_EQ(createLegacyBackup(clock).value_or("<error>"), "");  // nothing in it: discarded
  EXPECT_TRUE(exists(backups));

  writeText("C:\\Quilvera Do\\active-app.txt", "app2\r\n");
  writeText("C:\\Quilvera Do\\app2\\index.php", "<?php");
  writeText("C:\\Quilvera Do\\app2\\data\\quilvera.sqlite", "legado");
  writeText("C:\\Quilvera Do\\app2\\storage\\logo.png", "png");
  writeText("C:\\Quilvera Do\\secure\\master.key", "clave");
  writeText("C:\\Quilvera Do\\app\\data\\otra.sqlite", "no es la activa");
  const std::string legacyArchive = backups + "\\Instalador_Pre_Migracion_20260214-093005.zip";
  EXPECT_EQ(createLegacyBackup(clock).value_or("<error>"), legacyArchive);
  EXPECT_EQ(readArchive(legacyArchive), (Entries{{"data/quilvera.sqlite", "legado"},
                                                 {"secure/master.key", "clave"},
                                                 {"storage/logo.png", "png"}}));
}

TEST_F(BackupTest, TheRunShowsEachFileArchivedOnceTheBackupHasTakenASecond) {
  writeText(root + "\\data\\a.sqlite", "datos");
  writeText(root + "\\data\\sub\\b.txt", "b");
  writeText(root + "\\secure\\master.key", "clave");
  test::RecordingDesktop desktop;
  clock.tickStep = kProgressDelayMs;  // each file takes a second
  InstallSteps steps(desktop, clock);
  EXPECT_EQ(steps.createBackup(root, previousApp(root)).value_or("<error>"), archive);
  ASSERT_NO_FATAL_FAILURE(test::expectCompleteProgress(desktop));
  // Each file's pieces come before it counts.
  EXPECT_EQ(desktop.reports.front(), (test::ProgressCall{"Respaldando sus datos… 0 de 3 archivos", 0, 3}));
  EXPECT_EQ(desktop.reports.back().text, "Respaldando sus datos… 3 de 3 archivos");
}

TEST_F(BackupTest, ABackupDoneWithinASecondShowsNoProgress) {
  writeText(root + "\\data\\a.sqlite", "datos");
  test::RecordingDesktop desktop;
  InstallSteps steps(desktop, clock);  // the clock stands still
  EXPECT_EQ(steps.createBackup(root, previousApp(root)).value_or("<error>"), archive);
  EXPECT_TRUE(desktop.reports.empty());
  EXPECT_EQ(desktop.progressClosed, 0);
}

}  // namespace
}  // namespace qd::installer
