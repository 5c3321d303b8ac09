/*
 * Checks the file helpers against real files: looking up, resolving, reading, writing, creating,
 * removing, replacing and appending. Each test builds what it needs in its own scratch folder, so
 * none relies on what another left. Failures are judged by their Windows code, by isNotExist(), or
 * by a text that names the path. The current directory is the one piece of process-wide state
 * touched, and its test puts it back.
 */
#include "common/files/fs.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/base/text.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using test::ScratchDir;

TEST(StatPath, TellsMissingFileFromMissingParent) {
  ScratchDir dir;
  auto file = statPath(dir / "nada.txt");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(isNotExist(file.error()));

  // Windows has a separate code for a missing folder on the way, and isNotExist() must accept
  // both.
  auto parent = statPath(dir / "falta\\nada.txt");
  ASSERT_FALSE(parent.has_value());
  EXPECT_EQ(parent.error().code, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(isNotExist(parent.error()));
  // rfind with position 0 matches only at the start, so this is a prefix check; what follows the
  // colon is left open.
  EXPECT_EQ(parent.error().text.rfind("consultar " + (dir / "falta\\nada.txt") + ": ", 0), 0u)
      << parent.error().text;

  // A denied entry may well exist, so it must not count as missing, while an unreachable network
  // path does.
  EXPECT_FALSE(isNotExist(Error{"acceso denegado", ERROR_ACCESS_DENIED}));
  EXPECT_TRUE(isNotExist(Error{"red", ERROR_BAD_NETPATH}));
}

TEST(StatPath, ReportsKindAndSize) {
  ScratchDir dir;
  test::writeText(dir / "a.txt", "12345");
  EXPECT_EQ(statPath(dir / "a.txt")->kind, EntryKind::file);
  EXPECT_EQ(statPath(dir / "a.txt")->size, 5u);
  EXPECT_EQ(statPath(dir.path())->kind, EntryKind::directory);
  // Windows ignores letter case in names, so the other spelling finds the same file.
  EXPECT_TRUE(exists(dir / "A.TXT"));
}

TEST(AbsolutePath, ResolvesAgainstTheCurrentDirectoryWithoutTheDisk) {
  test::ScratchDir dir;
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(dir.path()).c_str()));
  // Neither folder exists: "existe\.." cancels out in the text alone, leaving no\sí below the
  // current directory.
  EXPECT_EQ(absolutePath("no\\existe\\..\\sí"), dir / "no\\sí");
  EXPECT_EQ(absolutePath("D:/a/./b/../c"), "D:\\a\\c");
  // Restored before dir goes out of scope, since Windows will not remove a folder that is a
  // process's current directory.
  SetCurrentDirectoryW(previous);
  EXPECT_FALSE(absolutePath("").has_value());
}

TEST(ReadWriteFile, RoundTripsBytesAndNamesThePathOnFailure) {
  ScratchDir dir;
  // The length is given because the NUL would otherwise end the string after "a". The CR LF pair
  // would show any line-end translation, and 0xFF is not valid UTF-8.
  const std::string bytes("a\0b\r\n\xFFz", 7);
  ASSERT_TRUE(writeFile(dir / "datos.bin", bytes).has_value());
  EXPECT_EQ(*readFile(dir / "datos.bin"), bytes);
  ASSERT_TRUE(writeFile(dir / "datos.bin", "").has_value());  // truncates
  EXPECT_EQ(*readFile(dir / "datos.bin"), "");

  auto missing = readFile(dir / "nada.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text.rfind("abrir " + (dir / "nada.txt") + ": ", 0), 0u);

  // writeFile() does not create missing folders.
  auto noParent = writeFile(dir / "falta\\x.txt", "x");
  ASSERT_FALSE(noParent.has_value());
  EXPECT_EQ(noParent.error().code, ERROR_PATH_NOT_FOUND);
}

TEST(ReadSmallFile, ReadsUpToTheLimitAndCallsAnythingLongerDamaged) {
  ScratchDir dir;
  const std::string file = dir / "puerto.txt";
  // The limit is inclusive: 16 bytes under a limit of 16 are read, 17 are refused. The last case
  // is 8 MiB, far past the limit.
  const struct {
    std::size_t size, limit;
    bool read;
  } cases[] = {{0, 16, true}, {16, 16, true}, {17, 16, false}, {kSmallFileLimit, kSmallFileLimit, true},
               {kSmallFileLimit + 1, kSmallFileLimit, false}, {std::size_t{8} << 20, kSmallFileLimit, false}};
  for (const auto& c : cases) {
    const std::string content(c.size, '7');
    ASSERT_TRUE(writeFile(file, content).has_value());
    const auto got = readSmallFile(file, c.limit);
    EXPECT_EQ(got.has_value(), c.read) << c.size;
    if (got) EXPECT_EQ(*got, content);
    if (!got) {
      EXPECT_EQ(got.error().text, file + " está dañado: tiene más de " + std::to_string(c.limit) + " bytes");
    }
  }
  // A missing file is an error, not an empty text.
  EXPECT_FALSE(readSmallFile(dir / "no-existe.txt").has_value());
}

TEST(CreateDirectories, CreatesEveryMissingParentAndAcceptsExisting) {
  ScratchDir dir;
  const std::string deep = dir / "uno\\dos\\tres";
  ASSERT_TRUE(createDirectories(deep).has_value());
  EXPECT_EQ(statPath(deep)->kind, EntryKind::directory);
  // Repeated on the folder just made, now with a trailing separator.
  EXPECT_TRUE(createDirectories(deep + "\\").has_value());
}

TEST(CreateDirectories, FailsWhereAFileStandsInTheWay) {
  ScratchDir dir;
  test::writeText(dir / "archivo", "x");
  auto made = createDirectories(dir / "archivo\\sub");
  ASSERT_FALSE(made.has_value());
  EXPECT_NE(made.error().text.find(dir / "archivo"), std::string::npos) << made.error().text;
}

TEST(RemoveEntry, DeletesReadOnlyFilesAndEmptyDirectoriesOnly) {
  ScratchDir dir;
  test::writeText(dir / "solo-lectura.txt", "x");
  test::makeReadOnly(dir / "solo-lectura.txt");
  // Confirms the attribute took hold; without it the removal below would prove nothing, as a plain
  // DeleteFile refuses only read-only files.
  ASSERT_TRUE(statPath(dir / "solo-lectura.txt")->readOnly);
  EXPECT_TRUE(removeEntry(dir / "solo-lectura.txt").has_value());
  EXPECT_FALSE(exists(dir / "solo-lectura.txt"));

  test::makeDirectory(dir / "vacia");
  EXPECT_TRUE(removeEntry(dir / "vacia").has_value());
  EXPECT_FALSE(exists(dir / "vacia"));

  // Removal does not descend: a folder with content is refused and the content stays.
  test::writeText(dir / "llena\\x.txt", "x");
  EXPECT_FALSE(removeEntry(dir / "llena").has_value());
  EXPECT_TRUE(exists(dir / "llena\\x.txt"));

  EXPECT_TRUE(isNotExist(removeEntry(dir / "nada").error()));
}

TEST(MoveReplace, ReplacesAnExistingTarget) {
  ScratchDir dir;
  test::writeText(dir / "nuevo", "nuevo");
  test::writeText(dir / "destino", "viejo");
  ASSERT_TRUE(moveReplace(dir / "nuevo", dir / "destino").has_value());
  EXPECT_EQ(test::readText(dir / "destino"), "nuevo");
  EXPECT_FALSE(exists(dir / "nuevo"));
  // The first move took the source away, so the repeat fails as not found.
  EXPECT_TRUE(isNotExist(moveReplace(dir / "nuevo", dir / "destino").error()));
}

TEST(AppendFile, AppendsAcrossOpenings) {
  ScratchDir dir;
  const std::string log = dir / "registro.log";
  {
    auto file = AppendFile::open(log);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->append("uno\r\n").has_value());
  }
  {
    // The first block has closed its file, so this opening must keep "uno" and write after it.
    auto file = AppendFile::open(log);
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->append("dos\r\n").has_value());
    // Flushed at once: another reader sees the line while the file is still open.
    EXPECT_EQ(test::readText(log), "uno\r\ndos\r\n");
  }
  EXPECT_FALSE(statPath(log)->readOnly);
  // Opening makes a missing log, as the first block showed, but not a missing folder.
  EXPECT_FALSE(AppendFile::open(dir / "falta\\x.log").has_value());
}

}  // namespace
}  // namespace qd
