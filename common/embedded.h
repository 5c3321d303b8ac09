// Files compiled into a program by the build (cmake/Embed.cmake), each with the size and the
// SHA-256 that the build recorded when it embedded the file.
#pragma once

#include <cstdint>
#include <string_view>

namespace qd {

struct EmbeddedFile {
  std::string_view bytes;
  std::uint64_t recordedSize = 0;
  std::string_view recordedSha256;  // 64 lower-case hexadecimal digits
};

// True when the bytes are exactly what the build embedded: their size and SHA-256 equal the
// recorded ones.
bool isWhole(const EmbeddedFile& file);

}  // namespace qd
