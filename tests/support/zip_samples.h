// Archives for the ZIP tests, written with our own writer, and the contents they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/zip/zip_format.h"
#include "common/zip/zip_reader.h"

namespace qd::test {

struct ZipContent {
  std::string name;
  std::string bytes;
  bool readOnly = false;
};

// 2026-02-14 09:30:06 UTC in FILETIME units; every sample entry carries it.
constexpr std::int64_t kSampleUnixTime = 1771061406;
constexpr std::uint64_t kSampleModified = (kSampleUnixTime + 11644473600ull) * 10000000ull;

std::string randomBytes(std::size_t n, unsigned seed);
std::string repeatedText(std::size_t n);

// Entries with every kind of name and content the writer must handle: empty, tiny, larger
// than its buffer, incompressible, read-only, non-ASCII names.
const std::vector<ZipContent>& sampleContents();

// Writes the entries with their content in pieces of `piece` bytes, as a caller copying a
// file would.
Status writeZip(const std::string& path, const std::vector<ZipContent>& contents,
                zip::Limits limits = {}, std::size_t piece = 7000);

// Little-endian fields in an archive's bytes, for tests that look at records or damage them.
std::uint16_t get16(const std::string& bytes, std::size_t at);
std::uint32_t get32(const std::string& bytes, std::size_t at);
void put16(std::string& bytes, std::size_t at, std::uint16_t v);
void put32(std::string& bytes, std::size_t at, std::uint32_t v);

// An entry's whole content through its stream.
Result<std::string> readZipEntry(const ZipReader& zip, const ZipEntry& entry);

// A table row's description as a test name: letters and digits, the rest underscores.
std::string caseName(std::string_view what);

}  // namespace qd::test
