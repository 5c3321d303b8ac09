/*
 * Builds ZIP archives in memory, field by field. The entry makers pair a payload with its CRC-32
 * and unpacked size; craftZip then writes the local headers with their data, the central
 * directory, an optional ZIP64 end and the classic end record. The first loop notes where each
 * entry's header lies and the second writes those offsets, so both must walk the entries in the
 * same order.
 */
#include "tests/support/zip_craft.h"

#include <zlib.h>

#include <algorithm>

namespace qd::test {
namespace {

class Bytes {
 public:
  void u16(std::uint32_t v) { put(v, 2); }
  void u32(std::uint64_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void text(std::string_view t) { out_.append(t); }
  std::size_t size() const { return out_.size(); }
  std::string& str() { return out_; }

 private:
  // Writes the low `width` bytes, lowest first, and drops the higher bits: 0x04034b50 in 4 bytes
  // gives 50 4b 03 04.
  void put(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<char>(v >> (8 * i)));
  }
  std::string out_;
};

}  // namespace

CraftEntry storedEntry(std::string name, std::string_view content) {
  CraftEntry e{.name = std::move(name), .data = std::string(content), .size = content.size()};
  e.crc = static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
  return e;
}

CraftEntry deflatedZeros(std::string name, std::uint64_t count) {
  CraftEntry e{.name = std::move(name), .method = 8, .size = count};
  const std::string zeros(1 << 20, '\0');
  z_stream z{};
  // Negative window bits give raw Deflate, without the zlib header and trailer, which is the form
  // method 8 holds.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(64 * 1024, '\0');
  std::uint32_t crc = 0;
  // A count of 0 still makes one pass, with an empty piece and Z_FINISH, so that a complete stream
  // comes out. For 2.5 MiB the pieces are 1, 1 and 0.5 MiB, and only the last one finishes.
  for (std::uint64_t left = count;;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    crc = static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(zeros.data()), piece));
    left -= piece;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(piece);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    // A full output buffer may mean that more is pending, so the call repeats until room is left
    // over, and when finishing until the stream ends.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      status = deflate(&z, flush);
      e.data.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&z);
  e.crc = crc;
  return e;
}

std::string craftZip(const std::vector<CraftEntry>& entries, CraftLayout layout) {
  Bytes zip;
  std::vector<std::uint64_t> offsets;
  for (const CraftEntry& e : entries) {
    if (e.sharesHeaderOf) {
      // Pushing here too keeps one offset per entry, so the indexes match `entries`; at() throws
      // for an index that is not earlier.
      offsets.push_back(offsets.at(*e.sharesHeaderOf));
      continue;
    }
    offsets.push_back(zip.size());
    zip.u32(0x04034b50);
    zip.u16(20);  // version needed
    zip.u16(0);   // flags
    zip.u16(e.method);
    zip.u32(0);  // MS-DOS time and date: 1980-00-00, not looked at
    zip.u32(e.crc);
    zip.u32(e.data.size());
    zip.u32(e.size);
    zip.u16(e.name.size());
    zip.u16(0);  // extra
    zip.text(e.name);
    zip.text(e.data);
  }
  const std::uint64_t directory = zip.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CraftEntry& e = entries[i];
    zip.u32(0x02014b50);
    zip.u16(20);  // made by MS-DOS
    zip.u16(20);
    zip.u16(0);
    zip.u16(e.method);
    zip.u32(0);
    zip.u32(e.crc);
    zip.u32(e.data.size());
    zip.u32(e.size);
    zip.u16(e.name.size());
    zip.u16(0);  // extra
    zip.u16(0);  // comment
    zip.u16(0);  // disk
    zip.u16(0);  // internal attributes
    zip.u32(e.name.ends_with('/') ? 0x10 : 0x20);
    zip.u32(offsets[i]);
    zip.text(e.name);
  }
  // Measured before the ZIP64 records are appended, because they do not belong to the directory.
  const std::uint64_t directorySize = zip.size() - directory;
  if (layout.zip64End) {
    const std::uint64_t end64 = zip.size();
    zip.u32(0x06064b50);
    // 2 + 2 + 4 + 4 + 4 * 8 = 44 bytes.
    zip.u64(44);  // what follows this field
    zip.u16(45);
    zip.u16(45);
    zip.u32(0);  // this disk
    zip.u32(0);  // the directory's disk
    zip.u64(entries.size());
    zip.u64(entries.size());
    zip.u64(directorySize);
    zip.u64(directory);
    zip.u32(0x07064b50);
    zip.u32(0);  // the ZIP64 end record's disk
    zip.u64(end64);
    zip.u32(1);  // disks in all
  }
  const bool marked = layout.zip64End;
  zip.u32(0x06054b50);
  zip.u16(marked ? 0xFFFF : 0);
  zip.u16(marked ? 0xFFFF : 0);
  zip.u16(marked ? 0xFFFF : entries.size());
  zip.u16(marked ? 0xFFFF : entries.size());
  zip.u32(marked ? 0xFFFFFFFF : directorySize);
  zip.u32(marked ? 0xFFFFFFFF : directory);
  zip.u16(0);  // comment
  return std::move(zip.str());
}

}  // namespace qd::test
