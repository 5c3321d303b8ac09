/*
 * Derives a keyed digest from two chained runs of Sha256 and turns raw bytes into hexadecimal. The
 * key is first brought to exactly one 64-byte block, which both runs share under different pads,
 * and the first failing hash step ends the work with its error.
 */
#include "common/base/sha256.h"

namespace qd {

std::string lowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

Result<std::string> hmacSha256Hex(std::string_view key, std::string_view message) {
  constexpr std::size_t kBlock = 64;
  std::string block(key);
  if (block.size() > kBlock) {
    auto hash = Sha256::create();
    if (!hash) return std::unexpected(hash.error());
    if (auto added = hash->add(block); !added) return std::unexpected(added.error());
    auto digest = hash->finish();
    if (!digest) return digest;
    block = *digest;
  }
  // A 3-byte key gains 61 zero bytes here; a key over 64 bytes, already replaced by its 32-byte
  // digest, gains 32.
  block.resize(kBlock, '\0');
  const auto pass = [&](char pad, std::string_view data) -> Result<std::string> {
    std::string padded = block;
    for (char& c : padded) c = static_cast<char>(c ^ pad);
    auto hash = Sha256::create();
    if (!hash) return std::unexpected(hash.error());
    if (auto added = hash->add(padded); !added) return std::unexpected(added.error());
    if (auto added = hash->add(data); !added) return std::unexpected(added.error());
    return hash->finish();
  };
  auto inner = pass(0x36, message);
  if (!inner) return inner;
  // The inner digest goes in as raw bytes, since its hexadecimal form would give another result.
  auto outer = pass(0x5c, *inner);
  if (!outer) return outer;
  return lowerHex(*outer);
}

}  // namespace qd
