/*
 * Makes reproducible contents, writes them to an archive through ZipWriter, and reads entries back
 * through ZipReader's stream. The field helpers patch or inspect the raw bytes of an archive held
 * in a string, at offsets the caller works out. Errors from the file, the writer and the reader
 * are passed to the caller unchanged, the first one ending the work.
 */
#include "tests/support/zip_samples.h"

#include <array>
#include <cctype>
#include <random>

#include "common/files/file.h"
#include "common/zip/zip_writer.h"

namespace qd::test {

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  // The standard fixes the output of mt19937, so a seed gives the same bytes everywhere; the cast
  // keeps the low 8 bits of each number.
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string repeatedText(std::size_t n) {
  std::string text;
  while (text.size() < n) text += "Factura CFDI 4.0, complemento de pago, nómina. ";
  text.resize(n);
  return text;
}

const std::vector<ZipContent>& sampleContents() {
  static const std::vector<ZipContent> contents = {
      {"data/vacío.txt", ""},
      {"data/b.txt", "B"},
      {"secure/clave.pem", repeatedText(5 * 1024 * 1024), true},
      {"storage/logs/Año 2026/ruido.bin", randomBytes(3 * 1024 * 1024 + 17, 7)},
      {"storage/.htaccess", "Require all denied\r\n"},
  };
  return contents;
}

Status writeZip(const std::string& path, const std::vector<ZipContent>& contents,
                zip::Limits limits, std::size_t piece) {
  auto file = File::create(path);
  if (!file) return std::unexpected(file.error());
  ZipWriter zip(*file, limits);
  for (const ZipContent& c : contents) {
    auto added = zip.addEntry({.name = c.name,
                               .size = c.bytes.size(),
                               .modified = kSampleModified,
                               .readOnly = c.readOnly});
    if (!added) return added;
    // `piece` must not be 0, or `at` would never advance. With 15,000 bytes and pieces of 7,000
    // the writes are 7,000, 7,000 and 1,000, as substr stops at the end; an empty entry gets no
    // write at all.
    for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
      if (auto written = zip.write(std::string_view(c.bytes).substr(at, piece)); !written) {
        return written;
      }
    }
  }
  if (auto finished = zip.finish(); !finished) return finished;
  return file->close();
}

std::uint16_t get16(const std::string& bytes, std::size_t at) {
  return zip::RecordReader(std::string_view(bytes).substr(at)).u16();
}

std::uint32_t get32(const std::string& bytes, std::size_t at) {
  return zip::RecordReader(std::string_view(bytes).substr(at)).u32();
}

void put16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  // The low half goes first: 0x04034b50 is stored as 50 4b 03 04.
  put16(bytes, at, static_cast<std::uint16_t>(v));
  put16(bytes, at + 2, static_cast<std::uint16_t>(v >> 16));
}

Result<std::string> readZipEntry(const ZipReader& zip, const ZipEntry& entry) {
  auto in = zip.openEntry(entry);
  if (!in) return std::unexpected(in.error());
  std::string content;
  std::array<char, 5000> buffer;
  for (;;) {
    auto got = in->read(buffer);
    if (!got) return std::unexpected(got.error());
    // A read of 0 bytes marks the end of the entry, so an empty entry returns an empty string and
    // not an error.
    if (*got == 0) return content;
    content.append(buffer.data(), *got);
  }
}

std::string caseName(std::string_view what) {
  std::string name;
  // The cast matters because isalnum is undefined for negative values, which bytes of non-ASCII
  // text can be. Different descriptions can meet in one name: "a b" and "a-b" both give "a_b".
  for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace qd::test
