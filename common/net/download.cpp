/*
 * Builds the texts a download sends or reports, and parses the announced body length strictly:
 * digits only, with no sign.
 */
#include "common/net/download.h"

#include "common/base/text.h"
#include "common/base/version.h"

namespace qd {

std::string downloadUserAgent() { return "QuilveraDo-Setup/" + std::string(kVersion); }

std::string httpStatusText(int status) { return format("descarga HTTP %d", status); }

std::string tooLargeText(std::uint64_t limit) {
  return format("descarga demasiado grande: más de %s MB", megabytesRoundedUp(limit));
}

std::optional<std::uint64_t> parseContentLength(std::string_view header) {
  header = trimSpace(header);
  if (header.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : header) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace qd
