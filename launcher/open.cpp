/*
 * Derives a host name from the access key, builds the address from it and hands that to a browser;
 * an error in hashing is passed up before anything is started.
 */
#include "launcher/open.h"

#include <string>
#include <vector>

#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/base/sha256.h"
#include "common/base/text.h"

namespace qd::launcher {

Result<std::string> ownHostName(std::string_view key) {
  auto hash = Sha256::create();
  if (!hash) return std::unexpected(hash.error());
  if (auto added = hash->add("host:" + std::string(key)); !added) return std::unexpected(added.error());
  auto digest = hash->finishHex();
  if (!digest) return std::unexpected(digest.error());
  // A DNS label holds at most 63 characters: the prefix and 32 digits make 41, while all 64 digits
  // would make 73.
  return "quilvera-" + digest->substr(0, 32) + ".localhost";
}

Result<std::string> appAddress(std::uint16_t port, std::string_view key) {
  const auto host = ownHostName(key);
  if (!host) return std::unexpected(host.error());
  // The key goes in without percent-encoding, which suits the hexadecimal keys startServer makes.
  return format("http://%s:%d/?clave=%s", *host, port, key);
}

Status openApp(std::uint16_t port, std::string_view key, Desktop& desktop) {
  const auto formed = appAddress(port, key);
  if (!formed) return std::unexpected(formed.error());
  const std::string& address = *formed;
  for (const char* base : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const std::string folder = getEnv(base);  // taken as it is, without trimming
    if (folder.empty()) continue;
    const std::string edge = joinPath(folder, "Microsoft", "Edge", "Application", "msedge.exe");
    if (!exists(edge)) continue;
    const std::vector<std::string> arguments{"--app=" + address, "--start-maximized"};
    // A browser that cannot be started is no failure yet: the next way is tried.
    if (startDetached(edge, arguments, {})) return {};
  }
  // Reached when neither folder gave an Edge that started; the shell's status becomes the result.
  return desktop.shellExecute("open", address, "", "", kShowNormal);
}

}  // namespace qd::launcher
