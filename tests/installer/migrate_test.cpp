#include "installer/migrate.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using test::readText;
using test::writeText;

class MigrateLegacyTest : public testing::Test {
 protected:
  test::LegacyRootGuard legacy;
  test::ScratchDir dir;
  std::string root = dir / "QuilveraDo";
  std::string appDir = root + "\\versions\\app-v1.26.6-20260214-093005";

  void SetUp() override { writeText(appDir + "\\storage\\.htaccess", "nuevo"); }

  void migrate() {
    auto migrated = migrateLegacy(root, appDir);
    ASSERT_TRUE(migrated.has_value()) << migrated.error().text;
  }
};

TEST_F(MigrateLegacyTest, WithoutALegacyRootNothingHappens) {
  migrate();
  EXPECT_FALSE(exists(root + "\\data"));
  EXPECT_FALSE(exists(root + "\\secure"));
}

TEST_F(MigrateLegacyTest, CopiesMissingDataAndSecureWholeButNeverTheStorage) {
  writeText("C:\\Quilvera Do\\app\\index.php", "<?php");
  writeText("C:\\Quilvera Do\\app\\data\\quilvera.sqlite", "SQLite format 3");
  writeText("C:\\Quilvera Do\\app\\data\\adjuntos\\2024\\a.pdf", "%PDF");
  writeText("C:\\Quilvera Do\\app\\storage\\logo.png", "png");
  writeText("C:\\Quilvera Do\\secure\\master.key", "clave");

  migrate();
  EXPECT_EQ(readText(root + "\\data\\quilvera.sqlite"), "SQLite format 3");
  EXPECT_EQ(readText(root + "\\data\\adjuntos\\2024\\a.pdf"), "%PDF");
  EXPECT_EQ(readText(root + "\\secure\\master.key"), "clave");
  EXPECT_FALSE(exists(appDir + "\\storage\\logo.png"));
  EXPECT_FALSE(exists(root + "\\data.new"));
  EXPECT_TRUE(exists("C:\\Quilvera Do\\app\\data\\quilvera.sqlite"));  // only read
}

// The migration happens once: a user's file named like another's temporary copy that it
// skipped would be lost for good.
TEST_F(MigrateLegacyTest, CopiesFilesNamedLikeAnotherOnesTemporaryFile) {
  writeText("C:\\Quilvera Do\\app\\index.php", "<?php");
  const std::pair<const char*, const char*> files[] = {
      {"data\\quilvera.sqlite", "SQLite format 3"}, {"data\\quilvera.sqlite.new", "copia del usuario"},
      {"data\\NOMINA.XML.NEW", "mayúsculas"},        {"data\\nomina.xml", "<nomina/>"},
  };
  for (const auto& [name, content] : files) writeText("C:\\Quilvera Do\\app\\" + std::string(name), content);
  writeText("C:\\Quilvera Do\\secure\\master.key", "clave");
  writeText("C:\\Quilvera Do\\secure\\master.key.new", "otra clave");
  migrate();
  for (const auto& [name, content] : files) EXPECT_EQ(readText(root + "\\" + name), content) << name;
  EXPECT_EQ(readText(root + "\\secure\\master.key"), "clave");
  EXPECT_EQ(readText(root + "\\secure\\master.key.new"), "otra clave");
  EXPECT_EQ(directoryEntries(root + "\\data").value_or(std::vector<std::string>{}).size(), 4u);
  EXPECT_EQ(directoryEntries(root + "\\secure").value_or(std::vector<std::string>{}).size(), 2u);
}

TEST_F(MigrateLegacyTest, CarriesFilesWhosePathsPassThreeHundredCharacters) {
  // The per-user root lies deeper than the legacy one: a legacy path that Windows still took
  // becomes a longer one here.
  std::string relative = "adjuntos";
  while (relative.size() < 280) relative += "\\carpeta de facturas del cliente Núñez";
  const std::string file = relative + "\\" + std::string(240, 'f') + ".xml";
  writeText("C:\\Quilvera Do\\app\\data\\" + file, "<cfdi:Comprobante/>");
  migrate();
  ASSERT_GT((root + "\\data\\" + file).size(), 300u);
  EXPECT_EQ(readFile(root + "\\data\\" + file).value_or("?"), "<cfdi:Comprobante/>");
}

TEST_F(MigrateLegacyTest, SkipsAPairWhoseDestinationExistsAndCreatesNothingWithoutASource) {
  writeText("C:\\Quilvera Do\\app\\data\\quilvera.sqlite", "legado");
  test::makeDirectory(root + "\\data");  // present, even if empty
  migrate();
  EXPECT_FALSE(exists(root + "\\data\\quilvera.sqlite"));
  EXPECT_FALSE(exists(root + "\\secure"));  // the legacy root has no secure folder
}

TEST_F(MigrateLegacyTest, TakesTheSourcesFromTheDefaultAppWhenThePointerNamesNoApplication) {
  writeText("C:\\Quilvera Do\\active-app.txt", "otra\r\n");
  writeText("C:\\Quilvera Do\\otra\\data\\x", "sin index.php");
  writeText("C:\\Quilvera Do\\app\\data\\x", "de app");
  migrate();
  EXPECT_EQ(readText(root + "\\data\\x"), "de app");
}

TEST_F(MigrateLegacyTest, AnInterruptedCopyLeavesNoHalfFolderAndTheNextRunCopiesItWhole) {
  writeText("C:\\Quilvera Do\\app\\data\\a.sqlite", "a");
  writeText("C:\\Quilvera Do\\app\\data\\b.xml", "b");
  writeText("C:\\Quilvera Do\\secure\\master.key", "clave");
  {
    // Another program holds b.xml open without sharing: the copy stops there.
    HANDLE held = CreateFileW(L"C:\\Quilvera Do\\app\\data\\b.xml", GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto migrated = migrateLegacy(root, appDir);
    CloseHandle(held);
    ASSERT_FALSE(migrated);
    EXPECT_NE(migrated.error().text.find("b.xml"), std::string::npos) << migrated.error().text;
  }
  EXPECT_FALSE(exists(root + "\\data"));
  EXPECT_FALSE(exists(root + "\\secure"));

  // What a run killed half-way leaves behind is cleared, not merged.
  writeText(root + "\\data.new\\a.sqlite", "a medias");
  writeText(root + "\\data.new\\basura", "x");
  migrate();
  EXPECT_EQ(readText(root + "\\data\\a.sqlite"), "a");
  EXPECT_EQ(readText(root + "\\data\\b.xml"), "b");
  EXPECT_FALSE(exists(root + "\\data\\basura"));
  EXPECT_FALSE(exists(root + "\\data.new"));
  EXPECT_EQ(readText(root + "\\secure\\master.key"), "clave");
}

TEST_F(MigrateLegacyTest, CopiesSecureAgainWhenTheUserDeletedIt) {
  writeText("C:\\Quilvera Do\\secure\\master.key", "clave");
  migrate();
  ASSERT_TRUE(removeTree(root + "\\secure"));
  migrate();
  EXPECT_EQ(readText(root + "\\secure\\master.key"), "clave");
}

}  // namespace
}  // namespace qd::installer
