#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "common/base/clock.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/zip/parallel_deflate.h"
#include "common/base/text.h"
#include "common/zip/zip_format.h"
#include "common/zip/zip_reader.h"
#include "common/zip/zip_writer.h"
#include "tests/support/scratch.h"
#include "tests/support/zip_samples.h"

namespace qd {
namespace {

using test::randomBytes;
using test::repeatedText;
using test::sampleContents;
using test::ScratchDir;
using test::writeZip;
using test::ZipContent;

// The sample time as an MS-DOS date and time, by Windows' own conversions: UTC to local time,
// then FileTimeToDosDateTime (date in the high half).
std::uint32_t sampleDosTime() {
  FILETIME utc{static_cast<DWORD>(test::kSampleModified), static_cast<DWORD>(test::kSampleModified >> 32)};
  SYSTEMTIME utcParts, localParts;
  FILETIME local;
  WORD date = 0, time = 0;
  EXPECT_TRUE(FileTimeToSystemTime(&utc, &utcParts) &&
              SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &localParts) &&
              SystemTimeToFileTime(&localParts, &local) && FileTimeToDosDateTime(&local, &date, &time));
  return std::uint32_t{date} << 16 | time;
}

void expectRoundTrip(const std::string& path, const std::vector<ZipContent>& contents) {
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
    EXPECT_EQ(e.modified, test::kSampleUnixTime);
    EXPECT_EQ(e.dosTime, sampleDosTime());
    auto content = test::readZipEntry(*zip, e);
    ASSERT_TRUE(content.has_value()) << content.error().text;
    EXPECT_TRUE(*content == contents[i].bytes);
  }
}

TEST(ZipWriter, RoundTripsNamesOrderContentAndMetadata) {
  ScratchDir dir;
  ASSERT_TRUE(writeZip(dir / "a.zip", sampleContents()).has_value());
  expectRoundTrip(dir / "a.zip", sampleContents());
  // Deflate did compress: the repeated text shrinks, the random bytes barely grow.
  EXPECT_LT(statPath(dir / "a.zip")->size, 3u * 1024 * 1024 + 200 * 1024);
}

TEST(ZipWriter, TakesAnEntryWrittenInOnePieceOrByteByByte) {
  ScratchDir dir;
  const std::vector<ZipContent> one = {{"x.txt", repeatedText(300000)}};
  ASSERT_TRUE(writeZip(dir / "whole.zip", one, {}, 1 << 30).has_value());
  ASSERT_TRUE(writeZip(dir / "bytes.zip", {{"x.txt", repeatedText(3000)}}, {}, 1).has_value());
  expectRoundTrip(dir / "whole.zip", one);
  expectRoundTrip(dir / "bytes.zip", {{"x.txt", repeatedText(3000)}});
}

// Large entries are compressed in blocks on worker threads; the blocks are cut where the input
// falls, so the archive is the same byte for byte whatever the number of workers.
TEST(ZipWriter, WorkerThreadsChangeNoByte) {
  ScratchDir dir;
  constexpr std::size_t kBlock = ParallelDeflate::kBlockSize;
  std::vector<ZipContent> contents;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1,
                           5 * kBlock + 17, 40 * kBlock}) {
    contents.push_back({format("texto%d", size), repeatedText(size)});
    contents.push_back({format("ruido%d", size), randomBytes(size, 5)});
  }
  // Many small files: the queue between the caller and the workers fills and drains many
  // times over (more entries than it holds blocks).
  for (int i = 0; i < 300; ++i) {
    contents.push_back({format("cfdi/f%03d.xml", i), repeatedText(static_cast<std::size_t>(200 + 37 * i))});
  }
  // Repeats that reach back across the block seams.
  const std::string run = randomBytes(20000, 9);
  std::string repeated;
  while (repeated.size() < 4 * kBlock) repeated += run;
  contents.push_back({"repetido", repeated});

  std::string first;
  for (unsigned workers : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(workers);
    const std::string path = dir / format("w%d.zip", workers);
    auto file = File::create(path);
    ZipWriter zip(*file, {}, workers);
    for (const ZipContent& c : contents) {
      ASSERT_TRUE(zip.addEntry({.name = c.name, .size = c.bytes.size()}).has_value());
      ASSERT_TRUE(zip.write(c.bytes).has_value());
    }
    ASSERT_TRUE(zip.finish().has_value());
    ASSERT_TRUE(file->close().has_value());
    const std::string bytes = test::readText(path);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first);
  }
  auto zip = ZipReader::open(dir / "w2.zip");
  ASSERT_TRUE(zip.has_value());
  ASSERT_EQ(zip->entries().size(), contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    auto content = test::readZipEntry(*zip, zip->entries()[i]);
    ASSERT_TRUE(content.has_value()) << content.error().text;
    EXPECT_TRUE(*content == contents[i].bytes) << contents[i].name;
  }
  // Each block is primed with the input before it, so the repeats are found across the seams.
  // Unprimed, every one of the four blocks would store the run again.
  EXPECT_LT(zip->entries().back().compressedSize, 2 * run.size());
}

// Data that Deflate cannot shrink is kept as stored blocks (RFC 1951, 3.2.4: a header byte
// with BTYPE 00, then LEN and its complement, then LEN bytes as they are), at most 65,535 bytes
// each; the last block of the entry carries BFINAL. Compressible data is still compressed.
TEST(ZipWriter, KeepsIncompressibleDataAsStoredBlocks) {
  ScratchDir dir;
  const std::string noise = randomBytes(200000, 11);
  ASSERT_TRUE(writeZip(dir / "a.zip", {{"ruido.pdf", noise}, {"texto.xml", repeatedText(200000)}})
                  .has_value());
  auto zip = ZipReader::open(dir / "a.zip");
  ASSERT_TRUE(zip.has_value()) << zip.error().text;
  ASSERT_EQ(zip->entries().size(), 2u);
  const std::string bytes = test::readText(dir / "a.zip");
  const ZipEntry& stored = zip->entries()[0];
  std::size_t at = stored.headerOffset + 30 + test::get16(bytes, stored.headerOffset + 26) +
                   test::get16(bytes, stored.headerOffset + 28);
  const std::size_t dataStart = at;
  std::string content;
  bool final = false;
  while (!final) {
    ASSERT_LT(at + 5, bytes.size());
    const auto header = static_cast<unsigned char>(bytes[at]);
    ASSERT_EQ(header & 0x06, 0) << "BTYPE at " << at;
    final = (header & 1) != 0;
    const std::uint16_t length = test::get16(bytes, at + 1);
    ASSERT_EQ(test::get16(bytes, at + 3), static_cast<std::uint16_t>(~length));
    content += bytes.substr(at + 5, length);
    at += 5 + length;
  }
  EXPECT_TRUE(content == noise);
  EXPECT_EQ(stored.compressedSize, at - dataStart);
  EXPECT_LT(zip->entries()[1].compressedSize, 200000u / 10);
}

TEST(ZipWriter, EmptyArchiveIsOnlyTheEndRecord) {
  ScratchDir dir;
  ASSERT_TRUE(writeZip(dir / "empty.zip", {}).has_value());
  const std::string bytes = test::readText(dir / "empty.zip");
  ASSERT_EQ(bytes.size(), zip::kEndSize);
  EXPECT_EQ(test::get32(bytes, 0), zip::kEndSignature);
  auto zip = ZipReader::open(dir / "empty.zip");
  ASSERT_TRUE(zip.has_value()) << zip.error().text;
  EXPECT_TRUE(zip->entries().empty());
}

TEST(ZipWriter, ArchiveHasNoCommentAndRecordsReadOnlyAsDosAttribute) {
  ScratchDir dir;
  ASSERT_TRUE(
      writeZip(dir / "a.zip", {{"solo-lectura.txt", "x", true}, {"normal.txt", "y"}}).has_value());
  const std::string bytes = test::readText(dir / "a.zip");
  EXPECT_EQ(test::get16(bytes, bytes.size() - 2), 0) << "comment length";
  auto zip = ZipReader::open(dir / "a.zip");
  ASSERT_TRUE(zip.has_value());
  ASSERT_EQ(zip->entries().size(), 2u);
  EXPECT_EQ(zip->entries()[0].creator >> 8, zip::kHostFat);
  EXPECT_EQ(zip->entries()[0].externalAttributes, zip::kDosReadOnly);
  EXPECT_EQ(zip->entries()[1].externalAttributes, 0u);
}

// Lowered marks put every ZIP64 form into a small archive: sizes in the local header's
// ZIP64 field, sizes and offsets in the central one, and the ZIP64 end records.
TEST(ZipWriter, UsesZip64FormsAboveTheMarks) {
  ScratchDir dir;
  const zip::Limits limits{.mark32 = 4000, .mark16 = 3};
  const std::vector<ZipContent> contents = {
      {"pequeño.txt", "abc"},
      {"grande.bin", randomBytes(9000, 1)},
      {"lejos.txt", "def"},
      {"último.txt", repeatedText(20000)},
  };
  ASSERT_TRUE(writeZip(dir / "z64.zip", contents, limits).has_value());
  expectRoundTrip(dir / "z64.zip", contents);

  const std::string bytes = test::readText(dir / "z64.zip");
  const std::size_t end = bytes.size() - zip::kEndSize;
  EXPECT_EQ(test::get32(bytes, end), zip::kEndSignature);
  EXPECT_EQ(test::get16(bytes, end + 10), 0xFFFF) << "entry count";
  EXPECT_EQ(test::get32(bytes, end + 16), 0xFFFFFFFFu) << "directory offset";
  EXPECT_EQ(test::get32(bytes, end - zip::kEnd64LocatorSize), zip::kEnd64LocatorSignature);
  // The big entry's local header: ZIP64 sizes, version 4.5.
  auto zip = ZipReader::open(dir / "z64.zip");
  ASSERT_TRUE(zip.has_value()) << zip.error().text;
  ASSERT_EQ(zip->entries().size(), contents.size());
  const std::size_t local = zip->entries()[1].headerOffset;
  EXPECT_EQ(test::get16(bytes, local + 4), zip::kVersionZip64);
  EXPECT_EQ(test::get32(bytes, local + 18), 0xFFFFFFFFu);
  EXPECT_EQ(test::get16(bytes, local + 30 + 10), zip::kExtraZip64);
  // The first, small entry needs nothing of ZIP64.
  EXPECT_EQ(test::get16(bytes, 4), zip::kVersionDeflate);
}

// The mark itself is the first size that takes the ZIP64 form: 0xFFFFFFFF in a size field
// means "see the ZIP64 field", so a size of exactly that value cannot stand there.
TEST(ZipWriter, ASizeAtTheMarkTakesTheZip64FormAndOneBelowItDoesNot) {
  ScratchDir dir;
  const std::vector<ZipContent> contents = {{"justo.txt", repeatedText(4000)},
                                            {"menos.txt", repeatedText(3999)}};
  ASSERT_TRUE(writeZip(dir / "marca.zip", contents, {.mark32 = 4000}).has_value());
  expectRoundTrip(dir / "marca.zip", contents);

  const std::string bytes = test::readText(dir / "marca.zip");
  const std::size_t directory = test::get32(bytes, bytes.size() - zip::kEndSize + 16);
  const std::size_t second = directory + zip::kCentralHeaderSize + test::get16(bytes, directory + 28) +
                             test::get16(bytes, directory + 30) + test::get16(bytes, directory + 32);
  EXPECT_EQ(test::get32(bytes, directory + 24), 0xFFFFFFFFu) << "justo.txt";
  EXPECT_EQ(test::get32(bytes, second + 24), 3999u) << "menos.txt";
}

TEST(ZipWriter, FailsInsteadOfWritingAnEntryLargerThanItsHeaderAllowed) {
  ScratchDir dir;
  auto file = File::create(dir / "a.zip");
  ZipWriter zip(*file, {.mark32 = 4000});
  ASSERT_TRUE(zip.addEntry({.name = "crece.log", .size = 10}).has_value());
  auto grew = zip.write(randomBytes(5000, 3));
  ASSERT_FALSE(grew.has_value());
  EXPECT_EQ(grew.error().text,
            "comprimir crece.log: el archivo creció más allá de 4 GiB mientras se leía");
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

TEST_P(DosDateTimeTest, Encodes) {
  EXPECT_EQ(zip::dosDateTime(GetParam().time), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosDateTimeTest,
    testing::Values(
        // 2026-02-14 09:30:05: date (46 << 9 | 2 << 5 | 14), time (9 << 11 | 30 << 5 | 2).
        DosTimeCase{{2026, 2, 14, 9, 30, 5}, 0x5C4E4BC2},
        DosTimeCase{{1980, 1, 1, 0, 0, 0}, 0x00210000},
        DosTimeCase{{1601, 1, 1, 0, 0, 0}, 0x00210000},     // before 1980: its first day
        DosTimeCase{{2200, 6, 1, 12, 0, 0}, 0xFF9FBF7D}));  // after 2107: its last second

}  // namespace
}  // namespace qd
