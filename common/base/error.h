// Errors are values: a human-readable text (Spanish where the user sees it) and,
// when the failure came from Windows, its error code so callers can tell cases apart.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qd {

struct Error {
  std::string text;
  std::uint32_t code = 0;  // Win32 error code, 0 when the error is our own
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text, std::uint32_t code = 0) {
  return std::unexpected<Error>(Error{std::move(text), code});
}

}  // namespace qd
