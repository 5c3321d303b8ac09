/*
 * Turns integers into little-endian bytes and back by shifting, so the processor's own byte order
 * never matters, and converts times for ZIP fields. Wider writes are built from narrower ones, low
 * half first. Integer reads all go through take(), which alone advances the position and notices
 * an overrun.
 */
#include "common/zip/zip_format.h"

#include <algorithm>

namespace qd::zip {

void RecordWriter::u16(std::uint16_t v) {
  u8(static_cast<std::uint8_t>(v));
  u8(static_cast<std::uint8_t>(v >> 8));
}

void RecordWriter::u32(std::uint32_t v) {
  u16(static_cast<std::uint16_t>(v));
  u16(static_cast<std::uint16_t>(v >> 16));
}

void RecordWriter::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v));
  u32(static_cast<std::uint32_t>(v >> 32));
}

std::string_view RecordReader::take(std::size_t n) {
  if (n > left()) {
    // Jumping to the end makes later reads of one byte or more fail too, so a caller can read
    // several fields and test overrun() once.
    overrun_ = true;
    pos_ = data_.size();
    return {};
  }
  const std::string_view part = data_.substr(pos_, n);
  pos_ += n;
  return part;
}

std::uint64_t RecordReader::number(std::size_t width) {
  const std::string_view bytes = take(width);
  std::uint64_t v = 0;
  // Runs from the last byte down: 34 12 gives 0x12, then 0x1234.
  for (std::size_t i = bytes.size(); i > 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[i - 1]);
  }
  return v;
}

std::uint16_t RecordReader::u16() { return static_cast<std::uint16_t>(number(2)); }
std::uint32_t RecordReader::u32() { return static_cast<std::uint32_t>(number(4)); }
std::uint64_t RecordReader::u64() { return number(8); }

std::uint32_t dosDateTime(const LocalTime& t) {
  if (t.year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (t.year > 2107) {
    return std::uint32_t{127u << 9 | 12u << 5 | 31u} << 16 | (23u << 11 | 59u << 5 | 29u);
  }
  const std::uint32_t date =
      static_cast<std::uint32_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  // Seconds are kept in steps of two, so 59 is stored as 29.
  const std::uint32_t time =
      static_cast<std::uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return date << 16 | time;
}

std::int64_t unixSeconds(std::uint64_t fileTime) {
  constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;
  return static_cast<std::int64_t>(fileTime / 10000000) - kUnixEpochInFileTimeSeconds;
}

bool isAscii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace qd::zip
