// A small program image and the digest that a build would have recorded for it (from
// `sha256sum`): "MZ" followed by eight rounds of the 256 byte values, 2,050 bytes.
#pragma once

#include <string>
#include <string_view>

namespace qd::test {

inline const std::string kProgramImage = [] {
  std::string bytes = "MZ";
  for (int round = 0; round < 8; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  return bytes;
}();
inline constexpr std::string_view kProgramImageSha256 =
    "4289dcd60070570511387dcdba624d1c1dda1f12e3d652c44e3e76f3241266f9";

}  // namespace qd::test
