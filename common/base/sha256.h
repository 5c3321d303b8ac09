// SHA-256 through Windows' own CNG provider (bcrypt.dll, loaded from the system directory
// when first needed).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace qd {

// A running SHA-256 over bytes given in pieces.
class Sha256 {
 public:
  static Result<Sha256> create();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  Status add(std::string_view bytes);
  // The digest of everything added, as 64 lower-case hexadecimal digits. Ends the state:
  // nothing may be added afterwards.
  Result<std::string> finishHex();
  // The same digest as 32 raw bytes.
  Result<std::string> finish();

 private:
  explicit Sha256(void* hash) : hash_(hash) {}
  void* hash_;
};

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string lowerHex(std::string_view bytes);

// HMAC-SHA-256 of `message` under `key` (RFC 2104), as 64 lower-case hexadecimal digits.
Result<std::string> hmacSha256Hex(std::string_view key, std::string_view message);

// `bytes` bytes from the system's cryptographic random generator (BCryptGenRandom), as
// lower-case hexadecimal digits.
Result<std::string> randomHex(std::size_t bytes);

}  // namespace qd
