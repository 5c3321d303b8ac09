#include "common/files/copy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using test::readText;
using test::ScratchDir;
using test::writeText;

// Holds a file open without sharing, so that nobody else can open it meanwhile.
class LockedFile {
 public:
  explicit LockedFile(const std::string& path)
      : h_(CreateFileW(toWide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {
    EXPECT_NE(h_, INVALID_HANDLE_VALUE);
  }
  ~LockedFile() { CloseHandle(h_); }

 private:
  HANDLE h_;
};

TEST(WalkTree, VisitsTheRootThenEachDirectoryFollowedByItsEntriesInByteOrder) {
  ScratchDir dir;
  for (const char* file : {"a.txt", "Z.txt", "_x", "sub\\b", "sub\\A\\c", "é.txt", "B.txt"}) {
    writeText(dir / file, file);
  }
  std::vector<std::string> seen;
  ASSERT_TRUE(walkTree(dir.path(), [&](const WalkEntry& entry) -> Status {
    seen.push_back(entry.relative + (entry.info.kind == EntryKind::directory ? "\\" : ""));
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{".\\", "B.txt", "Z.txt", "_x", "a.txt", "sub\\",
                                            "sub\\A\\", "sub\\A\\c", "sub\\b", "é.txt"}));
}

TEST(WalkTree, ListsADirectoryBeforeItVisitsIt) {
  // What the visit of a directory adds to it is not seen: its listing was taken before, so a
  // copy creates a destination folder only for a source folder that could be read.
  ScratchDir dir;
  writeText(dir / "sub\\a", "");
  std::vector<std::string> seen;
  ASSERT_TRUE(walkTree(dir.path(), [&](const WalkEntry& entry) -> Status {
    seen.push_back(entry.relative);
    if (entry.info.kind == EntryKind::directory) writeText(entry.path + "\\tarde", "");
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{".", "sub", "sub\\a"}));
}

TEST(WalkTree, StopsAtTheFirstErrorOfTheVisitor) {
  ScratchDir dir;
  writeText(dir / "a", "");
  writeText(dir / "b", "");
  int visits = 0;
  auto walked = walkTree(dir.path(), [&](const WalkEntry& entry) -> Status {
    ++visits;
    if (entry.relative == "a") return fail("alto");
    return {};
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().text, "alto");
  EXPECT_EQ(visits, 2);
}

TEST(CopyOneFile, WithoutOverwriteLeavesAnExistingDestinationAndNeverOpensTheSource) {
  ScratchDir dir;
  writeText(dir / "destino", "mío");
  EXPECT_TRUE(copyFile(dir / "no-existe", dir / "destino", false));
  EXPECT_EQ(readText(dir / "destino"), "mío");
  test::makeDirectory(dir / "carpeta");  // a directory counts as existing too
  EXPECT_TRUE(copyFile(dir / "no-existe", dir / "carpeta", false));
}

TEST(CopyOneFile, ReplacesReadOnlyDestinationsAndStaleTemporaryFilesWithANormalFile) {
  ScratchDir dir;
  writeText(dir / "origen", "nuevo contenido");
  test::makeReadOnly(dir / "origen");
  writeText(dir / "x\\destino", "viejo");
  test::makeReadOnly(dir / "x\\destino");
  writeText(dir / "x\\destino.new", "restos de una ejecución anterior, más largos");
  ASSERT_TRUE(copyFile(dir / "origen", dir / "x\\destino", true));
  EXPECT_EQ(readText(dir / "x\\destino"), "nuevo contenido");
  EXPECT_FALSE(statPath(dir / "x\\destino")->readOnly);
  EXPECT_FALSE(exists(dir / "x\\destino.new"));

  ASSERT_TRUE(copyFile(dir / "origen", dir / "nueva\\carpeta\\copia", false));
  EXPECT_EQ(readText(dir / "nueva\\carpeta\\copia"), "nuevo contenido");
}

TEST(CopyOneFile, ReturnsTheFileSystemsErrorAndLeavesTheDestinationAlone) {
  ScratchDir dir;
  writeText(dir / "origen", "datos");
  writeText(dir / "destino", "anterior");
  {
    LockedFile locked(dir / "origen");
    auto copied = copyFile(dir / "origen", dir / "destino", true);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text.rfind("abrir " + (dir / "origen") + ": ", 0), 0u)
        << copied.error().text;
  }
  test::makeDirectory(dir / "destino.new");  // the temporary file cannot be created
  auto copied = copyFile(dir / "origen", dir / "destino", true);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text.rfind("crear " + (dir / "destino.new") + ": ", 0), 0u)
      << copied.error().text;
  EXPECT_EQ(readText(dir / "destino"), "anterior");
}

TEST(CopyTree, AMissingSourceCopiesNothingAndAnEmptyOneMakesTheDestination) {
  ScratchDir dir;
  EXPECT_TRUE(copyTree(dir / "no-existe", dir / "destino", true));
  EXPECT_FALSE(exists(dir / "destino"));
  test::makeDirectory(dir / "vacía");
  EXPECT_TRUE(copyTree(dir / "vacía", dir / "destino", false));
  EXPECT_EQ(statPath(dir / "destino")->kind, EntryKind::directory);
}

TEST(CopyTree, MergesWithoutDeletingAndOverwritesOnlyWhenAsked) {
  ScratchDir dir;
  writeText(dir / "origen\\común.txt", "del origen");
  writeText(dir / "origen\\nuevo.txt", "nuevo");
  writeText(dir / "origen\\sub\\hondo\\x.xml", "<x/>");
  test::makeDirectory(dir / "origen\\vacía");
  writeText(dir / "destino\\común.txt", "del destino");
  writeText(dir / "destino\\sólo-destino.txt", "queda");

  ASSERT_TRUE(copyTree(dir / "origen", dir / "destino", false));
  EXPECT_EQ(readText(dir / "destino\\común.txt"), "del destino");
  EXPECT_EQ(readText(dir / "destino\\nuevo.txt"), "nuevo");
  EXPECT_EQ(readText(dir / "destino\\sub\\hondo\\x.xml"), "<x/>");
  EXPECT_TRUE(exists(dir / "destino\\vacía"));
  EXPECT_EQ(readText(dir / "destino\\sólo-destino.txt"), "queda");

  ASSERT_TRUE(copyTree(dir / "origen", dir / "destino", true));
  EXPECT_EQ(readText(dir / "destino\\común.txt"), "del origen");
  EXPECT_EQ(readText(dir / "destino\\sólo-destino.txt"), "queda");
}

TEST(CopyTree, StopsAtTheFirstFileThatCannotBeCopiedKeepingWhatWasCopied) {
  ScratchDir dir;
  writeText(dir / "origen\\a.txt", "a");
  writeText(dir / "origen\\b.txt", "b");
  writeText(dir / "origen\\c.txt", "c");
  LockedFile locked(dir / "origen\\b.txt");
  auto copied = copyTree(dir / "origen", dir / "destino", false);
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().text.find(dir / "origen\\b.txt"), std::string::npos);
  EXPECT_EQ(readText(dir / "destino\\a.txt"), "a");
  EXPECT_FALSE(exists(dir / "destino\\b.txt"));
  EXPECT_FALSE(exists(dir / "destino\\b.txt.new"));
  EXPECT_FALSE(exists(dir / "destino\\c.txt"));
}

// A user's "X.new" beside "X" is a file like any other: the copy of X must neither truncate
// it nor leave its own temporary file under its name. Names that differ from a temporary
// one only in letter case are the same file to Windows; "FACTURA.XML.NEW" is copied before
// "factura.xml" (byte order), so its copy is already there when factura.xml is written.
TEST(CopyTree, CopiesAFileNamedLikeAnotherOnesTemporaryFile) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"X", "equis"},
      {"X.new", "la del usuario"},
      {"X.new-1", "otra del usuario"},
      {"FACTURA.XML.NEW", "mayúsculas"},
      {"factura.xml", "<cfdi/>"},
      {"sub\\nómina.xml", "<n/>"},
      {"sub\\nómina.xml.new", "<n2/>"},
      {"X.new.new", "tercera"},
  };
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    ScratchDir dir;
    for (const auto& [name, content] : files) writeText(dir / ("origen\\" + name), content);
    // On the overwriting run the destination already holds older copies of them all.
    if (overwrite) {
      for (const auto& [name, content] : files) writeText(dir / ("destino\\" + name), "vieja");
    }
    ASSERT_TRUE(copyTree(dir / "origen", dir / "destino", overwrite));
    for (const auto& [name, content] : files) EXPECT_EQ(readText(dir / ("destino\\" + name)), content) << name;
    std::vector<std::string> names;
    ASSERT_TRUE(walkTree(dir / "destino", [&](const WalkEntry& entry) -> Status {
      if (entry.info.kind != EntryKind::directory) names.push_back(entry.relative);
      return {};
    }));
    EXPECT_EQ(names.size(), files.size()) << "a temporary file was left behind";
  }
}

TEST(CopyTree, ASingleFileSourceIsCopiedToTheDestinationItself) {
  ScratchDir dir;
  writeText(dir / "archivo", "solo");
  ASSERT_TRUE(copyTree(dir / "archivo", dir / "copia", false));
  EXPECT_EQ(readText(dir / "copia"), "solo");
}

}  // namespace
}  // namespace qd
