// Reads a ZIP archive: the entries in central-directory order and each entry's content as a
// stream (stored or Deflate), checked against its CRC-32 and size at the end. Every offset
// and size read from the archive is checked against the file before it is used, so a
// damaged archive gives an error, never a crash or a wait.
//
//   auto zip = ZipReader::open(path);
//   for (const ZipEntry& e : zip->entries()) {
//     auto in = zip->openEntry(e);
//     while (read = in->read(buffer), *read > 0) ...   // 0 once the content is complete
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/files/file.h"

namespace qd {

struct ZipEntry {
  std::string name;           // as stored: forward slashes, bytes as the archive has them
  std::uint16_t creator = 0;  // "version made by": the host system in the high byte
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dosTime = 0;             // MS-DOS date (high half) and time (low half)
  std::optional<std::int64_t> modified;  // Unix seconds, from the extended timestamp
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t headerOffset = 0;
  std::uint32_t externalAttributes = 0;

  // The directory bit of the attributes, read as the host system writes them, or a name
  // ending in "/".
  bool isDirectory() const;
  // The MS-DOS read-only bit, for archives made on MS-DOS-like systems.
  bool readOnly() const;
};

class ZipEntryReader;

// What a caller asks of an archive from outside before any entry is read.
struct ZipChecks {
  // When set, the archive must have this SHA-256 (hexadecimal, either letter case). It is
  // then opened so that nobody can change it while the reader holds it, and the digest is
  // taken through that same handle: the entries read later are the bytes that were checked.
  std::string sha256;
  // The most that all entries together may unpack to, by their declared sizes; each entry's
  // stream fails once it goes past its own.
  std::uint64_t maxUnpackedSize = UINT64_MAX;
};

class ZipReader {
 public:
  // Opens the archive and reads its central directory. Entries whose data would overlap
  // (several records over one local header, say, which unpacks the same bytes many times)
  // make it an error, whatever the checks.
  static Result<ZipReader> open(std::string_view path, const ZipChecks& checks = {});

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // A stream of the entry's content; it reads from this reader, which must outlive it.
  Result<ZipEntryReader> openEntry(const ZipEntry& entry) const;

 private:
  ZipReader(File file, std::uint64_t directoryStart, std::vector<ZipEntry> entries,
            std::vector<std::uint64_t> headerOffsets)
      : file_(std::move(file)),
        directoryStart_(directoryStart),
        entries_(std::move(entries)),
        headerOffsets_(std::move(headerOffsets)) {}

  // Where the data of the entry whose local header starts at `headerOffset` must end: at the
  // next local header, or at the central directory.
  std::uint64_t dataLimit(std::uint64_t headerOffset) const;

  File file_;
  std::uint64_t directoryStart_;  // entry data lies before this offset
  std::vector<ZipEntry> entries_;
  std::vector<std::uint64_t> headerOffsets_;  // ascending
};

class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Fills `buffer` with the next content bytes and returns their count, 0 at the end. The
  // end comes only after the size and the CRC-32 matched; damage is an error.
  Result<std::size_t> read(std::span<char> buffer);

 private:
  friend class ZipReader;
  struct Inflater;
  ZipEntryReader(const File& file, const ZipEntry& entry, std::uint64_t dataStart);

  Result<std::size_t> readStored(std::span<char> buffer);
  Result<std::size_t> readDeflated(std::span<char> buffer);
  Status refill();
  Result<std::size_t> produced(std::span<const char> bytes);
  Status checkEnd();
  std::unexpected<Error> damaged(std::string_view what) const;

  const File* file_;
  std::string name_;
  std::uint16_t method_;
  std::uint32_t expectedCrc_;
  std::uint64_t expectedSize_;
  std::uint64_t position_;   // next compressed byte to read from the file
  std::uint64_t remaining_;  // compressed bytes not yet read from the file
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  bool ended_ = false;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace qd
