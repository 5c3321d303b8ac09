// What reaches the disk in which order: every name that a move or a pointer gives leads to
// data already flushed, and nothing that a reader may open is rewritten in place. The disk
// ledger (tests/support/disk_ledger.h) watches the real primitives on real files.
#include <functional>

#include <gtest/gtest.h>

#include "common/files/copy.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "tests/support/disk_ledger.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using test::DiskLedger;

// Writes `bytes` to `path` through File and closes it, flushed or not.
void writeThroughFile(const std::string& path, std::string_view bytes, bool flushed) {
  ASSERT_TRUE(createDirectories(parentDir(path)).has_value());
  auto file = File::create(path);
  ASSERT_TRUE(file.has_value()) << file.error().text;
  ASSERT_TRUE(file->writeAt(0, bytes).has_value());
  if (flushed) ASSERT_TRUE(file->flush().has_value());
  ASSERT_TRUE(file->close().has_value());
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The writers of the product, each over an existing target below a watched root: nothing
// found, nothing left unflushed, and the target holds the new bytes.
struct Writer {
  const char* name;
  std::function<Status(const std::string& dir)> write;
};

class DurableWriterTest : public testing::TestWithParam<Writer> {};

TEST_P(DurableWriterTest, FlushesBeforeEveryNameAndNeverRewritesInPlace) {
  test::ScratchDir dir;
  test::writeText(dir / "origen\\a.txt", "nuevo a");
  test::writeText(dir / "origen\\sub\\b.txt", "nuevo b");
  test::writeText(dir / "raíz\\x.txt", "viejo");
  test::writeText(dir / "raíz\\árbol\\a.txt", "viejo");
  test::writeText(dir / "raíz\\versions\\app-v1\\index.php", "viejo");

  DiskLedger ledger({dir / "raíz"});
  const Status written = GetParam().write(dir.path());
  ASSERT_TRUE(written.has_value()) << written.error().text;
  EXPECT_EQ(joined(ledger.faults()), "");
  EXPECT_EQ(joined(ledger.unflushed()), "");
  // Something was seen: a ledger that hears nothing would pass every writer.
  EXPECT_FALSE(ledger.changes().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, DurableWriterTest, testing::Values(
    Writer{"writeAtomic", [](const std::string& d) { return writeAtomic(d + "\\raíz\\x.txt", "nuevo"); }},
    Writer{"copyFile", [](const std::string& d) {
      return copyFile(d + "\\origen\\a.txt", d + "\\raíz\\x.txt", true);
    }},
    Writer{"copyTree", [](const std::string& d) {
      return copyTree(d + "\\origen", d + "\\raíz\\árbol", true);
    }},
    Writer{"writePointer", [](const std::string& d) {
      return writePointer(d + "\\raíz", kActiveAppFile, d + "\\raíz\\versions\\app-v1");
    }}),
    [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

// The ledger itself, given the faults it exists to find: each must be named, and its correct
// twin must pass.
struct Order {
  const char* name;
  std::function<void(const std::string& dir)> act;
  const char* found;  // part of the one fault expected; empty: none
};

class LedgerTest : public testing::TestWithParam<Order> {};

TEST_P(LedgerTest, NamesExactlyTheFaultOfTheOrder) {
  test::ScratchDir dir;
  test::writeText(dir / "raíz\\leído.txt", "viejo");
  test::writeText(dir / "raíz\\leído.txt.new-2", "resto de una ejecución detenida");
  test::writeText(dir / "raíz\\notas.part", "un archivo del usuario");
  DiskLedger ledger({dir / "raíz"});
  GetParam().act(dir.path());
  // As at a normal end, where no temporary is left.
  std::vector<std::string> faults = ledger.faults();
  for (const std::string& fault : ledger.truncatedAndLeft()) faults.push_back(fault);
  if (std::string_view(GetParam().found).empty()) {
    EXPECT_EQ(joined(faults), "");
  } else {
    ASSERT_EQ(faults.size(), 1u) << joined(faults);
    EXPECT_NE(faults[0].find(GetParam().found), std::string::npos) << faults[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LedgerTest, testing::Values(
    Order{"MoveBeforeFlush", [](const std::string& d) {
      writeThroughFile(d + "\\raíz\\a.new", "a", false);
      ASSERT_TRUE(moveReplace(d + "\\raíz\\a.new", d + "\\raíz\\a"));
    }, "a took its name before"},
    Order{"MoveAfterFlush", [](const std::string& d) {
      writeThroughFile(d + "\\raíz\\a.new", "a", true);
      ASSERT_TRUE(moveReplace(d + "\\raíz\\a.new", d + "\\raíz\\a"));
    }, ""},
    // Written again after its flush: the last bytes are what count.
    Order{"WrittenAgainAfterTheFlush", [](const std::string& d) {
      auto file = File::create(d + "\\raíz\\a.new");
      ASSERT_TRUE(file && file->writeAt(0, "a") && file->flush() && file->writeAt(1, "b") && file->close());
      ASSERT_TRUE(moveReplace(d + "\\raíz\\a.new", d + "\\raíz\\a"));
    }, "a took its name before"},
    Order{"FolderMovedWithAFileNotFlushed", [](const std::string& d) {
      writeThroughFile(d + "\\raíz\\data.new\\uno", "1", true);
      writeThroughFile(d + "\\raíz\\data.new\\sub\\dos", "2", false);
      ASSERT_TRUE(moveReplace(d + "\\raíz\\data.new", d + "\\raíz\\data"));
    }, "data.new\\sub\\dos was on the disk"},
    Order{"PointerToAFolderWithAFileNotFlushed", [](const std::string& d) {
      writeThroughFile(d + "\\raíz\\versions\\v2\\index.php", "<?php", false);
      ASSERT_TRUE(writePointer(d + "\\raíz", kActiveAppFile, d + "\\raíz\\versions\\v2"));
    }, "index.php was not on the disk"},
    // Moved in whole, its folder then named: the move carried its flushed state along.
    Order{"PointerToAFolderMovedInWhole", [](const std::string& d) {
      writeThroughFile(d + "\\raíz\\versions\\v2.new\\index.php", "<?php", true);
      ASSERT_TRUE(moveReplace(d + "\\raíz\\versions\\v2.new", d + "\\raíz\\versions\\v2"));
      ASSERT_TRUE(writePointer(d + "\\raíz", kActiveAppFile, d + "\\raíz\\versions\\v2"));
    }, ""},
    Order{"ExistingFileRewrittenInPlace", [](const std::string& d) {
      ASSERT_TRUE(writeFile(d + "\\raíz\\leído.txt", "nuevo"));
    }, "leído.txt was truncated in place"},
    // A numbered temporary left by a stopped run, taken again and moved into place.
    Order{"LeftoverNumberedTemporaryReused", [](const std::string& d) {
      ASSERT_TRUE(writeFile(d + "\\raíz\\leído.txt.new-2", "nuevo"));
      ASSERT_TRUE(moveReplace(d + "\\raíz\\leído.txt.new-2", d + "\\raíz\\leído.txt"));
    }, ""},
    // A user's file that merely ends like a temporary, rewritten where it lies.
    Order{"UsersFileWithATemporarysNameRewrittenInPlace", [](const std::string& d) {
      ASSERT_TRUE(writeFile(d + "\\raíz\\notas.part", "otro"));
    }, "notas.part was truncated in place"},
    // "complete" vouches for the version's storage as a pointer does for its folder.
    Order{"CompleteMarkOverAFileNotFlushed", [](const std::string& d) {
      writeThroughFile(d + "\\raíz\\versions\\v2\\storage\\factura.xml", "<cfdi/>", false);
      ASSERT_TRUE(markVersionComplete(d + "\\raíz", d + "\\raíz\\versions\\v2"));
    }, "factura.xml was not on the disk"},
    Order{"CompleteMarkOverFlushedFiles", [](const std::string& d) {
      writeThroughFile(d + "\\raíz\\versions\\v2\\storage\\factura.xml", "<cfdi/>", true);
      ASSERT_TRUE(markVersionComplete(d + "\\raíz", d + "\\raíz\\versions\\v2"));
    }, ""},
    Order{"OwnTemporaryRewritten", [](const std::string& d) {
      ASSERT_TRUE(writeFile(d + "\\raíz\\leído.txt.new", "1"));
      ASSERT_TRUE(writeFile(d + "\\raíz\\leído.txt.new", "2"));
    }, ""},
    // A file this run made itself, written again before anything named it.
    Order{"FileOfThisRunRewritten", [](const std::string& d) {
      ASSERT_TRUE(writeFile(d + "\\raíz\\nuevo.txt", "1"));
      ASSERT_TRUE(writeFile(d + "\\raíz\\nuevo.txt", "2"));
    }, ""},
    Order{"OutsideTheWatchedFolders", [](const std::string& d) {
      test::writeText(d + "\\fuera.txt", "viejo");
      ASSERT_TRUE(writeFile(d + "\\fuera.txt", "nuevo"));
    }, ""}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

TEST(Ledger, KeepsWhatWasNeverFlushedAndForgetsWhatWasRemoved) {
  test::ScratchDir dir;
  DiskLedger ledger;
  writeThroughFile(dir / "queda", "q", false);
  writeThroughFile(dir / "se va", "s", false);
  ASSERT_TRUE(removeEntry(dir / "se va"));
  EXPECT_EQ(ledger.unflushed(), std::vector<std::string>{dir / "queda"});
}

}  // namespace
}  // namespace qd
