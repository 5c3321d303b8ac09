#include "common/files/copy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The files below `directory`, relative, sorted.
std::vector<std::string> namesBelow(const std::string& directory) {
  std::vector<std::string> names;
  EXPECT_TRUE(walkTree(directory, [&](const WalkEntry& entry) -> Status {
    if (entry.info.kind != EntryKind::directory) names.push_back(entry.relative);
    return {};
  }));
  std::ranges::sort(names);
  return names;
}

TEST(CopyOneFile, WithoutOverwriteLeavesAnExistingDestinationAndNeverOpensTheSource) {
  ScratchDir dir;
  writeText(dir / "destino", "mío");
  EXPECT_TRUE(copyFile(dir / "no-existe", dir / "destino", false));
  EXPECT_EQ(readText(dir / "destino"), "mío");
  test::makeDirectory(dir / "carpeta");  // a directory counts as existing too
  EXPECT_TRUE(copyFile(dir / "no-existe", dir / "carpeta", false));
}

TEST(CopyOneFile, ReplacesAReadOnlyDestinationWithANormalFile) {
  ScratchDir dir;
  writeText(dir / "origen", "nuevo contenido");
  test::makeReadOnly(dir / "origen");
  writeText(dir / "x\\destino", "viejo");
  test::makeReadOnly(dir / "x\\destino");
  ASSERT_TRUE(copyFile(dir / "origen", dir / "x\\destino", true));
  EXPECT_EQ(readText(dir / "x\\destino"), "nuevo contenido");
  EXPECT_FALSE(statPath(dir / "x\\destino")->readOnly);
  EXPECT_EQ(namesBelow(dir / "x"), std::vector<std::string>{"destino"});

  ASSERT_TRUE(copyFile(dir / "origen", dir / "nueva\\carpeta\\copia", false));
  EXPECT_EQ(readText(dir / "nueva\\carpeta\\copia"), "nuevo contenido");
}

// Whatever already holds a name the copy's temporary file would take (the user's own
// "anexo.pdf.new", or a stopped run's copy, which cannot be told from it) stays as it is, to
// the byte; the copy takes the next free name and leaves nothing of its own. Letter case
// aside, as Windows compares names.
TEST(CopyOneFile, NeverWritesOverAFileNamedLikeItsTemporaryOne) {
  const std::vector<std::vector<std::string>> taken = {
      {"anexo.pdf.new"},
      {"anexo.pdf.new", "anexo.pdf.new-1"},
      {"ANEXO.PDF.NEW"},
      {"anexo.pdf.new-1"},
  };
  for (const bool overwrite : {false, true}) {
    for (const std::vector<std::string>& names : taken) {
      SCOPED_TRACE(testing::Message() << overwrite << " " << names.front() << " of " << names.size());
      ScratchDir dir;
      writeText(dir / "origen\\anexo.pdf", "%PDF nuevo");
      std::vector<std::string> expected = names;
      for (const std::string& name : names) writeText(dir / ("destino\\" + name), "del usuario: " + name);
      if (overwrite) writeText(dir / "destino\\anexo.pdf", "%PDF viejo");
      expected.push_back("anexo.pdf");
      std::ranges::sort(expected);

      ASSERT_TRUE(copyFile(dir / "origen\\anexo.pdf", dir / "destino\\anexo.pdf", true));

      EXPECT_EQ(readText(dir / "destino\\anexo.pdf"), "%PDF nuevo");
      for (const std::string& name : names) {
        EXPECT_EQ(readText(dir / ("destino\\" + name)), "del usuario: " + name) << name;
      }
      EXPECT_EQ(namesBelow(dir / "destino"), expected);
    }
  }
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
  // A folder holds a name as a file does: it is passed over, and stays.
  test::makeDirectory(dir / "destino.new");
  ASSERT_TRUE(copyFile(dir / "origen", dir / "destino", true));
  EXPECT_EQ(readText(dir / "destino"), "datos");
  EXPECT_EQ(statPath(dir / "destino.new")->kind, EntryKind::directory);
  // With every name it may try taken, the temporary file cannot be created.
  writeText(dir / "destino", "anterior");
  for (int n = 1; n < 100; ++n) writeText(dir / ("destino.new-" + std::to_string(n)), "ocupado");
  auto copied = copyFile(dir / "origen", dir / "destino", true);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text.rfind("crear " + (dir / "destino.new-99") + ": ", 0), 0u)
      << copied.error().text;
  EXPECT_TRUE(isAlreadyThere(copied.error()));
  EXPECT_EQ(readText(dir / "destino"), "anterior");
  EXPECT_EQ(readText(dir / "destino.new-99"), "ocupado");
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

// The destination's own "X.new" (a merge of a kept storage into another, where the user
// keeps "anexo.pdf.new" and the source brings "anexo.pdf") stays byte for byte, whether the
// copy replaces or merges; the temporary file passes over names on the disk and names the
// source brings alike.
TEST(CopyTree, NeverWritesOverADestinationFileNamedLikeATemporaryOne) {
  const std::vector<std::pair<std::string, std::string>> users = {
      {"anexo.pdf.new", "%PDF del usuario"},
      {"sub\\nómina.xml.NEW", "<n del usuario/>"},
      {"X.new", "equis del usuario"},
      {"X.new-1", "otra del usuario"},
  };
  const std::vector<std::pair<std::string, std::string>> brought = {
      {"anexo.pdf", "%PDF"}, {"sub\\nómina.xml", "<n/>"}, {"X", "equis"}, {"X.new-2", "traída"}};
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    ScratchDir dir;
    for (const auto& [name, content] : users) writeText(dir / ("destino\\" + name), content);
    for (const auto& [name, content] : brought) writeText(dir / ("origen\\" + name), content);

    ASSERT_TRUE(copyTree(dir / "origen", dir / "destino", overwrite));

    std::vector<std::string> expected;
    for (const auto& files : {users, brought}) {
      for (const auto& [name, content] : files) {
        EXPECT_EQ(readText(dir / ("destino\\" + name)), content) << name;
        expected.push_back(name);
      }
    }
    std::ranges::sort(expected);
    EXPECT_EQ(namesBelow(dir / "destino"), expected) << "a temporary file was left behind";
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
