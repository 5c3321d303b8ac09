#include "common/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/files/fs.h"
#include "common/base/text.h"
#include "common/zip/zip_format.h"
#include "tests/support/scratch.h"
#include "tests/support/zip_craft.h"
#include "tests/support/zip_samples.h"

namespace qd {
namespace {

using test::get16;
using test::get32;
using test::put16;
using test::put32;
using test::ScratchDir;

const std::string kFirst = test::repeatedText(2000);

// Two entries, "a.txt" (compressible) and "b.txt".
std::string sampleArchive(const ScratchDir& dir) {
  const std::string path = dir / "muestra.zip";
  EXPECT_TRUE(test::writeZip(path, {{"a.txt", kFirst}, {"b.txt", "ok"}}).has_value());
  return test::readText(path);
}

// Where the first central record starts.
std::size_t directoryOf(const std::string& bytes) { return get32(bytes, bytes.size() - 6); }

// Opens the archive and reads every entry; the first error, or nothing.
std::optional<Error> readEverything(const std::string& path) {
  auto zip = ZipReader::open(path);
  if (!zip) return zip.error();
  std::array<char, 4096> buffer;
  for (const ZipEntry& e : zip->entries()) {
    auto in = zip->openEntry(e);
    if (!in) return in.error();
    for (;;) {
      auto got = in->read(buffer);
      if (!got) return got.error();
      if (*got == 0) break;
    }
  }
  return std::nullopt;
}

struct DamageCase {
  const char* what;
  std::function<void(std::string& bytes)> damage;
  const char* entry;  // the entry named in the error, or nullptr for the whole archive
  const char* error;
};

class DamagedArchive : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchive, GivesAClearError) {
  ScratchDir dir;
  std::string bytes = sampleArchive(dir);
  GetParam().damage(bytes);
  const std::string path = dir / "dañado.zip";
  test::writeText(path, bytes);

  const auto error = readEverything(path);
  ASSERT_TRUE(error.has_value());
  const std::string expected =
      GetParam().entry ? format("leer %s del ZIP %s: %s", GetParam().entry, path, GetParam().error)
                       : format("leer el ZIP %s: %s", path, GetParam().error);
  EXPECT_EQ(error->text, expected);
}

constexpr std::size_t kCrc = 16, kCompressed = 20, kSize = 24, kOffset = 42;

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedArchive,
    testing::Values(
        DamageCase{"not a zip", [](std::string& b) { b = "hola, no soy un ZIP"; }, nullptr,
                   "no es un archivo ZIP (falta el final del directorio central)"},
        DamageCase{"empty file", [](std::string& b) { b.clear(); }, nullptr,
                   "no es un archivo ZIP (falta el final del directorio central)"},
        DamageCase{"end record cut short", [](std::string& b) { b.resize(b.size() - 1); }, nullptr,
                   "no es un archivo ZIP (falta el final del directorio central)"},
        DamageCase{"directory beyond the file",
                   [](std::string& b) { put32(b, b.size() - 6, 0x7FFFFFF0); }, nullptr,
                   "el directorio central está dañado"},
        DamageCase{"directory size beyond the file",
                   [](std::string& b) { put32(b, b.size() - 10, 0x7FFFFFF0); }, nullptr,
                   "el directorio central está dañado"},
        DamageCase{"more entries counted than there are room for",
                   [](std::string& b) { put16(b, b.size() - 12, 60000); }, nullptr,
                   "el directorio central está dañado"},
        DamageCase{"fewer entries counted", [](std::string& b) { put16(b, b.size() - 12, 1); },
                   nullptr, "el número de entradas no coincide"},
        DamageCase{"central signature broken", [](std::string& b) { b[directoryOf(b)] = 'X'; },
                   nullptr, "el directorio central está dañado"},
        DamageCase{"name runs past the directory",
                   [](std::string& b) { put16(b, directoryOf(b) + 28, 0xFFFF); }, nullptr,
                   "el directorio central está dañado"},
        DamageCase{"ZIP64 mark without its field",
                   [](std::string& b) { put32(b, directoryOf(b) + kSize, 0xFFFFFFFF); }, nullptr,
                   "falta el campo ZIP64 de a.txt"},
        DamageCase{"CRC mismatch",
                   [](std::string& b) { put32(b, directoryOf(b) + kCrc, 0x12345678); }, "a.txt",
                   "la suma de comprobación CRC-32 no coincide"},
        DamageCase{"declared size too large",
                   [](std::string& b) {
                     put32(b, directoryOf(b) + kSize,
                           static_cast<std::uint32_t>(kFirst.size() + 1));
                   },
                   "a.txt", "el contenido es más corto que su tamaño declarado"},
        DamageCase{"declared size too small",
                   [](std::string& b) { put32(b, directoryOf(b) + kSize, 10); }, "a.txt",
                   "el contenido es más largo que su tamaño declarado"},
        DamageCase{"compressed data cut short",
                   [](std::string& b) { put32(b, directoryOf(b) + kCompressed, 20); }, "a.txt",
                   "los datos comprimidos terminan antes de tiempo"},
        DamageCase{"compressed data garbled",
                   [](std::string& b) { b[30 + 5 + get16(b, 28)] = '\xFF'; }, "a.txt",
                   "los datos comprimidos están dañados"},
        DamageCase{"local header moved away",
                   [](std::string& b) { put32(b, directoryOf(b) + kOffset, 0x7FFFFFF0); }, "a.txt",
                   "la cabecera local está fuera del archivo"},
        DamageCase{"local header signature broken", [](std::string& b) { b[0] = 'X'; }, "a.txt",
                   "la cabecera local está dañada"},
        DamageCase{"compressed size beyond the data",
                   [](std::string& b) { put32(b, directoryOf(b) + kCompressed, 0x7FFFFFF0); },
                   "a.txt", "los datos están fuera del archivo"},
        DamageCase{"unsupported method", [](std::string& b) { put16(b, directoryOf(b) + 10, 12); },
                   "a.txt", "el método de compresión 12 no se admite"},
        DamageCase{"encrypted entry",
                   [](std::string& b) { put16(b, directoryOf(b) + 8, zip::kFlagEncrypted); },
                   "a.txt", "las entradas cifradas no se admiten"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return test::caseName(info.param.what); });

// Archives laid out by hand: what the reader refuses or accepts as the directory describes
// them, before any entry is unpacked.
struct CraftedCase {
  const char* what;
  std::function<std::string()> archive;
  const char* error;  // after "leer el ZIP <path>: ", or nullptr when every entry reads
};

class CraftedArchive : public testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedArchive, IsJudgedByItsDirectory) {
  ScratchDir dir;
  const std::string path = dir / "hecho.zip";
  test::writeText(path, GetParam().archive());
  const auto error = readEverything(path);
  if (GetParam().error == nullptr) {
    EXPECT_FALSE(error.has_value()) << error->text;
  } else {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text, format("leer el ZIP %s: %s", path, GetParam().error));
  }
}

// Ten directory records over one run of eight million zeros: 80 MB out of 8 kB.
std::string tenRecordsOverOneRun() {
  std::vector<test::CraftEntry> entries{test::deflatedZeros("0.bin", 8 << 20)};
  for (std::size_t i = 1; i < 10; ++i) {
    test::CraftEntry copy = entries[0];
    copy.name = std::to_string(i) + ".bin";
    copy.data.clear();
    copy.sharesHeaderOf = 0;
    entries.push_back(copy);
  }
  return test::craftZip(entries);
}

// The first entry's data is declared 40 bytes longer, running over the second's header.
std::string dataOverTheNextHeader() {
  std::string bytes = test::craftZip({test::storedEntry("a.txt", test::repeatedText(100)),
                                      test::storedEntry("b.txt", "segundo")});
  put32(bytes, directoryOf(bytes) + kCompressed, 140);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CraftedArchive,
    testing::Values(
        CraftedCase{"records sharing one local header", tenRecordsOverOneRun,
                    "las entradas 0.bin y 1.bin se solapan"},
        CraftedCase{"data over the next header", dataOverTheNextHeader,
                    "las entradas a.txt y b.txt se solapan"},
        CraftedCase{"entries side by side",
                    [] {
                      return test::craftZip({test::storedEntry("a.txt", "uno"),
                                             test::deflatedZeros("ceros.bin", 70000),
                                             test::storedEntry("c/", "")});
                    },
                    nullptr},
        CraftedCase{"ZIP64 end with every classic field marked",
                    [] {
                      return test::craftZip({test::storedEntry("a.txt", "uno"),
                                             test::storedEntry("b.txt", "dos")},
                                            {.zip64End = true});
                    },
                    nullptr},
        CraftedCase{"classic disk fields marked without a ZIP64 end",
                    [] {
                      std::string bytes = test::craftZip({test::storedEntry("a.txt", "uno")});
                      put16(bytes, bytes.size() - 18, 0xFFFF);
                      put16(bytes, bytes.size() - 16, 0xFFFF);
                      return bytes;
                    },
                    "los ZIP de varios discos no se admiten"},
        CraftedCase{"ZIP64 end on a second disk",
                    [] {
                      std::string bytes = test::craftZip({test::storedEntry("a.txt", "uno")},
                                                         {.zip64End = true});
                      put32(bytes, bytes.size() - 22 - 20 - 56 + 16, 1);  // this disk
                      return bytes;
                    },
                    "los ZIP de varios discos no se admiten"},
        CraftedCase{"ZIP64 locator counting two disks",
                    [] {
                      std::string bytes = test::craftZip({test::storedEntry("a.txt", "uno")},
                                                         {.zip64End = true});
                      put32(bytes, bytes.size() - 22 - 4, 2);
                      return bytes;
                    },
                    "los ZIP de varios discos no se admiten"}),
    [](const testing::TestParamInfo<CraftedCase>& info) { return test::caseName(info.param.what); });

// "a.txt" holds 100 bytes and its local header 35: "b.txt"'s header starts at byte 135. The
// first entry's data is declared `declared` bytes long.
struct OverlapCase {
  std::uint32_t declared;
  const char* openError;   // the archive is refused as it is opened; nullptr: it opens
  const char* entryError;  // then a.txt is refused as it is opened; nullptr: it reads whole
};

class OverlapTest : public testing::TestWithParam<OverlapCase> {};

// Data that ends one byte into the next local header overlaps it. The directory alone can
// only tell with the smallest local header (30 bytes: local names and extra fields have their
// own lengths), so up to five bytes more are found when the entry is opened.
TEST_P(OverlapTest, RefusesDataThatRunsIntoTheNextHeader) {
  ScratchDir dir;
  std::string bytes = test::craftZip({test::storedEntry("a.txt", test::repeatedText(100)),
                                      test::storedEntry("b.txt", "segundo")});
  ASSERT_EQ(get32(bytes, directoryOf(bytes) + 46 + 5 + kOffset), 135u);  // b.txt's header
  put32(bytes, directoryOf(bytes) + kCompressed, GetParam().declared);
  const std::string path = dir / "solapa.zip";
  test::writeText(path, bytes);
  auto zip = ZipReader::open(path);
  if (GetParam().openError != nullptr) {
    ASSERT_FALSE(zip.has_value());
    EXPECT_EQ(zip.error().text, format("leer el ZIP %s: %s", path, GetParam().openError));
    return;
  }
  ASSERT_TRUE(zip.has_value()) << zip.error().text;
  ASSERT_EQ(zip->entries().size(), 2u);
  auto first = test::readZipEntry(*zip, zip->entries()[0]);
  if (GetParam().entryError == nullptr) {
    EXPECT_EQ(first.value_or("error"), test::repeatedText(100));
  } else {
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().text, format("leer a.txt del ZIP %s: %s", path, GetParam().entryError));
  }
  EXPECT_EQ(test::readZipEntry(*zip, zip->entries()[1]).value_or("error"), "segundo");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlapTest,
    testing::Values(
        OverlapCase{100, nullptr, nullptr},
        OverlapCase{101, nullptr, "los datos se solapan con la entrada siguiente"},
        OverlapCase{105, nullptr, "los datos se solapan con la entrada siguiente"},
        OverlapCase{106, "las entradas a.txt y b.txt se solapan", nullptr}),
    [](const testing::TestParamInfo<OverlapCase>& info) {
      return "Declared" + std::to_string(info.param.declared);
    });

struct SizeCase {
  std::uint64_t limit;
  const char* error;  // nullptr: accepted
};

class UnpackedSizeTest : public testing::TestWithParam<SizeCase> {};

// Two entries of 600 and 424 bytes: 1,024 in all.
TEST_P(UnpackedSizeTest, CountsEveryEntrysDeclaredSize) {
  ScratchDir dir;
  const std::string path = dir / "tamaño.zip";
  test::writeText(path, test::craftZip({test::storedEntry("a.bin", std::string(600, 'a')),
                                        test::deflatedZeros("b.bin", 424)}));
  auto zip = ZipReader::open(path, {.sha256 = "", .maxUnpackedSize = GetParam().limit});
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(zip.has_value()) << zip.error().text;
  } else {
    ASSERT_FALSE(zip.has_value());
    EXPECT_EQ(zip.error().text, GetParam().error);
  }
}

// The limit is shown in megabytes, rounded up.
INSTANTIATE_TEST_SUITE_P(
    Table, UnpackedSizeTest,
    testing::Values(SizeCase{1024, nullptr}, SizeCase{UINT64_MAX, nullptr},
                    SizeCase{1023, "ZIP demasiado grande: descomprimido ocuparía más de 1 MB"},
                    SizeCase{600, "ZIP demasiado grande: descomprimido ocuparía más de 1 MB"},
                    SizeCase{0, "ZIP demasiado grande: descomprimido ocuparía más de 0 MB"}));

struct KindCase {
  std::uint8_t host;
  std::uint32_t attributes;
  const char* name;
  bool directory;
  bool readOnly;
};

class EntryKindTest : public testing::TestWithParam<KindCase> {};

TEST_P(EntryKindTest, ReadsAttributesAsTheirHostWritesThem) {
  ZipEntry e;
  e.creator = static_cast<std::uint16_t>(GetParam().host << 8 | 20);
  e.externalAttributes = GetParam().attributes;
  e.name = GetParam().name;
  EXPECT_EQ(e.isDirectory(), GetParam().directory);
  EXPECT_EQ(e.readOnly(), GetParam().readOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryKindTest,
    testing::Values(KindCase{zip::kHostFat, 0x10, "d", true, false},
                    KindCase{zip::kHostNtfs, 0x11, "d", true, true},
                    KindCase{zip::kHostFat, 0x20, "f", false, false},
                    KindCase{zip::kHostFat, 0x01, "f", false, true},
                    KindCase{zip::kHostUnix, 0040755u << 16, "d", true, false},
                    KindCase{zip::kHostUnix, 0100644u << 16 | 0x10, "f", false, false},
                    KindCase{zip::kHostMacOsX, 0040755u << 16, "d", true, false},
                    KindCase{zip::kHostUnix, 0100444u << 16 | 0x01, "f", false, false},
                    KindCase{zip::kHostUnix, 0100644u << 16, "d/", true, false},
                    KindCase{5, 0x10, "f", false,
                             false}));  // an unknown host: only the name counts

TEST(ZipReader, MissingArchiveIsTheFileSystemsError) {
  ScratchDir dir;
  auto zip = ZipReader::open(dir / "nada.zip");
  ASSERT_FALSE(zip.has_value());
  EXPECT_TRUE(isNotExist(zip.error()));
}

TEST(ZipReader, AcceptsAnArchiveComment) {
  ScratchDir dir;
  std::string bytes = sampleArchive(dir);
  put16(bytes, bytes.size() - 2, 9);
  bytes += "comentari";
  test::writeText(dir / "c.zip", bytes);
  EXPECT_FALSE(readEverything(dir / "c.zip").has_value());
}

// What a damaged archive gave: the first error, or every entry's content in order.
struct Outcome {
  std::optional<Error> error;
  std::vector<std::string> contents;
};

// Reads everything with a bound on the work: every read call must deliver bytes or end the
// entry, and no entry may deliver more than its declared size. A reader that spins on a
// damaged archive fails here instead of stalling the run.
Outcome readBounded(const std::string& path, std::string& where) {
  Outcome out;
  auto zip = ZipReader::open(path);
  if (!zip) return {zip.error(), {}};
  std::array<char, 4096> buffer;
  for (const ZipEntry& e : zip->entries()) {
    auto in = zip->openEntry(e);
    if (!in) return {in.error(), {}};
    std::string content;
    for (;;) {
      auto got = in->read(buffer);
      if (!got) return {got.error(), {}};
      if (*got == 0) break;
      content.append(buffer.data(), *got);
      if (content.size() > e.size) {
        where = "more than the declared size of " + e.name;
        return out;
      }
    }
    out.contents.push_back(std::move(content));
  }
  return out;
}

// Whatever single byte is damaged, the reader ends with one of two results: an error, or the
// very contents that were written (a damaged time, attribute or comment field changes no
// byte of content). Wherever the file is cut, it is an error.
TEST(ZipReader, SurvivesEveryDamagedByteAndEveryCut) {
  ScratchDir dir;
  const std::string good = sampleArchive(dir);
  const std::vector<std::string> written = {kFirst, "ok"};
  const std::string path = dir / "x.zip";
  int errors = 0, clean = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (unsigned char flip : {0x01, 0xFF}) {
      SCOPED_TRACE(format("byte %d xor %d", static_cast<int>(i), static_cast<int>(flip)));
      std::string bytes = good;
      bytes[i] = static_cast<char>(bytes[i] ^ flip);
      test::writeText(path, bytes);
      std::string overrun;
      const Outcome outcome = readBounded(path, overrun);
      ASSERT_EQ(overrun, "");
      if (outcome.error) {
        ++errors;
        EXPECT_NE(outcome.error->text.find(path), std::string::npos) << outcome.error->text;
      } else {
        ++clean;
        EXPECT_EQ(outcome.contents, written);
      }
    }
  }
  // Both kinds happen: a flipped CRC byte must fail, a flipped time byte must not.
  EXPECT_GT(errors, 0);
  EXPECT_GT(clean, 0);
  for (std::size_t size = 0; size < good.size(); ++size) {
    test::writeText(path, good.substr(0, size));
    std::string overrun;
    EXPECT_TRUE(readBounded(path, overrun).error.has_value()) << "cut at " << size;
    EXPECT_EQ(overrun, "") << "cut at " << size;
  }
}

}  // namespace
}  // namespace qd
