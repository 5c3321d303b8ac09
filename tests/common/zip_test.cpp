#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/file.h"
#include "common/fs.h"
#include "common/zip_format.h"
#include "common/zip_reader.h"
#include "common/zip_writer.h"
#include "tests/support/scratch.h"

namespace qd {
namespace {

using test::ScratchDir;

// 2026-02-14 09:30:06 UTC in FILETIME units.
constexpr std::uint64_t kModified = (1771061406ull + 11644473600ull) * 10000000ull;

struct Content {
  std::string name;
  std::string bytes;
  bool readOnly = false;
};

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string repeatedText(std::size_t n) {
  std::string text;
  while (text.size() < n) text += "Factura CFDI 4.0, complemento de pago, nómina. ";
  text.resize(n);
  return text;
}

// Writes the entries in pieces of `piece` bytes, as a caller copying a file would.
void writeArchive(const std::string& path, const std::vector<Content>& contents,
                  zip::Limits limits = {}, std::size_t piece = 7000) {
  auto file = File::create(path);
  ASSERT_TRUE(file.has_value()) << file.error().text;
  ZipWriter zip(*file, limits);
  for (const Content& c : contents) {
    ASSERT_TRUE(zip.addEntry({.name = c.name, .size = c.bytes.size(), .modified = kModified,
                              .readOnly = c.readOnly}).has_value());
    for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
      ASSERT_TRUE(zip.write(std::string_view(c.bytes).substr(at, piece)).has_value());
    }
  }
  auto finished = zip.finish();
  ASSERT_TRUE(finished.has_value()) << finished.error().text;
  ASSERT_TRUE(file->close().has_value());
}

Result<std::string> readEntry(const ZipReader& zip, const ZipEntry& entry) {
  auto in = zip.openEntry(entry);
  if (!in) return std::unexpected(in.error());
  std::string content;
  std::array<char, 5000> buffer;
  for (;;) {
    auto got = in->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return content;
    content.append(buffer.data(), *got);
  }
}

std::uint16_t u16At(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32At(const std::string& bytes, std::size_t at) {
  return u16At(bytes, at) | std::uint32_t{u16At(bytes, at + 2)} << 16;
}

const std::vector<Content>& sampleContents() {
  static const std::vector<Content> contents = {
      {"data/vacío.txt", ""},
      {"data/b.txt", "B"},
      {"secure/clave.pem", repeatedText(5 * 1024 * 1024), true},
      {"storage/logs/Año 2026/ruido.bin", randomBytes(3 * 1024 * 1024 + 17, 7)},
      {"storage/.htaccess", "Require all denied\r\n"},
  };
  return contents;
}

void expectRoundTrip(const std::string& path, const std::vector<Content>& contents) {
  auto zip = ZipReader::open(path);
  ASSERT_TRUE(zip.has_value()) << zip.error().text;
  ASSERT_EQ(zip->entries().size(), contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const ZipEntry& e = zip->entries()[i];
    SCOPED_TRACE(contents[i].name);
    EXPECT_EQ(e.name, contents[i].name);
    EXPECT_EQ(e.method, zip::kMethodDeflate);
    EXPECT_EQ(e.size, contents[i].bytes.size());
    EXPECT_EQ(e.readOnly(), contents[i].readOnly);
    EXPECT_FALSE(e.isDirectory());
    EXPECT_EQ((e.flags & zip::kFlagUtf8) != 0, !zip::isAscii(e.name));
    EXPECT_EQ(e.modified, 1771061406);
    EXPECT_EQ(e.dosTime, zip::dosDateTime(localTimeOf(kModified)));
    auto content = readEntry(*zip, e);
    ASSERT_TRUE(content.has_value()) << content.error().text;
    EXPECT_TRUE(*content == contents[i].bytes);
  }
}

TEST(ZipWriter, RoundTripsNamesOrderContentAndMetadata) {
  ScratchDir dir;
  writeArchive(dir / "a.zip", sampleContents());
  expectRoundTrip(dir / "a.zip", sampleContents());
  // Deflate did compress: the repeated text shrinks, the random bytes barely grow.
  EXPECT_LT(statPath(dir / "a.zip")->size, 3u * 1024 * 1024 + 200 * 1024);
}

TEST(ZipWriter, TakesAnEntryWrittenInOnePieceOrByteByByte) {
  ScratchDir dir;
  const std::vector<Content> one = {{"x.txt", repeatedText(300000)}};
  writeArchive(dir / "whole.zip", one, {}, 1 << 30);
  writeArchive(dir / "bytes.zip", {{"x.txt", repeatedText(3000)}}, {}, 1);
  expectRoundTrip(dir / "whole.zip", one);
  expectRoundTrip(dir / "bytes.zip", {{"x.txt", repeatedText(3000)}});
}

TEST(ZipWriter, EmptyArchiveIsOnlyTheEndRecord) {
  ScratchDir dir;
  writeArchive(dir / "empty.zip", {});
  const std::string bytes = test::readText(dir / "empty.zip");
  ASSERT_EQ(bytes.size(), zip::kEndSize);
  EXPECT_EQ(u32At(bytes, 0), zip::kEndSignature);
  auto zip = ZipReader::open(dir / "empty.zip");
  ASSERT_TRUE(zip.has_value()) << zip.error().text;
  EXPECT_TRUE(zip->entries().empty());
}

TEST(ZipWriter, ArchiveHasNoCommentAndRecordsReadOnlyAsDosAttribute) {
  ScratchDir dir;
  writeArchive(dir / "a.zip", {{"solo-lectura.txt", "x", true}, {"normal.txt", "y"}});
  const std::string bytes = test::readText(dir / "a.zip");
  EXPECT_EQ(u16At(bytes, bytes.size() - 2), 0) << "comment length";
  auto zip = ZipReader::open(dir / "a.zip");
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(zip->entries()[0].creator >> 8, zip::kHostFat);
  EXPECT_EQ(zip->entries()[0].externalAttributes, zip::kDosReadOnly);
  EXPECT_EQ(zip->entries()[1].externalAttributes, 0u);
}

// Lowered marks put every ZIP64 form into a small archive: sizes in the local header's
// ZIP64 field, sizes and offsets in the central one, and the ZIP64 end records.
TEST(ZipWriter, UsesZip64FormsAboveTheMarks) {
  ScratchDir dir;
  const zip::Limits limits{.mark32 = 4000, .mark16 = 3};
  const std::vector<Content> contents = {
      {"pequeño.txt", "abc"},
      {"grande.bin", randomBytes(9000, 1)},
      {"lejos.txt", "def"},
      {"último.txt", repeatedText(20000)},
  };
  writeArchive(dir / "z64.zip", contents, limits);
  expectRoundTrip(dir / "z64.zip", contents);

  const std::string bytes = test::readText(dir / "z64.zip");
  const std::size_t end = bytes.size() - zip::kEndSize;
  EXPECT_EQ(u32At(bytes, end), zip::kEndSignature);
  EXPECT_EQ(u16At(bytes, end + 10), 0xFFFF) << "entry count";
  EXPECT_EQ(u32At(bytes, end + 16), 0xFFFFFFFFu) << "directory offset";
  EXPECT_EQ(u32At(bytes, end - zip::kEnd64LocatorSize), zip::kEnd64LocatorSignature);
  // The big entry's local header: ZIP64 sizes, version 4.5.
  auto zip = ZipReader::open(dir / "z64.zip");
  const std::size_t local = zip->entries()[1].headerOffset;
  EXPECT_EQ(u16At(bytes, local + 4), zip::kVersionZip64);
  EXPECT_EQ(u32At(bytes, local + 18), 0xFFFFFFFFu);
  EXPECT_EQ(u16At(bytes, local + 30 + 10), zip::kExtraZip64);
  // The first, small entry needs nothing of ZIP64.
  EXPECT_EQ(u16At(bytes, 4), zip::kVersionDeflate);
}

TEST(ZipWriter, FailsInsteadOfWritingAnEntryLargerThanItsHeaderAllowed) {
  ScratchDir dir;
  auto file = File::create(dir / "a.zip");
  ZipWriter zip(*file, {.mark32 = 4000});
  ASSERT_TRUE(zip.addEntry({.name = "crece.log", .size = 10}).has_value());
  auto grew = zip.write(randomBytes(5000, 3));
  ASSERT_FALSE(grew.has_value());
  EXPECT_EQ(grew.error().text, "comprimir crece.log: el archivo creció más allá de 4 GiB mientras se leía");
  // The first failure sticks.
  EXPECT_EQ(zip.finish().error().text, grew.error().text);
  EXPECT_EQ(zip.addEntry({.name = "otro"}).error().text, grew.error().text);
}

TEST(ZipWriter, WriteWithoutAnEntryFails) {
  ScratchDir dir;
  auto file = File::create(dir / "a.zip");
  ZipWriter zip(*file);
  EXPECT_FALSE(zip.write("x").has_value());
}

TEST(ZipWriter, FileHeaderTakesSizeTimeAndReadOnlyFromTheFile) {
  ScratchDir dir;
  test::writeText(dir / "a.txt", "12345");
  test::makeReadOnly(dir / "a.txt");
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t nowTicks = std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;

  auto header = fileHeader(dir / "a.txt");
  ASSERT_TRUE(header.has_value()) << header.error().text;
  EXPECT_EQ(header->size, 5u);
  EXPECT_TRUE(header->readOnly);
  EXPECT_LT(nowTicks - header->modified, 60ull * 10000000);
  EXPECT_TRUE(header->name.empty());

  auto missing = fileHeader(dir / "nada.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotExist(missing.error()));
}

struct DosTimeCase {
  LocalTime time;
  std::uint32_t expected;
};

class DosDateTimeTest : public testing::TestWithParam<DosTimeCase> {};

TEST_P(DosDateTimeTest, Encodes) { EXPECT_EQ(zip::dosDateTime(GetParam().time), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, DosDateTimeTest, testing::Values(
    // 2026-02-14 09:30:05: date (46 << 9 | 2 << 5 | 14), time (9 << 11 | 30 << 5 | 2).
    DosTimeCase{{2026, 2, 14, 9, 30, 5}, 0x5C4E4BC2},
    DosTimeCase{{1980, 1, 1, 0, 0, 0}, 0x00210000},
    DosTimeCase{{1601, 1, 1, 0, 0, 0}, 0x00210000},   // before 1980: its first day
    DosTimeCase{{2200, 6, 1, 12, 0, 0}, 0xFF9FBF7D}));  // after 2107: its last second

}  // namespace
}  // namespace qd
