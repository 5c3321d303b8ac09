// Writes a ZIP archive: every entry compressed with Deflate at zlib's default level, searching
// half as deep (its incompressible stretches kept as stored blocks), and streamed through a
// write buffer into an open file, so no entry is ever held whole in memory. The ZIP64 forms
// are used exactly where a size, an offset or the entry count needs them.
//
// Entries are compressed on worker threads while the caller goes on to the next ones; their
// bytes reach the file in entry order. An entry's failure to be written may therefore be
// returned by a later call; every call after the first failure returns that failure.
//
//   auto file = File::create(path);
//   ZipWriter zip(*file);
//   zip.addEntry(header); zip.write(bytes); ...   // as many entries as needed
//   zip.finish();                                  // central directory, then the buffer
//   file->close();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/zip/parallel_deflate.h"
#include "common/zip/zip_format.h"

namespace qd {

struct ZipEntryHeader {
  std::string name;            // with forward slashes; marked as UTF-8 when not plain ASCII
  std::uint64_t size = 0;      // the expected content size; the written content counts
  std::uint64_t modified = 0;  // FILETIME units: 100 ns since 1601-01-01 UTC
  bool readOnly = false;
};

// The header for a file from its metadata: size, last write time and read-only state.
// The name is left empty for the caller.
Result<ZipEntryHeader> fileHeader(std::string_view path);
// The same from metadata already at hand, such as a tree walk's.
ZipEntryHeader fileHeader(const EntryInfo& info);

class ZipWriter {
 public:
  // Writes from the start of `out`, which must outlive the writer. Entries are compressed in
  // blocks on `workers` threads; the archive's bytes do not depend on how many.
  explicit ZipWriter(File& out, zip::Limits limits = {},
                     unsigned workers = ParallelDeflate::defaultWorkers());
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the current entry, if any, and starts a new one.
  Status addEntry(const ZipEntryHeader& header);
  // Appends to the current entry's content.
  Status write(std::string_view bytes);
  // Ends the current entry, writes the central directory and flushes everything to the file.
  // The file stays open. After the first failure every call returns that failure.
  Status finish();

  // The most memory a writer holds besides its list of entries: the write buffer and the
  // compression queue.
  static constexpr std::size_t kMemoryBound = (1 << 20) + ParallelDeflate::kMemoryBound;

 private:
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint32_t dosTime = 0;
    std::optional<std::uint32_t> unixTime;
    bool readOnly = false;
    bool localZip64 = false;  // the local header carries the sizes in a ZIP64 field
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };
  Status startEntry(const ZipEntryHeader& header);
  Status writeEntry(std::string_view bytes);
  Status endEntry();
  Status writeDirectory();
  Status compressed(std::string_view bytes);
  Status checkGrowth(const Entry& e) const;
  std::string localHeader(const Entry& e) const;
  std::string centralHeader(const Entry& e) const;
  std::uint16_t versionNeeded(const Entry& e) const;
  bool over32(std::uint64_t v) const { return v >= limits_.mark32; }

  std::uint64_t offset() const { return bufferStart_ + used_; }
  Status append(std::string_view bytes);
  Status patch(std::uint64_t at, std::string_view bytes);
  Status flush();
  Status remember(Status status);

  File& out_;
  zip::Limits limits_;
  ParallelDeflate deflate_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
  std::vector<Entry> entries_;
  std::size_t draining_ = 0;  // the entry whose compressed bytes the queue is handing over
  bool entryOpen_ = false;
  bool finished_ = false;
  std::optional<Error> error_;
};

}  // namespace qd
