#include "common/install/storage_merge.h"

#include <gtest/gtest.h>

#include <map>

#include "common/files/fs.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using test::ScratchDir;

struct NameCase {
  const char* relative;
  int n;
  const char* expected;
};

class OtherCopyNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(OtherCopyNameTest, KeepsTheExtensionLastAndTheFolder) {
  EXPECT_EQ(otherCopyName(GetParam().relative, GetParam().n), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, OtherCopyNameTest, testing::Values(
    NameCase{"cfdi\\factura.xml", 1, "cfdi\\factura (otra copia).xml"},
    NameCase{"cfdi\\factura.xml", 2, "cfdi\\factura (otra copia 2).xml"},
    NameCase{"respaldo.tar.gz", 1, "respaldo.tar (otra copia).gz"},
    NameCase{"LEEME", 1, "LEEME (otra copia)"},
    NameCase{"sellos.v2\\certificado", 1, "sellos.v2\\certificado (otra copia)"},
    NameCase{"cfdi\\.clave", 1, "cfdi\\.clave (otra copia)"}));

// Every file below `folder`, by relative name, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  EXPECT_TRUE(walkTree(folder, [&](const WalkEntry& entry) -> Status {
    if (entry.info.kind == EntryKind::file) files[entry.relative] = test::readText(entry.path);
    return {};
  }));
  return files;
}

// One file that both storages hold, with its bytes and age in each.
struct Meeting {
  const char* name;
  std::string firstBytes;
  int firstMinutesAgo;
  std::string laterBytes;
  int laterMinutesAgo;
  std::map<std::string, std::string> expected;  // what the destination then holds
  const char* note;                             // a part of the one line said, or "" for none
};

class CarryLaterStorageTest : public testing::TestWithParam<Meeting> {};

TEST_P(CarryLaterStorageTest, TheCopyWrittenLastKeepsTheNameAndNothingUnjudgedIsDropped) {
  const Meeting& c = GetParam();
  ScratchDir dir;
  const std::string first = dir / "storage", later = dir / "versions\\app\\storage";
  test::writeWorkedOn(first + "\\cfdi\\factura.xml", c.firstBytes, c.firstMinutesAgo);
  test::writeWorkedOn(later + "\\cfdi\\factura.xml", c.laterBytes, c.laterMinutesAgo);
  test::writeText(later + "\\cfdi\\solo-aqui.pdf", "%PDF");
  auto notes = carryLaterStorage(first, later, first);
  ASSERT_TRUE(notes) << notes.error().text;
  std::map<std::string, std::string> expected = c.expected;
  expected["cfdi\\solo-aqui.pdf"] = "%PDF";
  EXPECT_EQ(filesBelow(first), expected);
  if (std::string_view(c.note).empty()) {
    EXPECT_EQ(*notes, std::vector<std::string>{});
  } else {
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_NE(notes->front().find(c.note), std::string::npos) << notes->front();
    EXPECT_TRUE(notes->front().starts_with("cfdi\\factura.xml: ")) << notes->front();
  }
  // Carried again (a run that stopped after it): nothing more.
  auto again = carryLaterStorage(first, later, first);
  ASSERT_TRUE(again);
  EXPECT_EQ(filesBelow(first), expected);
}

// 64 KiB and one byte, differing in the last one only: past the first piece compared.
const std::string kLong = std::string(64 * 1024, 'x') + "A";
const std::string kLongChanged = std::string(64 * 1024, 'x') + "B";

INSTANTIATE_TEST_SUITE_P(Table, CarryLaterStorageTest, testing::Values(
    // The storage the user worked in last holds the newer copy: it stays, the stale one goes.
    Meeting{"FirstIsNewer", "NUEVA", 10, "vieja", 60, {{"cfdi\\factura.xml", "NUEVA"}},
            "se conserva la copia de"},
    // The dates say the other copy is newer: nobody can tell, both stay.
    Meeting{"LaterIsNewer", "vieja", 60, "NUEVA", 10,
            {{"cfdi\\factura.xml", "vieja"}, {"cfdi\\factura (otra copia).xml", "NUEVA"}},
            "se conservan las dos"},
    Meeting{"SameDateOtherBytes", "una", 30, "otra", 30,
            {{"cfdi\\factura.xml", "una"}, {"cfdi\\factura (otra copia).xml", "otra"}},
            "se conservan las dos"},
    Meeting{"OtherInTheLastByteOnly", kLong, 30, kLongChanged, 10,
            {{"cfdi\\factura.xml", kLong}, {"cfdi\\factura (otra copia).xml", kLongChanged}},
            "se conservan las dos"},
    Meeting{"OneByteLonger", "abc", 30, "abcd", 10,
            {{"cfdi\\factura.xml", "abc"}, {"cfdi\\factura (otra copia).xml", "abcd"}},
            "se conservan las dos"},
    // The same bytes, whatever the dates: one file, nothing to say.
    Meeting{"SameBytes", "igual", 60, "igual", 10, {{"cfdi\\factura.xml", "igual"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A user's own file already has the name the other copy would take: it stays as it is, and the
// copy takes the next name.
TEST(CarryLaterStorage, AnOtherCopyNameThatIsTakenIsNeverOverwritten) {
  ScratchDir dir;
  const std::string first = dir / "storage", later = dir / "later", destination = dir / "nueva";
  test::writeWorkedOn(first + "\\factura.xml", "vieja", 60);
  test::writeWorkedOn(later + "\\factura.xml", "NUEVA", 10);
  test::writeText(destination + "\\factura.xml", "vieja");
  test::writeText(destination + "\\factura (otra copia).xml", "del usuario");
  auto notes = carryLaterStorage(first, later, destination);
  ASSERT_TRUE(notes) << notes.error().text;
  EXPECT_EQ(filesBelow(destination), (std::map<std::string, std::string>{
      {"factura.xml", "vieja"}, {"factura (otra copia).xml", "del usuario"},
      {"factura (otra copia 2).xml", "NUEVA"}}));
}

// Files that begin with a dot are the trees' (".htaccess"): the first one's stays, no other copy.
TEST(CarryLaterStorage, TheTreesOwnFilesAreNotJudged) {
  ScratchDir dir;
  const std::string first = dir / "storage", later = dir / "later";
  test::writeWorkedOn(first + "\\.htaccess", "Require all denied", 60);
  test::writeWorkedOn(later + "\\.htaccess", "Deny from all", 10);
  auto notes = carryLaterStorage(first, later, first);
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, std::vector<std::string>{});
  EXPECT_EQ(filesBelow(first), (std::map<std::string, std::string>{{".htaccess", "Require all denied"}}));
}

TEST(CarryLaterStorage, AMissingLaterStorageCarriesNothing) {
  ScratchDir dir;
  test::writeText(dir / "storage\\factura.xml", "1");
  auto notes = carryLaterStorage(dir / "storage", dir / "ninguno", dir / "storage");
  ASSERT_TRUE(notes) << notes.error().text;
  EXPECT_EQ(filesBelow(dir / "storage"), (std::map<std::string, std::string>{{"factura.xml", "1"}}));
}

}  // namespace
}  // namespace qd
