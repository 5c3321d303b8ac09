#include "installer/migrate.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "tests/support/scratch.h"

namespace qd::installer {
namespace {

using test::readText;
using test::writeText;

constexpr const char* kUser = "S-1-5-21-1-2-3-1001";
// Owned by Administrators; only they, SYSTEM and the user may change it.
const std::string kClosed = std::string("O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FA;;;") + kUser + ")";

class MigrateLegacyTest : public testing::Test {
 protected:
  test::LegacyRootGuard legacy;
  std::map<std::string, std::string> descriptors;  // path -> descriptor other than kClosed
  std::vector<std::string> notes;
  test::ScratchDir dir;
  std::string root = dir / "QuilveraDo";
  std::string appDir = root + "\\versions\\app-v1.26.6-20260214-093005";

  void SetUp() override { writeText(appDir + "\\storage\\.htaccess", "nuevo"); }

  Result<std::vector<std::string>> migrateJudged() {
    return migrateLegacy(
        root, appDir, kUser, [&](std::string_view line) { notes.emplace_back(line); },
        [&](std::string_view path) -> Result<std::string> {
          const auto found = descriptors.find(std::string(path));
          return found == descriptors.end() ? kClosed : found->second;
        });
  }
  void migrate() {
    auto migrated = migrateJudged();
    ASSERT_TRUE(migrated.has_value()) << migrated.error().text;
    EXPECT_EQ(*migrated, std::vector<std::string>{});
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
    auto migrated = migrateJudged();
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

// Any account may create C:\\Quilvera Do and owns what it makes there: a database or a seal key
// that another account placed, or may still change, is never taken as the user's. It stays
// where it is, the reason names the path and the account, and what may be trusted is copied,
// its owner said in the log.
TEST_F(MigrateLegacyTest, AFolderAnotherAccountOwnsOrMayChangeIsLeftWhereItIs) {
  writeText("C:\\Quilvera Do\\app\\data\\quilvera.sqlite", "SQLite plantado");
  writeText("C:\\Quilvera Do\\secure\\master.key", "clave");
  const std::string stranger = "S-1-5-21-9-9-9-2000";
  struct Case {
    std::string path, descriptor, reason;
  };
  const std::string inheritedModify = "O:BAD:(A;ID;FA;;;BA)(A;ID;0x1301bf;;;AU)";
  const Case cases[] = {
      {"C:\\Quilvera Do\\app\\data", "O:" + stranger + "D:(A;;FA;;;" + stranger + ")",
       "otras cuentas pueden modificar C:\\Quilvera Do\\app\\data (" + stranger + ")"},
      {"C:\\Quilvera Do\\app\\data\\quilvera.sqlite", inheritedModify,
       "otras cuentas pueden modificar C:\\Quilvera Do\\app\\data\\quilvera.sqlite (S-1-5-11)"},
      // A folder above, where another account could have put the whole tree in place.
      {"C:\\Quilvera Do\\app", inheritedModify, "otras cuentas pueden modificar C:\\Quilvera Do\\app (S-1-5-11)"},
  };
  for (const Case& c : cases) {
    descriptors = {{c.path, c.descriptor}};
    notes.clear();
    ASSERT_TRUE(removeTree(root + "\\secure"));
    auto migrated = migrateJudged();
    ASSERT_TRUE(migrated) << migrated.error().text;
    EXPECT_EQ(*migrated, std::vector<std::string>{c.reason}) << c.path;
    EXPECT_FALSE(exists(root + "\\data")) << c.path;
    EXPECT_FALSE(exists(root + "\\data.new")) << c.path;
    EXPECT_EQ(readText("C:\\Quilvera Do\\app\\data\\quilvera.sqlite"), "SQLite plantado");
    EXPECT_EQ(readText(root + "\\secure\\master.key"), "clave") << c.path;
    EXPECT_EQ(notes, std::vector<std::string>{"Datos de la instalación anterior: C:\\Quilvera Do\\secure "
                                              "(propietario S-1-5-32-544)"});
  }
  // A descriptor that cannot be read is a reason too.
  descriptors.clear();
  auto unreadable = migrateLegacy(root, appDir, kUser, {}, [](std::string_view path) -> Result<std::string> {
    if (path == "C:\\Quilvera Do\\app\\data\\quilvera.sqlite") return fail("leer los permisos: no");
    return kClosed;
  });
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(*unreadable, std::vector<std::string>{"leer los permisos: no"});
  EXPECT_FALSE(exists(root + "\\data"));
  // Owned by the user alone: taken.
  descriptors = {{"C:\\Quilvera Do\\app\\data", "O:" + std::string(kUser) + "D:(A;;FA;;;" + kUser + ")"}};
  migrate();
  EXPECT_EQ(readText(root + "\\data\\quilvera.sqlite"), "SQLite plantado");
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
