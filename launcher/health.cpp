#include "launcher/health.h"

#include <algorithm>
#include <string>

#include "common/net.h"
#include "common/version.h"

namespace qd::launcher {

bool isCurrentServer(std::uint16_t port) {
  using namespace std::chrono_literals;
  auto body = loopbackGet(port, "/health.php", 64 * 1024, 2s);
  if (!body) return false;
  std::ranges::transform(*body, body->begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // The health report is compact JSON; a space after a colon is not ours.
  const std::string version = "\"version\":\"" + std::string(kVersion) + "\"";
  return body->find("\"ok\":true") != std::string::npos &&
         body->find("\"app\":\"quilvera-do\"") != std::string::npos &&
         body->find(version) != std::string::npos;
}

}  // namespace qd::launcher
