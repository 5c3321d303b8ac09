// The ZIP container's records (PKWARE's APPNOTE): signatures, field values, little-endian
// encoding and the limits above which the ZIP64 forms take over. The writer and the reader
// share this and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/clock.h"

namespace qd::zip {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;

// The system that made an entry (high byte of "version made by"); it says how to read the
// external attributes.
constexpr std::uint8_t kHostFat = 0;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint8_t kHostNtfs = 11;
constexpr std::uint8_t kHostVfat = 14;
constexpr std::uint8_t kHostMacOsX = 19;

constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraTimestamp = 0x5455;  // "UT": modification time, Unix seconds
constexpr std::uint8_t kTimestampModified = 0x01;

// The values that mean "see the ZIP64 record" in the classic fields. A field holds its value
// only while the value is below the mark. Tests lower the marks to reach the ZIP64 forms
// without writing gigabytes; a lowered mark still makes valid archives, since ZIP64 may be
// used for any size.
struct Limits {
  std::uint64_t mark32 = 0xFFFFFFFF;  // sizes and offsets
  std::uint64_t mark16 = 0xFFFF;      // entry counts
};

// Little-endian record building.
class RecordWriter {
 public:
  void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void append(std::string_view v) { bytes_.append(v); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Little-endian record parsing that never reads past its data: a read beyond the end gives
// zero and marks the reader as overrun.
class RecordReader {
 public:
  explicit RecordReader(std::string_view data) : data_(data) {}
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string_view take(std::size_t n);
  void skip(std::size_t n) { take(n); }
  std::size_t left() const { return data_.size() - pos_; }
  bool overrun() const { return overrun_; }

 private:
  std::uint64_t number(std::size_t width);
  std::string_view data_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

// MS-DOS date (high half) and time (low half), clamped to the years 1980 to 2107 it can hold.
std::uint32_t dosDateTime(const LocalTime& t);

// A file time (100 ns units since 1601 UTC) as Unix seconds.
std::int64_t unixSeconds(std::uint64_t fileTime);

bool isAscii(std::string_view text);

}  // namespace qd::zip
