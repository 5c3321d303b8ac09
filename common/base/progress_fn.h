// Called as work advances: `done` of `total` units (bytes, files); `total` is 0 when unknown.
// And what a step has to say along the way, one line for a log at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace qd {

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
using NoteFn = std::function<void(std::string_view line)>;

}  // namespace qd
