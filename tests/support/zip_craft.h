// Archives laid out record by record as a test says, also in ways our writer never would:
// several directory records over one local header, ZIP64 end records with the classic
// record's fields all marked, declared sizes chosen freely. Written here on its own, from
// PKWARE's APPNOTE, so that the reader is not checked against itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd::test {

struct CraftEntry {
  std::string name;
  std::string data;  // the bytes as stored: raw Deflate when `method` is 8
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // unpacked
  // The index of an earlier entry whose local header this entry's directory record points
  // at; no local header of its own is written.
  std::optional<std::size_t> sharesHeaderOf;
};

CraftEntry storedEntry(std::string name, std::string_view content);
// `count` zero bytes, compressed with raw Deflate in pieces (the zeros are never held whole).
CraftEntry deflatedZeros(std::string name, std::uint64_t count);

struct CraftLayout {
  // Adds a ZIP64 end record and its locator; the classic end record then holds 0xFFFF in
  // every 16-bit field and 0xFFFFFFFF in every 32-bit one, disk numbers included.
  bool zip64End = false;
};

std::string craftZip(const std::vector<CraftEntry>& entries, CraftLayout layout = {});

}  // namespace qd::test
