/*
 * Streams entries through a Deflate queue into a write buffer and closes the archive with its
 * central directory. Content goes from write to deflate_, which hands compressed pieces back
 * through compressed to append; marks queued between them run the header work at the right point
 * of that output. The caller's side works on the last element of entries_, while the callbacks
 * work on the entry named by draining_ or a captured index, which may be an earlier one. Each
 * local header goes out with provisional values and is patched in place later, so its length must
 * be settled at the start.
 */
#include "common/zip/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/base/clock.h"
#include "common/files/fs.h"
#include "common/base/text.h"

namespace qd {
namespace {

// kMemoryBound in the header counts this same 1 << 20, so the two must change together.
constexpr std::size_t kBufferSize = 1 << 20;

// Deflate can expand incompressible data a little: a 5-byte block header per stored block
// plus the end of the stream. This bound is well above zlib's own.
std::uint64_t worstCompressedSize(std::uint64_t size) { return size + size / 1024 + 64; }

// The field holds a signed 32-bit count of seconds. A time before 1970 or past that range gets no
// field, and the entry then carries only its MS-DOS time.
std::optional<std::uint32_t> timestampField(std::uint64_t fileTime) {
  const std::int64_t seconds = zip::unixSeconds(fileTime);
  if (seconds < 0 || seconds > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(seconds);
}

// The extended timestamp field: the modification time only, in both headers.
void appendTimestamp(zip::RecordWriter& r, std::optional<std::uint32_t> unixTime) {
  if (!unixTime) return;
  r.u16(zip::kExtraTimestamp);
  r.u16(5);
  r.u8(zip::kTimestampModified);
  r.u32(*unixTime);
}

// 2 bytes of id, 2 of length, 1 of flags and 4 of time make 9. It must match what appendTimestamp
// writes, because the headers state this length before the field itself.
std::uint16_t timestampSize(std::optional<std::uint32_t> unixTime) { return unixTime ? 9 : 0; }

}  // namespace

Result<ZipEntryHeader> fileHeader(std::string_view path) {
  auto info = statPath(path);
  if (!info) return std::unexpected(info.error());
  return fileHeader(*info);
}

ZipEntryHeader fileHeader(const EntryInfo& info) {
  return {.name = {}, .size = info.size, .modified = info.modified, .readOnly = info.readOnly};
}

ZipWriter::ZipWriter(File& out, zip::Limits limits, unsigned workers)
    : out_(out),
      limits_(limits),
      deflate_(workers, [this](std::string_view bytes) { return compressed(bytes); }),
      buffer_(kBufferSize) {}

ZipWriter::~ZipWriter() = default;

Status ZipWriter::addEntry(const ZipEntryHeader& header) { return remember(startEntry(header)); }

Status ZipWriter::write(std::string_view bytes) { return remember(writeEntry(bytes)); }

Status ZipWriter::finish() { return remember(writeDirectory()); }

// Keeps only the first failure. startEntry, writeEntry and writeDirectory test error_ before
// anything else, which is how a failure sticks.
Status ZipWriter::remember(Status status) {
  if (!status && !error_) error_ = status.error();
  return status;
}

Status ZipWriter::startEntry(const ZipEntryHeader& header) {
  if (error_) return std::unexpected(*error_);
  if (finished_) return fail("escribir el ZIP " + out_.path() + ": ya está terminado");
  if (entryOpen_) {
    if (auto ended = endEntry(); !ended) return ended;
  }
  // Both headers store the name length in 16 bits.
  if (header.name.size() > 0xFFFF) {
    return fail("añadir al ZIP: nombre demasiado largo: " + header.name);
  }

  Entry e;
  e.name = header.name;
  e.flags = zip::isAscii(header.name) ? 0 : zip::kFlagUtf8;
  // MS-DOS times carry no time zone and are written as local time; the extended timestamp below is
  // in UTC.
  e.dosTime = zip::dosDateTime(localTimeOf(header.modified));
  e.unixTime = timestampField(header.modified);
  e.readOnly = header.readOnly;
  // Decided from the expected size, before any content is seen, because the header cannot grow
  // once data follows it. With a mark32 of 0xFFFFFFFF, a size of 4,292,000,000 fits, but its worst
  // case of 4,296,191,470 does not, so the ZIP64 field is reserved.
  e.localZip64 = over32(header.size) || over32(worstCompressedSize(header.size));
  entries_.push_back(std::move(e));
  entryOpen_ = true;
  // The header goes out once the entries before it have; its sizes and CRC are filled in
  // when the entry's last compressed byte has followed it.
  return deflate_.mark([this, index = entries_.size() - 1]() -> Status {
    // Looked up by index when the mark runs: later entries may have been added by then, and a
    // growing vector moves its elements.
    Entry& entry = entries_[index];
    entry.offset = offset();
    draining_ = index;
    return append(localHeader(entry));
  });
}

Status ZipWriter::writeEntry(std::string_view bytes) {
  if (error_) return std::unexpected(*error_);
  if (!entryOpen_) return fail("escribir el ZIP " + out_.path() + ": no hay una entrada abierta");
  Entry& e = entries_.back();
  // The CRC covers the uncompressed bytes in the order of the calls and continues from the entry's
  // previous value.
  e.crc = static_cast<std::uint32_t>(
      crc32_z(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  e.size += bytes.size();
  // The compressed count may still lag behind here, so endEntry checks again once it is complete.
  if (auto fits = checkGrowth(e); !fits) return fits;
  return deflate_.write(bytes);
}

// Takes the next piece of the compressed stream of the entry being handed over.
Status ZipWriter::compressed(std::string_view bytes) {
  entries_[draining_].compressed += bytes.size();
  return append(bytes);
}

// Without the reserved ZIP64 field the local header has only 32-bit sizes, so an entry that
// outgrows them must fail.
Status ZipWriter::checkGrowth(const Entry& e) const {
  if (!e.localZip64 && (over32(e.size) || over32(e.compressed))) {
    return fail("comprimir " + e.name + ": el archivo creció más allá de 4 GiB mientras se leía");
  }
  return {};
}

Status ZipWriter::endEntry() {
  entryOpen_ = false;
  if (auto ended = deflate_.endStream(); !ended) return ended;
  // Runs after the entry's last compressed byte, when CRC and sizes are final. The new header has
  // the old one's length, since name, localZip64 and unixTime have not changed.
  return deflate_.mark([this, index = entries_.size() - 1]() -> Status {
    const Entry& entry = entries_[index];
    if (auto fits = checkGrowth(entry); !fits) return fits;
    return patch(entry.offset, localHeader(entry));
  });
}

std::uint16_t ZipWriter::versionNeeded(const Entry& e) const {
  const bool zip64 = e.localZip64 || over32(e.size) || over32(e.compressed) || over32(e.offset);
  return zip64 ? zip::kVersionZip64 : zip::kVersionDeflate;
}

std::string ZipWriter::localHeader(const Entry& e) const {
  zip::RecordWriter r;
  r.u32(zip::kLocalHeaderSignature);
  r.u16(versionNeeded(e));
  r.u16(e.flags);
  r.u16(zip::kMethodDeflate);
  r.u32(e.dosTime);  // time, then date
  r.u32(e.crc);
  r.u32(e.localZip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.compressed));
  r.u32(e.localZip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size));
  r.u16(static_cast<std::uint16_t>(e.name.size()));
  // The ZIP64 field takes 4 bytes of id and length plus two 8-byte sizes, 20 in all; with a
  // timestamp the extra data is 29 bytes.
  r.u16(static_cast<std::uint16_t>((e.localZip64 ? 20 : 0) + timestampSize(e.unixTime)));
  r.append(e.name);
  if (e.localZip64) {
    r.u16(zip::kExtraZip64);
    r.u16(16);
    r.u64(e.size);
    r.u64(e.compressed);
  }
  appendTimestamp(r, e.unixTime);
  return r.bytes();
}

std::string ZipWriter::centralHeader(const Entry& e) const {
  // Only the fields that do not fit go into the ZIP64 field, in this fixed order.
  zip::RecordWriter zip64;
  if (over32(e.size)) zip64.u64(e.size);
  if (over32(e.compressed)) zip64.u64(e.compressed);
  if (over32(e.offset)) zip64.u64(e.offset);
  // If only the offset is too large, this is 8 and the extra data takes 4 + 8 bytes, or 21 with a
  // timestamp. An entry with localZip64 set whose final values fit gets no ZIP64 field here.
  const std::size_t zip64Size = zip64.bytes().size();
  const auto field32 = [&](std::uint64_t v) {
    return over32(v) ? 0xFFFFFFFF : static_cast<std::uint32_t>(v);
  };

  zip::RecordWriter r;
  r.u32(zip::kCentralHeaderSignature);
  r.u16(zip::kHostFat << 8 | zip::kVersionZip64);
  r.u16(versionNeeded(e));
  r.u16(e.flags);
  r.u16(zip::kMethodDeflate);
  r.u32(e.dosTime);
  r.u32(e.crc);
  r.u32(field32(e.compressed));
  r.u32(field32(e.size));
  r.u16(static_cast<std::uint16_t>(e.name.size()));
  r.u16(
      static_cast<std::uint16_t>((zip64Size > 0 ? 4 + zip64Size : 0) + timestampSize(e.unixTime)));
  r.u16(0);  // comment length
  r.u16(0);  // disk number
  r.u16(0);  // internal attributes
  r.u32(e.readOnly ? zip::kDosReadOnly : 0);
  r.u32(field32(e.offset));
  r.append(e.name);
  if (zip64Size > 0) {
    r.u16(zip::kExtraZip64);
    r.u16(static_cast<std::uint16_t>(zip64Size));
    r.append(zip64.bytes());
  }
  appendTimestamp(r, e.unixTime);
  return r.bytes();
}

Status ZipWriter::writeDirectory() {
  if (error_) return std::unexpected(*error_);
  if (finished_) return {};
  if (entryOpen_) {
    if (auto ended = endEntry(); !ended) return ended;
  }
  // The queue must be empty before offset() is read: its callbacks still append data and fill in
  // the offsets, CRCs and sizes that the directory repeats.
  if (auto flushed = deflate_.flush(); !flushed) return flushed;
  const std::uint64_t start = offset();
  for (const Entry& e : entries_) {
    if (auto written = append(centralHeader(e)); !written) return written;
  }
  const std::uint64_t size = offset() - start;
  const std::uint64_t count = entries_.size();
  const bool zip64 = count >= limits_.mark16 || over32(start) || over32(size);

  zip::RecordWriter r;
  if (zip64) {
    // Nothing of r has been appended yet, so this is where the ZIP64 end record will start; the
    // locator below points to it.
    const std::uint64_t end64 = offset();
    r.u32(zip::kEnd64Signature);
    // The 12 bytes left out are the 4-byte signature and this 8-byte field.
    r.u64(zip::kEnd64Size - 12);  // what follows this field
    r.u16(zip::kHostFat << 8 | zip::kVersionZip64);
    r.u16(zip::kVersionZip64);
    r.u32(0);  // this disk
    r.u32(0);  // disk of the central directory
    r.u64(count);
    r.u64(count);
    r.u64(size);
    r.u64(start);
    r.u32(zip::kEnd64LocatorSignature);
    r.u32(0);  // disk of the ZIP64 end record
    r.u64(end64);
    r.u32(1);  // number of disks
  }
  const std::uint16_t count16 =
      count >= limits_.mark16 ? 0xFFFF : static_cast<std::uint16_t>(count);
  r.u32(zip::kEndSignature);
  r.u16(0);
  r.u16(0);
  r.u16(count16);
  r.u16(count16);
  r.u32(over32(size) ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
  r.u32(over32(start) ? 0xFFFFFFFF : static_cast<std::uint32_t>(start));
  r.u16(0);  // no archive comment
  if (auto written = append(r.bytes()); !written) return written;
  if (auto flushed = flush(); !flushed) return flushed;
  finished_ = true;
  return {};
}

Status ZipWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // A full buffer is flushed only when more bytes arrive, and a piece larger than the buffer
    // passes through in several rounds.
    if (used_ == buffer_.size()) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    const std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
  return {};
}

// Rewrites bytes already written: in the buffer while they are still there, else in the file.
Status ZipWriter::patch(std::uint64_t at, std::string_view bytes) {
  if (at >= bufferStart_) {
    std::memcpy(buffer_.data() + (at - bufferStart_), bytes.data(), bytes.size());
    return {};
  }
  // The range may straddle the boundary: with bufferStart_ at 1,048,576, a 40-byte header at
  // 1,048,560 has 16 bytes in the file and 24 in the buffer. Without this flush, a later one would
  // write the old 24 over the patch.
  if (auto flushed = flush(); !flushed) return flushed;
  return out_.writeAt(at, bytes);
}

Status ZipWriter::flush() {
  if (used_ == 0) return {};
  if (auto written = out_.writeAt(bufferStart_, {buffer_.data(), used_}); !written) return written;
  // Moving the start by used_ and then clearing used_ leaves offset() unchanged, so a flush never
  // shifts recorded positions.
  bufferStart_ += used_;
  used_ = 0;
  return {};
}

}  // namespace qd
