/*
 * Looks up one header in a stored response head, walking its lines as views and copying only the
 * value found.
 */
#include "common/net.h"

#include "common/text.h"

namespace qd {

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  std::string_view lines(head);
  while (!lines.empty()) {
    const std::size_t end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    // The final line may lack its CR LF; emptying the view then ends the loop.
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalFold(line.substr(0, colon), name)) {
      return std::string(trimSpace(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

}  // namespace qd
