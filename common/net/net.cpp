/*
 * Formats loopback addresses, reads headers from a response head, and answers two questions for
 * any Network by calling its virtual methods, so a substitute implementation changes these answers
 * too.
 */
#include "common/net/net.h"

#include <algorithm>

#include "common/base/text.h"

namespace qd {

std::string_view loopbackAddress(Loopback at) { return at == Loopback::v6 ? "::1" : "127.0.0.1"; }

std::string loopbackHostPort(Loopback at, std::uint16_t port) {
  return format(at == Loopback::v6 ? "[::1]:%d" : "127.0.0.1:%d", port);
}

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  std::string_view lines(head);
  while (!lines.empty()) {
    const std::size_t end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
    // Splits at the first colon, so a value that holds colons itself, such as a URL, stays whole.
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalFold(line.substr(0, colon), name)) {
      return std::string(trimSpace(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

std::optional<bool> Network::listening(std::uint16_t port, Loopback at) {
  const auto rows = listeners(port);
  if (!rows) return std::nullopt;
  // Only the family is compared: a row on every address of that family counts as well.
  return std::ranges::any_of(*rows, [&](const Listener& row) { return row.family == at; });
}

std::vector<Loopback> Network::usedLoopbacks() {
  if (hasLoopback(Loopback::v6)) return {Loopback::v4, Loopback::v6};
  return {Loopback::v4};
}

}  // namespace qd
