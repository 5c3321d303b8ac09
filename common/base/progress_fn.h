// Called as work advances: `done` of `total` units (bytes, files); `total` is 0 when unknown.
#pragma once

#include <cstdint>
#include <functional>

namespace qd {

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace qd
