/*
 * Reads a file in pieces of up to 1 MiB until a read returns nothing.
 */
#include "common/file.h"

#include <memory>

namespace qd {

Status readChunks(const File& file, const std::function<Status(std::string_view)>& take) {
  constexpr size_t kChunk = 1 << 20;
  const auto buffer = std::make_unique<char[]>(kChunk);
  for (std::uint64_t at = 0;;) {
    auto got = file.readAt(at, {buffer.get(), kChunk});
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    // The next read overwrites the buffer, so `take` must not keep the view.
    if (auto taken = take({buffer.get(), *got}); !taken) return taken;
    at += *got;
  }
}

}  // namespace qd
