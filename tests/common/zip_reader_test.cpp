#include "common/zip_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/text.h"
#include "common/zip_format.h"
#include "tests/support/scratch.h"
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
